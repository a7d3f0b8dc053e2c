#pragma once
// One decoded DNG frame: packed 24-bit RGB rows of width x 3 bytes without padding,
// decoded by LibRaw and brought to a width inside the caller's bounds with swscale.
//
// The decoded width is the preferred width held within the minimum and the maximum,
// and never above the frame's own width (nothing is enlarged); the height keeps the
// frame's proportions. When that width is at most half the frame's, LibRaw decodes at
// half size (one RGB pixel per 2 x 2 block, no demosaicing), which is what makes
// reduced previews and playback fast.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "dng/reference/AdobeDNGInterface.hpp"

namespace negvault {

class AdobeDNGFrame {
public:
    static foundation::Result<std::shared_ptr<AdobeDNGFrame>> frameAtURL(const std::filesystem::path& url,
                                                                         std::uint32_t preferredWidth,
                                                                         std::uint32_t maximumWidth,
                                                                         std::uint32_t minimumWidth);
    // The width a frame of the native width is decoded at for the bounds.
    static std::uint32_t decodedWidthForBounds(std::uint32_t nativeWidth, std::uint32_t preferredWidth,
                                               std::uint32_t maximumWidth, std::uint32_t minimumWidth);

    const std::uint8_t* frameBuffer() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    std::size_t frameBufferSize() const { return pixels_.size(); }
    // The decoded size.
    avm::AVMSize dimensions() const { return avm::AVMSize{double(width_), double(height_)}; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    AdobeDNGFrame(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height)
        : pixels_(std::move(pixels)), width_(width), height_(height) {}

private:
    std::vector<std::uint8_t> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace negvault

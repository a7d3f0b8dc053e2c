#pragma once
// One decoded DNG frame: LibRaw's developed picture (packed 24-bit RGB rows of its own
// width x 3 bytes without padding) and the size it is shown at, a width inside the
// caller's bounds. The picture is brought to that size and into the caller's pixel format
// in one step when it is drawn into a pixel buffer (a Lanczos filter), so that a reduced
// frame is never held at the reduced size in an intermediate format.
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
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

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

    // The decoded size.
    avm::AVMSize dimensions() const { return avm::AVMSize{double(width_), double(height_)}; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // The developed picture as LibRaw gives it (half or full size).
    const std::uint8_t* developedPixels() const { return developed_.get(); }
    std::uint32_t developedWidth() const { return developedWidth_; }
    std::uint32_t developedHeight() const { return developedHeight_; }

    // The frame at its decoded size in `target`, which must be of that size; an error when
    // there is no conversion to the target's pixel format.
    foundation::Status drawIntoPixelBuffer(avm::AVMPixelBuffer& target) const;

    // `developed` holds developedWidth x developedHeight pixels of 24-bit RGB.
    AdobeDNGFrame(std::shared_ptr<const std::uint8_t> developed, std::uint32_t developedWidth,
                  std::uint32_t developedHeight, std::uint32_t width, std::uint32_t height)
        : developed_(std::move(developed)),
          developedWidth_(developedWidth),
          developedHeight_(developedHeight),
          width_(width),
          height_(height) {}

private:
    std::shared_ptr<const std::uint8_t> developed_;
    std::uint32_t developedWidth_ = 0;
    std::uint32_t developedHeight_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace negvault

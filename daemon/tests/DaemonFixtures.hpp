#pragma once
// What the daemon's tests share: utilities that answer fixed metadata or posters, and a
// reader of a poster file's picture as packed RGB.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFUtility.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace framewell::tests {

namespace avm = outside::QuillonAVMediaFoundation;

// A decoder utility whose metadata and poster are set by the test; each N is a class of
// its own, as utility lists compare by class. The poster is handed over from another
// thread, as real decoders answer.
template <int N>
class FixedUtility : public mediorb::HDFUtility, public mediorb::HDFDecoderUtility {
public:
    std::string className() const override { return "FixedUtility" + std::to_string(N); }

    std::optional<mediorb::MetadataDictionary> metadata;
    Image poster;  // nullptr: no poster
    bool answerPoster = true;  // false: drop the handler unanswered
    mutable std::atomic<int> posterRequests{0};
    mutable std::atomic<std::uint64_t> lastMaximumWidth{0};
    // Partners named for every file.
    std::vector<std::filesystem::path> spans;
    std::vector<std::filesystem::path> volumes;

    std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path&) const override { return spans; }
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path&) const override {
        return volumes;
    }

    mediorb::MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path&,
                                                               const std::vector<std::string>&) const override {
        return metadata.value_or(mediorb::MetadataDictionary{});
    }
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url, ImageHandler handler) const override {
        asynchronuslyCreatePosterImageForVideoFileAtURL(url, 0, std::move(handler));
    }
    void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path&, std::uint64_t maximumWidth,
                                                         ImageHandler handler) const override {
        ++posterRequests;
        lastMaximumWidth = maximumWidth;
        if (!answerPoster) return;
        std::thread([image = poster, handler = std::move(handler)] { handler(image); }).join();
    }
    void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const std::filesystem::path&, const std::vector<double>&,
                                                                 std::uint64_t maximumWidth,
                                                                 TiffDataHandler handler) const override {
        ++posterRequests;
        lastMaximumWidth = maximumWidth;
        std::vector<std::vector<std::uint8_t>> images;
        if (poster)
            if (auto tiff = poster->tiffRepresentation()) images.push_back(*tiff);
        std::thread([images, handler = std::move(handler)] { handler(images); }).join();
    }
    bool fileAtURLHasVideoTrack(const std::filesystem::path&) const override { return true; }
    bool fileAtURLHasAudioTrack(const std::filesystem::path&) const override { return false; }
    std::optional<std::vector<mediorb::MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path&) const override {
        return std::nullopt;
    }
};

// A picture of the test pattern's frame, as a decoder would hand it over.
inline avm::AVMImageRef patternImage(int frameIndex, int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    mediorb::testmedia::fillPatternRgb24(frameIndex, rgb.data(), width * 3, width, height);
    return avm::AVMImage::imageWithWidth(width, height, avm::kAVMPixelFormat24RGB, rgb.data());
}

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // packed, width * 3 bytes a row
};

// The picture of an image file as packed RGB; nothing when it cannot be read.
inline std::optional<RgbPicture> readRgb(const std::filesystem::path& file) {
    const auto image = avm::AVMImage::imageFromFileAtURL(file, 1.0, avm::kAVMPixelFormat24RGB);
    if (!image || !image->isValid()) return std::nullopt;
    RgbPicture picture;
    picture.width = static_cast<int>(image->dimensions().width);
    picture.height = static_cast<int>(image->dimensions().height);
    const auto& buffer = image->pixelBuffer();
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow(), picture.width * 3,
                    picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3);
    return picture;
}

// Which frame of the pattern the file shows.
inline std::optional<int> patternFrameOfImageFile(const std::filesystem::path& file) {
    const auto picture = readRgb(file);
    if (!picture) return std::nullopt;
    return mediorb::testmedia::identifyPatternFrame(picture->rgb.data(), picture->width * 3, picture->width,
                                                    picture->height);
}

}  // namespace framewell::tests

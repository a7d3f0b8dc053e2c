#pragma once
// A watermark: a picture read from an image file (PNG, JPEG, TIFF) at a scale.

#include <filesystem>
#include <optional>

#include "conversion/options/AVCVideoImageOverlay.hpp"

namespace mediorb {

class AVCVideoImageFileOverlay : public AVCVideoImageOverlay {
public:
    // Each stores the file and the scale and, when asked to, renders the picture at once
    // (no picture when the file cannot be read as an image).
    static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtURL(
        const std::filesystem::path& url, double scaleFactor, std::int64_t originAnchorType,
        bool createTheOverlayImage);
    static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtURL(
        const std::filesystem::path& url, double scaleFactor, outside::QuillonAVMediaFoundation::AVMPoint location,
        bool createTheOverlayImage);
    // The location is not kept: the origin becomes (-1, -1).
    static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtNormalizedLocation(
        const std::filesystem::path& url, double scaleFactor, outside::QuillonAVMediaFoundation::AVMPoint normalizedLocation,
        bool createTheOverlayImage);

    const std::optional<std::filesystem::path>& imageFileURL() const { return imageFileURL_; }
    void setImageFileURL(std::optional<std::filesystem::path> url) { imageFileURL_ = std::move(url); }
    double scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(double scale) { scaleFactor_ = scale; }

    const char* archiveClassName() const override { return "AVCVideoImageFileOverlay"; }
    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<AVCVideoOverlay> makeInstance() const override {
        return std::make_shared<AVCVideoImageFileOverlay>();
    }
    void copyInto(AVCVideoOverlay& target) const override;

private:
    static std::shared_ptr<AVCVideoImageFileOverlay> make(const std::filesystem::path& url, double scaleFactor,
                                                          bool createTheOverlayImage);

    std::optional<std::filesystem::path> imageFileURL_;
    double scaleFactor_ = 1.0;
};

}  // namespace mediorb

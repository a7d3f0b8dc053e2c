/*
 * Builds watermark overlays from an image file and carries the file and its scale through copying
 * and archiving. The public factories share one builder and differ in what they then set: an
 * anchor type or an origin. The picture can be rendered at once or left for the configuration
 * step, which draws it at a scale that fits the frame.
 */
#include "conversion/options/AVCVideoImageFileOverlay.hpp"

#include "conversion/options/OverlayArchiving.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::make(const std::filesystem::path& url,
                                                                         double scaleFactor,
                                                                         bool createTheOverlayImage) {
    auto overlay = std::make_shared<AVCVideoImageFileOverlay>();
    overlay->imageFileURL_ = url;
    overlay->scaleFactor_ = scaleFactor;
    // An overlay that already has a picture is passed over when the overlay options are
    // configured, so rendering here fixes the scale.
    if (createTheOverlayImage) {
        // The scale is a multiplier of the file's own size, as the property says.
        overlay->setOverlayImage(AVMImage::imageFromFileAtURL(url, scaleFactor, 0, 0, false));
        // An unreadable file is no error here: the overlay is still returned, with its file and
        // scale but no picture.
        if (!overlay->overlayImage()) fnd::log::warning("The watermark file {} cannot be read as an image", url.string());
    }
    return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(
    const std::filesystem::path& url, double scaleFactor, std::int64_t originAnchorType, bool createTheOverlayImage) {
    auto overlay = make(url, scaleFactor, createTheOverlayImage);
    overlay->setOriginAnchorType(originAnchorType);
    return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(
    const std::filesystem::path& url, double scaleFactor, AVMPoint location, bool createTheOverlayImage) {
    auto overlay = make(url, scaleFactor, createTheOverlayImage);
    overlay->setOverlayXOrigin(location.x);
    overlay->setOverlayYOrigin(location.y);
    return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtNormalizedLocation(
    const std::filesystem::path& url, double scaleFactor, AVMPoint /*normalizedLocation*/, bool createTheOverlayImage) {
    auto overlay = make(url, scaleFactor, createTheOverlayImage);
    overlay->setOverlayXOrigin(-1.0);
    overlay->setOverlayYOrigin(-1.0);
    return overlay;
}

void AVCVideoImageFileOverlay::copyInto(AVCVideoOverlay& target) const {
    AVCVideoImageOverlay::copyInto(target);
    // The cast holds because copy() gets its target from makeInstance(), which this class
    // overrides to build its own type.
    auto& t = static_cast<AVCVideoImageFileOverlay&>(target);
    t.imageFileURL_ = imageFileURL_;
    t.scaleFactor_ = scaleFactor_;
}

void AVCVideoImageFileOverlay::encodeWithCoder(nlohmann::json& archive) const {
    if (imageFileURL_) archive["url"] = overlay_archive::archiveOfFileURL(*imageFileURL_);
    overlay_archive::writeFloat(archive, "scale", scaleFactor_);
    AVCVideoImageOverlay::encodeWithCoder(archive);
}

fnd::Status AVCVideoImageFileOverlay::initWithCoder(const nlohmann::json& archive) {
    // The base's fields are already set if a later key fails; this class's two fields change
    // together at the end.
    if (auto s = AVCVideoImageOverlay::initWithCoder(archive); !s) return s;
    auto url = overlay_archive::readFileURL(archive, "url");
    if (!url) return url.error();
    // An absent scale reads as 0, not as the member's initial 1.0.
    auto scale = overlay_archive::readFloat(archive, "scale", 0.0);
    if (!scale) return scale.error();
    imageFileURL_ = url.value();
    scaleFactor_ = scale.value();
    return {};
}

}  // namespace mediorb

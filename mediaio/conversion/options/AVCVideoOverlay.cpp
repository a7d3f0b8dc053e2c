/*
 * Places a rectangle or picture inside a box by anchor bits, tests whether the placed result fits,
 * and copies and archives the position. The fit tests build on the placement methods, so the
 * anchor margin counts against the room available.
 */
#include "conversion/options/AVCVideoOverlay.hpp"

#include <cmath>

#include "conversion/options/OverlayArchiving.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

// With anchor 36 (4 | 32), a 100x50 frame in a 1920x1080 box at (0, 0) lands at x = 1920 - 100 -
// 10 = 1810 and y = 1080 - 50 - 10 = 1020.
AVMRect AVCVideoOverlay::properlyPositionedFrameForOverlayFrame(AVMRect frame, AVMRect box) const {
    const double w = frame.size.width, h = frame.size.height;
    const double bx = box.origin.x, by = box.origin.y, bw = box.size.width, bh = box.size.height;
    const std::int64_t a = originAnchorType_;
    double x = 0.0, y = 0.0;
    // If several horizontal bits are set, the lowest wins; with none, x stays 0.
    if (a & 1)
        x = bx + kAnchorMargin;
    else if (a & 2)
        x = (bx + bw) / 2.0 - w / 2.0;
    else if (a & 4)
        x = bx + bw - w - kAnchorMargin;
    if (a & 8)
        y = by + kAnchorMargin;
    else if (a & 16)
        y = (by + bh) / 2.0 - h / 2.0;
    else if (a & 32)
        y = by + bh - h - kAnchorMargin;
    return AVMRect{{std::round(x), std::round(y)}, {w, h}};
}

bool AVCVideoOverlay::properlyPositionedOverlayFrame(AVMRect frame, AVMRect box) const {
    // Written as negated comparisons so that a NaN size is refused too.
    if (!(frame.size.width > 0.0) || !(frame.size.height > 0.0)) return false;
    const AVMRect r = properlyPositionedFrameForOverlayFrame(frame, box);
    // A left-anchored frame 1915 wide fails in a box 1920 wide, as 10 + 1915 = 1925.
    return r.origin.x >= box.origin.x && r.origin.y >= box.origin.y &&
           r.origin.x + r.size.width <= box.origin.x + box.size.width &&
           r.origin.y + r.size.height <= box.origin.y + box.size.height;
}

AVMRect AVCVideoOverlay::properlyPositionedFrameForOverlayImage(const AVMImage& image, AVMRect box) const {
    return properlyPositionedFrameForOverlayFrame(AVMRect{{0, 0}, image.dimensions()}, box);
}

bool AVCVideoOverlay::properlyPositionedOverlayImage(const AVMImage& image, AVMRect box) const {
    return image.imageCanFitWithinBoundingBox(box, properlyPositionedFrameForOverlayImage(image, box).origin);
}

AVMRect AVCVideoOverlay::overlayFrame() const { return AVMRect{overlayOrigin(), {0.0, 0.0}}; }

// The virtual makeInstance() picks the class and copyInto() fills it.
std::shared_ptr<AVCVideoOverlay> AVCVideoOverlay::copy() const {
    auto target = makeInstance();
    copyInto(*target);
    return target;
}

void AVCVideoOverlay::copyInto(AVCVideoOverlay& target) const {
    target.originAnchorType_ = originAnchorType_;
    target.overlayXOrigin_ = overlayXOrigin_;
    target.overlayYOrigin_ = overlayYOrigin_;
}

void AVCVideoOverlay::encodeWithCoder(nlohmann::json& archive) const {
    overlay_archive::writeFloat(archive, "xOrigin", overlayXOrigin_);
    overlay_archive::writeFloat(archive, "yOrigin", overlayYOrigin_);
    archive["overlayAnchorType"] = originAnchorType_;
}

fnd::Status AVCVideoOverlay::initWithCoder(const nlohmann::json& archive) {
    // All three values are read before one is stored, so an error leaves the position as it was.
    auto x = overlay_archive::readFloat(archive, "xOrigin", 0.0);
    if (!x) return x.error();
    auto y = overlay_archive::readFloat(archive, "yOrigin", 0.0);
    if (!y) return y.error();
    auto anchor = overlay_archive::readSigned(archive, "overlayAnchorType", 0);
    if (!anchor) return anchor.error();
    overlayXOrigin_ = x.value();
    overlayYOrigin_ = y.value();
    originAnchorType_ = anchor.value();
    return {};
}

}  // namespace mediorb

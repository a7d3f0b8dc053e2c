#pragma once
// Something burned into video frames: a position and the anchoring rule that places a
// rectangle inside the frame. Coordinates are pixels of the receiving frame, (0, 0)
// at its first pixel.
//
// Anchor types are one horizontal part (1 left, 2 centre, 4 right) or'ed with one
// vertical part (8 start, 16 centre, 32 end of the y axis); anchored rectangles keep a
// margin of 10 pixels from the box's edges. 0 places at (0, 0).

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCVideoOverlay {
public:
    static constexpr double kAnchorMargin = 10.0;

    AVCVideoOverlay() = default;
    virtual ~AVCVideoOverlay() = default;
    AVCVideoOverlay(const AVCVideoOverlay&) = delete;
    AVCVideoOverlay& operator=(const AVCVideoOverlay&) = delete;

    double xPercentageOffsetFromLeftBorder() const { return xPercentageOffsetFromLeftBorder_; }
    void setXPercentageOffsetFromLeftBorder(double v) { xPercentageOffsetFromLeftBorder_ = v; }
    double yPercentageOffsetFromBottomBorder() const { return yPercentageOffsetFromBottomBorder_; }
    void setYPercentageOffsetFromBottomBorder(double v) { yPercentageOffsetFromBottomBorder_ = v; }
    double overlayXOrigin() const { return overlayXOrigin_; }
    void setOverlayXOrigin(double v) { overlayXOrigin_ = v; }
    double overlayYOrigin() const { return overlayYOrigin_; }
    void setOverlayYOrigin(double v) { overlayYOrigin_ = v; }
    std::int64_t originAnchorType() const { return originAnchorType_; }
    void setOriginAnchorType(std::int64_t v) { originAnchorType_ = v; }

    // The rectangle's size placed in the box by the anchor type, rounded to whole pixels.
    outside::QuillonAVMediaFoundation::AVMRect properlyPositionedFrameForOverlayFrame(
        outside::QuillonAVMediaFoundation::AVMRect frame, outside::QuillonAVMediaFoundation::AVMRect box) const;
    // The placed rectangle lies wholly inside the box; an empty one never fits.
    bool properlyPositionedOverlayFrame(outside::QuillonAVMediaFoundation::AVMRect frame,
                                        outside::QuillonAVMediaFoundation::AVMRect box) const;
    outside::QuillonAVMediaFoundation::AVMRect properlyPositionedFrameForOverlayImage(
        const outside::QuillonAVMediaFoundation::AVMImage& image, outside::QuillonAVMediaFoundation::AVMRect box) const;
    bool properlyPositionedOverlayImage(const outside::QuillonAVMediaFoundation::AVMImage& image,
                                        outside::QuillonAVMediaFoundation::AVMRect box) const;

    virtual outside::QuillonAVMediaFoundation::AVMRect overlayFrame() const;
    outside::QuillonAVMediaFoundation::AVMSize overlaySize() const { return overlayFrame().size; }
    outside::QuillonAVMediaFoundation::AVMPoint overlayOrigin() const { return {overlayXOrigin_, overlayYOrigin_}; }

    // A new overlay of this one's class made as `init` makes it, with the fields each
    // class copies.
    std::shared_ptr<AVCVideoOverlay> copy() const;

    // Keyed archiving: a subclass writes its keys before its base's; decoding starts
    // from an overlay with every field zero, none or NO.
    virtual const char* archiveClassName() const { return "AVCVideoOverlay"; }
    virtual void encodeWithCoder(nlohmann::json& archive) const;
    virtual outside::foundation::Status initWithCoder(const nlohmann::json& archive);

protected:
    virtual std::shared_ptr<AVCVideoOverlay> makeInstance() const { return std::make_shared<AVCVideoOverlay>(); }
    virtual void copyInto(AVCVideoOverlay& target) const;

private:
    double xPercentageOffsetFromLeftBorder_ = 0.0;
    double yPercentageOffsetFromBottomBorder_ = 0.0;
    double overlayXOrigin_ = 0.0;
    double overlayYOrigin_ = 0.0;
    std::int64_t originAnchorType_ = 0;
};

// A copy of an overlay as its own type (nullptr for nullptr).
template <class T>
std::shared_ptr<T> copyOfOverlay(const std::shared_ptr<T>& overlay) {
    if (!overlay) return nullptr;
    return std::static_pointer_cast<T>(overlay->copy());
}

}  // namespace mediorb

#pragma once
// An overlay with a rendered picture to blend. The picture is never archived or copied.

#include "conversion/options/AVCVideoOverlay.hpp"

namespace mediorb {

class AVCVideoImageOverlay : public AVCVideoOverlay {
public:
    const outside::QuillonAVMediaFoundation::AVMImageRef& overlayImage() const { return overlayImage_; }
    virtual void setOverlayImage(outside::QuillonAVMediaFoundation::AVMImageRef image) {
        overlayImage_ = std::move(image);
    }

    // The origin with the picture's size; without a picture, as the base answers.
    outside::QuillonAVMediaFoundation::AVMRect overlayFrame() const override;

    const char* archiveClassName() const override { return "AVCVideoImageOverlay"; }

protected:
    std::shared_ptr<AVCVideoOverlay> makeInstance() const override { return std::make_shared<AVCVideoImageOverlay>(); }

private:
    outside::QuillonAVMediaFoundation::AVMImageRef overlayImage_;
};

}  // namespace mediorb

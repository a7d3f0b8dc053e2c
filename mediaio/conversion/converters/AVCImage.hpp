#pragma once
// The image kind the writer inputs accept. Images are not made from FFmpeg frames, and
// nothing here fills an image's two pointers: both read null unless the caller that builds
// its own conversion loop gives them. Neither is owned.

#include <memory>

#include "conversion/converters/AVCDataWrapper.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

struct AVFrame;

namespace mediorb {

class AVCImage : public AVCDataWrapper {
public:
    // Always null.
    static std::shared_ptr<AVCImage> imageFromAVFrame(const AVFrame* frame);

    AVCImage() = default;
    // Over a decoded frame and/or a picture of the caller's; both must outlive the image.
    AVCImage(AVFrame* frame, const outside::QuillonAVMediaFoundation::AVMPixelBufferRef* pixelBuffer)
        : avFrame_(frame), pixelBufferRef_(pixelBuffer) {}

    AVFrame* avFrame() const { return avFrame_; }
    const outside::QuillonAVMediaFoundation::AVMPixelBufferRef* pixelBufferRef() const { return pixelBufferRef_; }

private:
    AVFrame* avFrame_ = nullptr;
    const outside::QuillonAVMediaFoundation::AVMPixelBufferRef* pixelBufferRef_ = nullptr;
};

}  // namespace mediorb

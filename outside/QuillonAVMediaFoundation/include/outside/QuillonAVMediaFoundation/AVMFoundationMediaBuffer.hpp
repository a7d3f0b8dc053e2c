#pragma once
// A decoded media buffer of this layer: a sample buffer (a picture or audio bytes)
// with its time stamp and duration. The buffer owns its sample buffer; a picture
// handed in is taken over, never copied, unless the caller asks for a copy.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFoundationMediaBuffer : public AVMMediaBuffer {
public:
    // Takes over the picture and its sample buffer (video). nullptr when either is
    // missing or the sample buffer holds another picture.
    static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferWithIndependentPixelBuffer(
        AVMPixelBufferRef pixelBuffer, AVMSampleBufferRef sampleBuffer);
    // A buffer over a deep copy of the picture, timed as given (a cached frame used
    // several times gets one copy per use). The format description is not used here.
    static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferCopiedFromPixelBuffer(
        const AVMPixelBufferRef& pixelBuffer, const AVMSampleTimingInfo& timing,
        const void* videoFormatDescription = nullptr);
    // Any sample buffer, of the given media type.
    static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferWithSampleBuffer(AVMSampleBufferRef sampleBuffer,
                                                                                 AVMMediaType mediaType);

    const AVMSampleBufferRef& sampleBuffer() const { return sampleBuffer_; }
    // The picture, or nullptr for audio.
    AVMPixelBufferRef imageBuffer() const { return sampleBuffer_ ? sampleBuffer_->imageBuffer() : nullptr; }

    AVMFoundationMediaBuffer(AVMMediaType type, AVMSampleBufferRef sampleBuffer);

private:
    AVMSampleBufferRef sampleBuffer_;
};

}  // namespace outside::QuillonAVMediaFoundation

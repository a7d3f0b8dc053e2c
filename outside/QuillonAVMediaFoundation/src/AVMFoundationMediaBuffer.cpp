/*
 * Wraps sample buffers as media buffers: one the caller supplies, one that must belong to a given
 * picture, or one made around a copy of a picture. The factories return nullptr for missing input,
 * and they have to, because the constructor dereferences the sample buffer without a test.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

// The base class is initialised before the member, so the time stamp and duration are read before
// the sample buffer is moved away.
AVMFoundationMediaBuffer::AVMFoundationMediaBuffer(AVMMediaType type, AVMSampleBufferRef sampleBuffer)
    : AVMMediaBuffer(type, sampleBuffer->presentationTimeStamp(), sampleBuffer->duration()),
      sampleBuffer_(std::move(sampleBuffer)) {}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(
    AVMPixelBufferRef pixelBuffer, AVMSampleBufferRef sampleBuffer) {
    // The sample must already hold the given picture; otherwise the timing of one frame could end
    // up with the image of another.
    if (!pixelBuffer || !sampleBuffer || sampleBuffer->imageBuffer() != pixelBuffer) return nullptr;
    return std::make_shared<AVMFoundationMediaBuffer>(kAVMMediaTypeVideo, std::move(sampleBuffer));
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(
    const AVMPixelBufferRef& pixelBuffer, const AVMSampleTimingInfo& timing, const void* /*videoFormatDescription*/) {
    if (!pixelBuffer) return nullptr;
    // The copy keeps later writes to the caller's picture out of the new buffer.
    auto copy = pixelBuffer->copy();
    auto sample = AVMSampleBuffer::sampleBufferWithPixelBuffer(std::move(copy), timing);
    if (!sample) return nullptr;
    return std::make_shared<AVMFoundationMediaBuffer>(kAVMMediaTypeVideo, std::move(sample));
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferWithSampleBuffer(
    AVMSampleBufferRef sampleBuffer, AVMMediaType mediaType) {
    if (!sampleBuffer) return nullptr;
    return std::make_shared<AVMFoundationMediaBuffer>(mediaType, std::move(sampleBuffer));
}

}  // namespace outside::QuillonAVMediaFoundation

/*
 * Wraps one payload, a picture or shared bytes, with its timing and sample count; the factories
 * return null when given no payload.
 */
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

AVMSampleBuffer::AVMSampleBuffer(AVMPixelBufferRef image, std::shared_ptr<const std::vector<std::uint8_t>> data,
                                 const AVMSampleTimingInfo& timing, std::int64_t sampleCount)
    : imageBuffer_(std::move(image)), data_(std::move(data)), timing_(timing), sampleCount_(sampleCount) {}

AVMSampleBufferRef AVMSampleBuffer::sampleBufferWithPixelBuffer(AVMPixelBufferRef pixelBuffer,
                                                                const AVMSampleTimingInfo& timing) {
    if (!pixelBuffer) return nullptr;
    // A picture counts as one sample, and its data pointer stays null, which dataBytes reports as
    // an empty span.
    return std::make_shared<AVMSampleBuffer>(std::move(pixelBuffer), nullptr, timing, 1);
}

AVMSampleBufferRef AVMSampleBuffer::sampleBufferWithData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                         const AVMSampleTimingInfo& timing, std::int64_t sampleCount) {
    if (!data) return nullptr;
    // A negative count is stored as 0.
    return std::make_shared<AVMSampleBuffer>(nullptr, std::move(data), timing, sampleCount < 0 ? 0 : sampleCount);
}

std::span<const std::uint8_t> AVMSampleBuffer::dataBytes() const {
    if (!data_) return {};
    // The span does not own the bytes, so it must not outlive the last owner of the vector.
    return {data_->data(), data_->size()};
}

}  // namespace outside::QuillonAVMediaFoundation

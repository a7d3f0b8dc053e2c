/*
 * Moves the caller's reference into a new wrapper, so no extra reference is left behind; a null
 * buffer gets no wrapper.
 */
#include "conversion/converters/AVCMediaBuffer.hpp"

#include <utility>

namespace mediorb {

std::shared_ptr<AVCMediaBuffer> AVCMediaBuffer::mediaBufferWithCMSampleBufferRef(
    outside::AVFoundation::CMSampleBufferRef sampleBuffer) {
    if (!sampleBuffer) return nullptr;
    auto wrapper = std::make_shared<AVCMediaBuffer>();
    wrapper->setSampleBuffer(std::move(sampleBuffer));
    return wrapper;
}

}  // namespace mediorb

/*
 * Wraps samples pulled from a track output as media buffers, so each call moves that output on by
 * one sample.
 */
#include "conversion/assets/AVCNativeMediaReaderOutput.hpp"

namespace mediorb {

std::shared_ptr<AVCMediaBuffer> AVCNativeMediaReaderOutput::nextMediaBuffer() {
    const auto output = readerOutput();
    if (!output) return nullptr;
    return AVCMediaBuffer::mediaBufferWithCMSampleBufferRef(output->copyNextSampleBuffer());
}

}  // namespace mediorb

/*
 * Gives a new encoder its own serial queue and answers an append request with the invalid time,
 * which tells the caller that no frame was written.
 */
#include "conversion/converters/AVCNativeAVMediaEncoder.hpp"

namespace mediorb {

AVCNativeAVMediaEncoder::AVCNativeAVMediaEncoder() {
    setSerializationQueue(std::make_shared<outside::foundation::SerialQueue>("serialization queue"));
}

outside::AVFoundation::CMTime AVCNativeAVMediaEncoder::appendFullyProcessedMediaFramesToTheWriterInput(
    const std::vector<std::shared_ptr<AVCDataWrapper>>&, outside::AVFoundation::CMTimeRange) {
    return outside::QuillonAVMediaFoundation::kAVMTimeInvalid;
}

}  // namespace mediorb

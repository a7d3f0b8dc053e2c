#pragma once
// An encoder over an AVFoundation asset writer and one of its inputs, with a serial
// "serialization queue" for callers that want to order their work on the encoder.

#include <memory>
#include <utility>
#include <vector>

#include "conversion/converters/AVCDataWrapper.hpp"
#include "conversion/converters/AVCMediaEncoder.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

class AVCNativeAVMediaEncoder : public AVCMediaEncoder {
public:
    AVCNativeAVMediaEncoder();

    std::shared_ptr<outside::AVFoundation::AVAssetWriter> assetWriter() const { return assetWriter_.get(); }
    void setAssetWriter(std::shared_ptr<outside::AVFoundation::AVAssetWriter> writer) { assetWriter_.set(std::move(writer)); }
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> assetWriterInput() const { return assetWriterInput_.get(); }
    void setAssetWriterInput(std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> input) {
        assetWriterInput_.set(std::move(input));
    }
    std::shared_ptr<outside::foundation::SerialQueue> serializationQueue() const { return serializationQueue_.get(); }
    void setSerializationQueue(std::shared_ptr<outside::foundation::SerialQueue> queue) { serializationQueue_.set(std::move(queue)); }

    // Appends nothing: the frames are looked at and the invalid time comes back.
    outside::AVFoundation::CMTime appendFullyProcessedMediaFramesToTheWriterInput(
        const std::vector<std::shared_ptr<AVCDataWrapper>>& frames, outside::AVFoundation::CMTimeRange validTimeRange);

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetWriter>> assetWriter_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetWriterInput>> assetWriterInput_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::foundation::SerialQueue>> serializationQueue_;
};

}  // namespace mediorb

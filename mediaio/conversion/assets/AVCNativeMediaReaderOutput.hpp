#pragma once
// A reader output over an AVFoundation track output: each buffer is the next sample.

#include <atomic>
#include <memory>
#include <utility>

#include "conversion/assets/AVCMediaReaderOutput.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace mediorb {

class AVCNativeMediaReaderOutput : public AVCMediaReaderOutput {
public:
    outside::AVFoundation::AVAssetReaderTrackOutputRef readerOutput() const { return readerOutput_.get(); }
    void setReaderOutput(outside::AVFoundation::AVAssetReaderTrackOutputRef output) { readerOutput_.set(std::move(output)); }
    bool readerOutputNeedsScrubbed() const { return readerOutputNeedsScrubbed_.load(); }
    void setReaderOutputNeedsScrubbed(bool needs) { readerOutputNeedsScrubbed_.store(needs); }

    // The next sample of the track output, wrapped; null at its end or without an output.
    std::shared_ptr<AVCMediaBuffer> nextMediaBuffer() override;

private:
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::AVAssetReaderTrackOutputRef> readerOutput_;
    std::atomic<bool> readerOutputNeedsScrubbed_{false};
};

}  // namespace mediorb

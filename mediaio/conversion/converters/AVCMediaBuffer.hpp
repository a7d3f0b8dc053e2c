#pragma once
// Holds one reference to a sample buffer for as long as the wrapper lives. The caller
// hands its reference over (for example the one a reader output's copy gave it);
// replacing the buffer lets go of the one held before.

#include <memory>
#include <utility>

#include "conversion/converters/AVCDataWrapper.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCMediaBuffer : public AVCDataWrapper {
public:
    AVCMediaBuffer() = default;
    // Null for a null buffer.
    static std::shared_ptr<AVCMediaBuffer> mediaBufferWithCMSampleBufferRef(outside::AVFoundation::CMSampleBufferRef sampleBuffer);

    outside::AVFoundation::CMSampleBufferRef sampleBuffer() const { return sampleBuffer_.get(); }
    void setSampleBuffer(outside::AVFoundation::CMSampleBufferRef sampleBuffer) { sampleBuffer_.set(std::move(sampleBuffer)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::CMSampleBufferRef> sampleBuffer_;
};

}  // namespace mediorb

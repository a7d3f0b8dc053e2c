/*
 * Passes on the input's readiness and computes image times by multiplying: with the default
 * duration of 1/25 s and three images handed on, the next starts at 3/25 s.
 */
#include "conversion/converters/AVCNativeMediaWriterInput.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

bool AVCNativeMediaWriterInput::isAbleToHandleMoreMediaData() const {
    const auto input = assetWriterInput();
    return input && input->isReadyForMoreMediaData();
}

outside::AVFoundation::CMTime AVCNativeMediaWriterInput::nextImageTime() const {
    const auto duration = frameDuration();
    return avm::AVMTimeMake(duration.value * imagesHandedOn_.load(), duration.timescale);
}

}  // namespace mediorb

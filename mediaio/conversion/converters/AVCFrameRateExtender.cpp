/*
 * Counts the returned frames of a cycle to tell when the next source frame is due.
 */
#include "conversion/converters/AVCFrameRateExtender.hpp"

namespace mediorb {

std::shared_ptr<AVCFrameRateExtender> AVCFrameRateExtender::frameRateExtenderFromVideoConversionOptions(
    const AVCVideoConversionOptionsPtr&) {
    return std::make_shared<AVCFrameRateExtender>();
}

void AVCFrameRateExtender::resetForNextRun() {
    frameDecodesThisRun_ = 0;
    AVCFrameRateConverter::resetForNextRun();
}

bool AVCFrameRateExtender::shouldDecodeTheNextFrame() const {
    const std::uint64_t returned = framesReturnedThisRun_;
    // With ratio 3/1 the count reads 0, 1, 2 and the third return sets it back to 0, so every
    // third frame needs a decode.
    return returned == 0 || framesPerLowerBound() == returned;
}

void AVCFrameRateExtender::frameWillBeReturned() {
    framesReturnedThisRun_ += 1;
    if (framesReturnedThisRun_ >= frameRetentionRatio().numerator) resetForNextRun();
}

}  // namespace mediorb

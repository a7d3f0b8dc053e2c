/*
 * Spreads the skipped source frames over a cycle: each return is counted first, then the update
 * plans the next gap or closes the cycle and clears the counters.
 */
#include "conversion/converters/AVCFrameRateReducer.hpp"

namespace mediorb {

std::shared_ptr<AVCFrameRateReducer> AVCFrameRateReducer::frameRateReducerFromVideoConversionOptions(
    const AVCVideoConversionOptionsPtr&) {
    return std::make_shared<AVCFrameRateReducer>();
}

void AVCFrameRateReducer::resetForNextRun() {
    framesToByPass_ = 0;
    framesAccountedFor_ = 0;
    totalBypassedFrames_ = 0;
    AVCFrameRateConverter::resetForNextRun();
}

void AVCFrameRateReducer::frameWillBeReturned() {
    framesReturnedThisRun_ += 1;
    // This is still the gap before the frame being returned; the update overwrites it, so it must
    // be added first.
    totalBypassedFrames_ += framesToByPass_.load();
}

void AVCFrameRateReducer::updateTheFramesAccountedForWithFramesToBypassCompletionBlock(
    const std::function<void(std::uint64_t)>& block) {
    const AVMRatio ratio = frameRetentionRatio();
    const std::uint64_t returned = framesReturnedThisRun_;
    const std::uint64_t accounted = returned + totalBypassedFrames_;
    framesAccountedFor_ = accounted;
    if (accounted < ratio.denominator && returned < ratio.numerator) {
        const std::uint64_t bound = returned < framesPerLowerBound() ? lowerBound() : upperBound();
        // A bound of 0 (more frames kept than read) skips nothing.
        framesToByPass_ = bound > 0 ? bound - 1 : 0;
        return;
    }
    // With 2/5, the second return has accounted for 2 kept and 1 skipped, so the block gets 5 - 3
    // = 2.
    if (block && accounted < ratio.denominator) block(ratio.denominator - accounted);
    resetForNextRun();
}

}  // namespace mediorb

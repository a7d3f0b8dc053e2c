#pragma once
// Keeps N source frames out of every D (the frame-retention ratio N/D). For each frame it
// wants to emit, the track converter skips framesToByPass source frames, reads the next
// one, sends frameWillBeReturned and then the update, whose block skips the frames still
// missing to D at the end of a cycle. Every kept frame but the cycle's last is followed
// by lowerBound - 1 skipped frames: 2/5 keeps frames 1 and 3 of every five.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "conversion/converters/AVCFrameRateConverter.hpp"

namespace mediorb {

class AVCFrameRateReducer : public AVCFrameRateConverter {
public:
    // A reducer with ratio 1/1; the options are not read.
    static std::shared_ptr<AVCFrameRateReducer> frameRateReducerFromVideoConversionOptions(
        const AVCVideoConversionOptionsPtr& options);

    std::uint64_t framesToByPass() const { return framesToByPass_; }
    std::uint64_t framesAccountedFor() const { return framesAccountedFor_; }
    std::uint64_t totalBypassedFrames() const { return totalBypassedFrames_; }

    void resetForNextRun() override;
    void addToByPassedFrames(std::uint64_t count) { totalBypassedFrames_ += count; }
    void frameWillBeReturned() override;
    // Sets framesToByPass for the next kept frame, or ends the cycle: the block (may be
    // empty) gets the source frames still to skip, and the counters start again.
    void updateTheFramesAccountedForWithFramesToBypassCompletionBlock(const std::function<void(std::uint64_t)>& block);

private:
    std::atomic<std::uint64_t> framesToByPass_{0};
    std::atomic<std::uint64_t> framesAccountedFor_{0};
    std::atomic<std::uint64_t> totalBypassedFrames_{0};
};

}  // namespace mediorb

#pragma once
// How a track converter turns one frame rate into another frame by frame. The bounds
// come from the video options' frame-retention ratio (frames kept per cycle out of
// source frames per cycle): the reducer tells the converter how many source frames to
// skip before the next kept one, the extender how often to hand on each decoded frame.
// A converter serves one track and is driven from that track's reading queue; its values
// are single loads and stores, so they may be read from elsewhere.

#include <atomic>
#include <cstdint>
#include <memory>

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCFrameRateConverter {
public:
    using AVMRatio = outside::QuillonAVMediaFoundation::AVMRatio;

    AVCFrameRateConverter() { setFrameRetentionRatio({1, 1}); }
    virtual ~AVCFrameRateConverter() = default;
    AVCFrameRateConverter(const AVCFrameRateConverter&) = delete;
    AVCFrameRateConverter& operator=(const AVCFrameRateConverter&) = delete;

    // A reducer when the options' frame-retention ratio keeps fewer frames than it reads,
    // an extender when it keeps more, a plain converter when every frame is kept once or
    // there are no options; it holds that ratio.
    static std::shared_ptr<AVCFrameRateConverter> frameRateConverterFromVideoConversionOptions(
        const AVCVideoConversionOptionsPtr& options);

    // Stores the ratio and derives the bounds. A ratio with a zero term has no cycle, so
    // the converter holds 1/1 (every frame kept once) instead.
    void setFrameRetentionRatio(AVMRatio ratio);
    AVMRatio frameRetentionRatio() const { return frameRetentionRatio_.get(); }
    double inverseRatio() const { return inverseRatio_; }
    std::uint64_t lowerBound() const { return lowerBound_; }
    std::uint64_t upperBound() const { return upperBound_; }
    double lowerBoundUsageRate() const { return lowerBoundUsageRate_; }
    double upperBoundUsageRate() const { return upperBoundUsageRate_; }
    // The fractional part of inverseRatio (a fraction, not a percentage).
    double leftOverPercentage() const { return leftOverPercentage_; }
    // Equal to the ratio's numerator.
    std::uint64_t framesPerLowerBound() const { return framesPerLowerBound_; }
    std::uint64_t framesReturnedThisRun() const { return framesReturnedThisRun_; }

    virtual void resetForNextRun() { framesReturnedThisRun_ = 0; }
    virtual void frameWillBeReturned() {}
    virtual void newFrameWasDecoded() {}
    virtual bool shouldDecodeTheNextFrame() const { return true; }

protected:
    std::atomic<std::uint64_t> framesReturnedThisRun_{0};

private:
    outside::QuillonAVMediaFoundation::AVMLocked<AVMRatio> frameRetentionRatio_;
    std::atomic<double> inverseRatio_{1.0};
    std::atomic<std::uint64_t> lowerBound_{1};
    std::atomic<std::uint64_t> upperBound_{1};
    std::atomic<double> lowerBoundUsageRate_{1.0};
    std::atomic<double> upperBoundUsageRate_{0.0};
    std::atomic<double> leftOverPercentage_{0.0};
    std::atomic<std::uint64_t> framesPerLowerBound_{1};
};

}  // namespace mediorb

#pragma once
// Frame-rate conversion by repeating and dropping whole frames: for every frame a reader
// reads, how many times it is to be delivered (0 drops it).

#include <cstdint>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFrameRateConverter {
public:
    virtual ~AVMFrameRateConverter() = default;

    // Frames kept out of frames read, in lowest terms: 2/5 from 60 to 24, 5/4 from 24 to
    // 30; 1/1 when either rate is not valid.
    AVMRatio frameRetentionRatio() const;
    virtual void setFrameRetentionRatio(AVMRatio ratio);

    // Uses of the next frame read. Over a cycle of `denominator` frames the uses add up to
    // `numerator`, spread evenly, the first frame of a cycle always delivered (24 to 30 gives 2, 1, 1, 1;
    // 60 to 24 gives 1, 0, 1, 0, 0).
    virtual std::uint64_t usageRateForNewlyReadFrame();
    // Starts the cycle again (after a seek).
    void reset();

private:
    mutable std::mutex mutex_;
    AVMRatio ratio_{1, 1};
    std::uint64_t framesRead_ = 0;
};

class AVMFrameRateManager {
public:
    // The ratio of two rates in lowest terms (output over input), 1/1 when either is invalid.
    static AVMRatio frameRetentionRatioForInputFrameRate(const AVMFramesPerSeconds& input,
                                                        const AVMFramesPerSeconds& output);
    static std::shared_ptr<AVMFrameRateConverter> frameRateConverterWithInputFrameRate(
        const AVMFramesPerSeconds& input, const AVMFramesPerSeconds& output);
};

}  // namespace outside::QuillonAVMediaFoundation

#pragma once
// Frame rates as three unsigned numbers and ratios of two.
//
// One frame lasts nominalSeconds units of a clock that ticks `frames` times a second, so
// buffer n starts at n x nominalSeconds on timescale `frames` and the true rate is
// frames / nominalSeconds; frames / realSeconds is the whole (nominal) rate. 25/1/1 is
// 25 frames a second, 24000/1000/1001 and 24000/1001/1001 are both 23.976.

#include <cstdint>

namespace outside::QuillonAVMediaFoundation {

// A frame-rate code of AVMFrameRate (0 = unknown, bit 0x2000 = drop frame).
using AVMVideoFrameRate = std::uint64_t;

struct AVMFramesPerSeconds {
    std::uint64_t frames = 0;
    std::uint64_t realSeconds = 0;
    std::uint64_t nominalSeconds = 0;
    // Field-wise identity; AVMFramesPerSecondsAreEqual compares rates.
    friend bool operator==(const AVMFramesPerSeconds&, const AVMFramesPerSeconds&) = default;
};

// "No rate". Distinct from the all-zero record, which is not valid either.
inline constexpr AVMFramesPerSeconds kInvalidFramesPerSeconds{UINT64_MAX, UINT64_MAX, UINT64_MAX};

// frames per seconds, nominal seconds = real seconds.
inline constexpr AVMFramesPerSeconds AVMFramesPerSecondsMake(std::uint64_t frames,
                                                            std::uint64_t seconds) {
    return AVMFramesPerSeconds{frames, seconds, seconds};
}

inline constexpr AVMFramesPerSeconds AVMFramesPerSecondsMakeWithRealAndNominal(
    std::uint64_t frames, std::uint64_t realSeconds, std::uint64_t nominalSeconds) {
    return AVMFramesPerSeconds{frames, realSeconds, nominalSeconds};
}

// NO for the invalid record, for any zero field and for any field at the invalid marker.
inline constexpr bool AVMFramesPerSecondsIsValid(const AVMFramesPerSeconds& fps) {
    return fps.frames != 0 && fps.realSeconds != 0 && fps.nominalSeconds != 0 &&
           fps.frames != UINT64_MAX && fps.realSeconds != UINT64_MAX &&
           fps.nominalSeconds != UINT64_MAX;
}

// Same rate (frames/realSeconds) and same frame length (nominalSeconds/frames), whatever
// the scale: 24/1/1 equals 24000/1000/1000. Two invalid records are equal.
bool AVMFramesPerSecondsAreEqual(const AVMFramesPerSeconds& lhs, const AVMFramesPerSeconds& rhs);

// The true rate, frames / nominalSeconds, as a double; 0 for an invalid record.
double AVMFramesPerSecondsNumericRate(const AVMFramesPerSeconds& fps);

// The record of a frame-rate code (AVMFrameRate framesPerSecondsForFrameRate);
// kInvalidFramesPerSeconds for 0 or an unknown code.
AVMFramesPerSeconds AVMFramesPerSecondsMakeWithFrameRate(AVMVideoFrameRate frameRate);

// The library-wide tick rate: 1200 ticks a second, a whole number of ticks for every
// common frame rate (23.976 to 60). Frames handed out without a rate of their own are
// timed on it, and players use it as the clock of reported frame numbers.
inline constexpr AVMFramesPerSeconds kAVMFpsGlobal{1200000, 1000, 1000};

// A ratio of two unsigned numbers (edit units, frame retention, time bases per frame).
struct AVMRatio {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
    friend bool operator==(const AVMRatio&, const AVMRatio&) = default;
};

inline constexpr AVMRatio AVMTimeRatioMake(std::uint64_t numerator, std::uint64_t denominator) {
    return AVMRatio{numerator, denominator};
}

// The ratio in lowest terms; (0, 0) stays (0, 0), (n, 0) becomes (1, 0), (0, d) (0, 1).
AVMRatio AVMRatioReduced(const AVMRatio& ratio);

}  // namespace outside::QuillonAVMediaFoundation

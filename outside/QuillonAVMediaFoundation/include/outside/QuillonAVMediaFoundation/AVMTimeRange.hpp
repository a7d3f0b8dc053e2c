#pragma once
// Time ranges counted in the units of a time base: `seconds` seconds per `clockTicks`
// ticks, so one unit lasts seconds / clockTicks. A frame at index i of a 23.976 clip is
// AVMTimeRangeMake(i, 1, AVMTimeBaseMake(1001, 24000)).

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace AVMTimeBaseFlags {
inline constexpr std::uint32_t Valid = 1u << 0;
}

struct AVMSecondsPerClockTicks {
    std::uint64_t seconds = 0;
    std::uint64_t clockTicks = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const AVMSecondsPerClockTicks&, const AVMSecondsPerClockTicks&) = default;
};

struct AVMTimeRange {
    AVMSecondsPerClockTicks timeBase;
    std::uint64_t start = 0;
    std::uint64_t duration = 0;
    friend bool operator==(const AVMTimeRange&, const AVMTimeRange&) = default;
};

// Valid when both numbers are non-zero. AVMTimeBaseMake(0, 0) is the zero time base that
// callers use for "no range yet".
inline constexpr AVMSecondsPerClockTicks AVMTimeBaseMake(std::uint64_t seconds,
                                                        std::uint64_t clockTicks) {
    return AVMSecondsPerClockTicks{seconds, clockTicks,
                                   (seconds != 0 && clockTicks != 0) ? AVMTimeBaseFlags::Valid : 0u};
}

inline constexpr bool AVMTimeBaseIsValid(const AVMSecondsPerClockTicks& base) {
    return (base.flags & AVMTimeBaseFlags::Valid) != 0 && base.seconds != 0 && base.clockTicks != 0;
}

inline constexpr AVMTimeRange AVMTimeRangeMake(std::uint64_t start, std::uint64_t duration,
                                               AVMSecondsPerClockTicks timeBase) {
    return AVMTimeRange{timeBase, start, duration};
}

inline constexpr AVMTimeRange kAVMTimeRangeInvalid{};
inline constexpr bool AVMTimeRangeIsValid(const AVMTimeRange& range) {
    return AVMTimeBaseIsValid(range.timeBase);
}

// The time base whose unit is one tick of kAVMFpsGlobal (1/1200 s); compositions without
// a rate of their own count in it.
inline constexpr AVMSecondsPerClockTicks kAVMUniversalTimeBase =
    AVMTimeBaseMake(kAVMFpsGlobal.realSeconds, kAVMFpsGlobal.frames);

// The time base of a frame rate: one unit per frame (nominalSeconds per frames ticks).
inline constexpr AVMSecondsPerClockTicks AVMTimeBaseForFramesPerSeconds(const AVMFramesPerSeconds& fps) {
    return AVMTimeBaseMake(fps.nominalSeconds, fps.frames);
}

// Start and duration given in seconds, rounded half away from zero to whole units;
// negative or non-finite seconds count as 0. An invalid base gives start and duration 0.
AVMTimeRange AVMTimeRangeMakeFromSeconds(double startSeconds, double durationSeconds,
                                         AVMSecondsPerClockTicks timeBase);
// A range of media times: the time base is one second per timescale ticks of the start
// (the duration is converted to it); an invalid or negative range gives kAVMTimeRangeInvalid.
AVMTimeRange AVMTimeRangeMakeFromCMTimeRange(const AVMMediaTimeRange& range);
// The reverse, at timescale clockTicks / seconds when that is whole, else clockTicks.
AVMMediaTimeRange AVMMediaTimeRangeFromTimeRange(const AVMTimeRange& range);

// duration x seconds / clockTicks; 0 for an invalid base.
double AVMTimeRangeSecondsRepresented(const AVMTimeRange& range);
// start x seconds / clockTicks; 0 for an invalid base.
double AVMTimeRangeStartSeconds(const AVMTimeRange& range);
// The time of a unit count in a time base.
AVMTime AVMTimeForTimeBaseUnits(std::uint64_t units, const AVMSecondsPerClockTicks& timeBase);

// How many units of the time base one frame of the rate lasts, as a ratio (numerator /
// denominator, in lowest terms): nominalSeconds x clockTicks / (frames x seconds). The
// first argument is a frame offset kept for callers; it does not change a frame's length.
// (0, 0) when the base or the rate is not valid.
AVMRatio AVMTimeBasesPerFrame(std::uint64_t frameOffset, const AVMSecondsPerClockTicks& timeBase,
                              const AVMFramesPerSeconds& fps);

}  // namespace outside::QuillonAVMediaFoundation

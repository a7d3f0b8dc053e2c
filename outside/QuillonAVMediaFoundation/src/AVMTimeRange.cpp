/*
 * Converts time ranges between seconds, whole units of a time base, and media times with a
 * timescale. A time base states how many seconds a number of clock ticks takes, so one unit lasts
 * seconds / clockTicks. Conversions stay in integers where the target timescale can hold them and
 * go through floating point otherwise.
 */
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

#include "WideRatio.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace outside::QuillonAVMediaFoundation {

namespace {

using detail::UWide;

// Negative, zero and non-finite seconds, as well as an invalid base, all give 0. Half a second at
// 1001/30000 is 14.985 units and rounds to 15.
std::uint64_t unitsForSeconds(double seconds, const AVMSecondsPerClockTicks& base) {
    if (!std::isfinite(seconds) || seconds <= 0.0 || !AVMTimeBaseIsValid(base)) return 0;
    const long double units =
        std::round(static_cast<long double>(seconds) * base.clockTicks / base.seconds);
    // Converting a value beyond the 64-bit range to an integer is undefined, so it is capped
    // first.
    if (units >= 1.8446744073709551615e19L) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(units);
}

double secondsForUnits(std::uint64_t units, const AVMSecondsPerClockTicks& base) {
    if (!AVMTimeBaseIsValid(base)) return 0.0;
    return static_cast<double>(static_cast<long double>(units) * base.seconds / base.clockTicks);
}

}  // namespace

AVMTimeRange AVMTimeRangeMakeFromSeconds(double startSeconds, double durationSeconds,
                                         AVMSecondsPerClockTicks timeBase) {
    // Start and duration are rounded separately, so the end may differ by a unit from the rounded
    // end time.
    return AVMTimeRangeMake(unitsForSeconds(startSeconds, timeBase),
                            unitsForSeconds(durationSeconds, timeBase), timeBase);
}

AVMTimeRange AVMTimeRangeMakeFromCMTimeRange(const AVMMediaTimeRange& range) {
    if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric())
        return kAVMTimeRangeInvalid;
    const AVMTimeScale scale = range.start.timescale;
    // An AVMTimeRange has one base for both values, so the duration adopts the scale of the start:
    // 1/30 beside a start at 48000 becomes 1600.
    const AVMTime duration = AVMTimeConvertScale(range.duration, scale);
    // Signs are checked before the casts, which would turn negative values into huge unsigned
    // ones.
    if (!duration.isNumeric() || range.start.value < 0 || duration.value < 0) return kAVMTimeRangeInvalid;
    return AVMTimeRangeMake(static_cast<std::uint64_t>(range.start.value),
                            static_cast<std::uint64_t>(duration.value),
                            AVMTimeBaseMake(1, static_cast<std::uint64_t>(scale)));
}

AVMMediaTimeRange AVMMediaTimeRangeFromTimeRange(const AVMTimeRange& range) {
    if (!AVMTimeRangeIsValid(range)) return kAVMMediaTimeRangeInvalid;
    const auto& base = range.timeBase;
    const auto maxScale = static_cast<std::uint64_t>(std::numeric_limits<AVMTimeScale>::max());
    const auto maxValue = static_cast<std::uint64_t>(std::numeric_limits<AVMTimeValue>::max());
    // One unit = seconds / clockTicks. Exact when clockTicks is a multiple of seconds.
    if (base.clockTicks % base.seconds == 0 && base.clockTicks / base.seconds <= maxScale) {
        const auto scale = static_cast<AVMTimeScale>(base.clockTicks / base.seconds);
        if (range.start > maxValue || range.duration > maxValue) return kAVMMediaTimeRangeInvalid;
        return AVMMediaTimeRangeMake(AVMTimeMake(static_cast<AVMTimeValue>(range.start), scale),
                                     AVMTimeMake(static_cast<AVMTimeValue>(range.duration), scale));
    }
    // Here the base seconds move into the value: 100 units of 1001/30000 become 100100 at scale
    // 30000.
    if (base.clockTicks <= maxScale) {
        const auto scale = static_cast<AVMTimeScale>(base.clockTicks);
        // The product may exceed 64 bits, so it is formed in the wide type and compared with the
        // limit before narrowing.
        const UWide start = UWide(range.start) * base.seconds;
        const UWide duration = UWide(range.duration) * base.seconds;
        if (start > maxValue || duration > maxValue) return kAVMMediaTimeRangeInvalid;
        return AVMMediaTimeRangeMake(AVMTimeMake(static_cast<AVMTimeValue>(start), scale),
                                     AVMTimeMake(static_cast<AVMTimeValue>(duration), scale));
    }
    // No integer timescale fits, so the result is approximated in microseconds.
    return AVMMediaTimeRangeMake(AVMTimeMakeWithSeconds(AVMTimeRangeStartSeconds(range), 1000000),
                                 AVMTimeMakeWithSeconds(AVMTimeRangeSecondsRepresented(range), 1000000));
}

double AVMTimeRangeSecondsRepresented(const AVMTimeRange& range) {
    return secondsForUnits(range.duration, range.timeBase);
}

double AVMTimeRangeStartSeconds(const AVMTimeRange& range) {
    return secondsForUnits(range.start, range.timeBase);
}

AVMTime AVMTimeForTimeBaseUnits(std::uint64_t units, const AVMSecondsPerClockTicks& timeBase) {
    // A zero duration lets a single time reuse the range conversion and its limits.
    const AVMTimeRange r = AVMTimeRangeMake(units, 0, timeBase);
    return AVMMediaTimeRangeFromTimeRange(r).start;
}

AVMRatio AVMTimeBasesPerFrame(std::uint64_t /*frameOffset*/, const AVMSecondsPerClockTicks& timeBase,
                              const AVMFramesPerSeconds& fps) {
    if (!AVMTimeBaseIsValid(timeBase) || !AVMFramesPerSecondsIsValid(fps)) return AVMRatio{0, 0};
    // Frame length divided by unit length: 30000 frames in 1001 seconds at a 1/90000 base give
    // 3003/1. A ratio that cannot be reduced to fit gives 0/0.
    return detail::reducedRatio(UWide(fps.nominalSeconds) * timeBase.clockTicks, UWide(fps.frames) * timeBase.seconds)
        .value_or(AVMRatio{0, 0});
}

}  // namespace outside::QuillonAVMediaFoundation

#pragma once
// Rational media time: a value counted in units of 1/timescale seconds, with flags for
// the non-numeric times (infinities, indefinite, invalid). Arithmetic is exact where the
// result fits and rounds half away from zero when a timescale must change.

#include <cstdint>

namespace outside::QuillonAVMediaFoundation {

using AVMTimeValue = std::int64_t;
using AVMTimeScale = std::int32_t;

namespace AVMTimeFlags {
inline constexpr std::uint32_t Valid = 1u << 0;
inline constexpr std::uint32_t HasBeenRounded = 1u << 1;
inline constexpr std::uint32_t PositiveInfinity = 1u << 2;
inline constexpr std::uint32_t NegativeInfinity = 1u << 3;
inline constexpr std::uint32_t Indefinite = 1u << 4;
}  // namespace AVMTimeFlags

// How a value is rounded when it moves to another timescale.
enum class AVMTimeRoundingMethod {
    RoundHalfAwayFromZero = 1,
    RoundTowardZero = 2,
    RoundAwayFromZero = 3,
    QuickTime = 4,  // toward zero when shrinking the timescale, half away otherwise
    RoundTowardPositiveInfinity = 5,
    RoundTowardNegativeInfinity = 6,
};

struct AVMTime {
    AVMTimeValue value = 0;
    AVMTimeScale timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    bool isValid() const { return (flags & AVMTimeFlags::Valid) != 0; }
    bool isPositiveInfinity() const {
        return isValid() && (flags & AVMTimeFlags::PositiveInfinity) != 0;
    }
    bool isNegativeInfinity() const {
        return isValid() && (flags & AVMTimeFlags::NegativeInfinity) != 0;
    }
    bool isIndefinite() const { return isValid() && (flags & AVMTimeFlags::Indefinite) != 0; }
    // A valid time that is neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && (flags & (AVMTimeFlags::PositiveInfinity |
                                      AVMTimeFlags::NegativeInfinity |
                                      AVMTimeFlags::Indefinite)) == 0;
    }
    bool hasBeenRounded() const { return (flags & AVMTimeFlags::HasBeenRounded) != 0; }
};

inline constexpr AVMTime kAVMTimeInvalid{0, 0, 0, 0};
inline constexpr AVMTime kAVMTimeZero{0, 1, AVMTimeFlags::Valid, 0};
inline constexpr AVMTime kAVMTimeIndefinite{0, 0, AVMTimeFlags::Valid | AVMTimeFlags::Indefinite, 0};
inline constexpr AVMTime kAVMTimePositiveInfinity{
    0, 0, AVMTimeFlags::Valid | AVMTimeFlags::PositiveInfinity, 0};
inline constexpr AVMTime kAVMTimeNegativeInfinity{
    0, 0, AVMTimeFlags::Valid | AVMTimeFlags::NegativeInfinity, 0};

// A numeric time; a timescale of 0 or less gives the invalid time.
AVMTime AVMTimeMake(AVMTimeValue value, AVMTimeScale timescale);
// Seconds to a time at the preferred timescale (rounded half away from zero); NaN gives
// the invalid time, infinities the infinite times.
AVMTime AVMTimeMakeWithSeconds(double seconds, AVMTimeScale preferredTimescale);
// Seconds as a double: NaN for invalid and indefinite, +-infinity for the infinities.
double AVMTimeGetSeconds(const AVMTime& time);

// Sum and difference. Different timescales meet at their least common multiple when it
// fits in 32 bits, else at the larger timescale (rounded). Overflow gives an infinity.
AVMTime AVMTimeAdd(const AVMTime& lhs, const AVMTime& rhs);
AVMTime AVMTimeSubtract(const AVMTime& lhs, const AVMTime& rhs);
AVMTime AVMTimeMultiply(const AVMTime& time, std::int32_t multiplier);
AVMTime AVMTimeMultiplyByFloat64(const AVMTime& time, double multiplier);
// time x multiplier / divisor at the same timescale, rounded half away from zero;
// a divisor of 0 gives the invalid time.
AVMTime AVMTimeMultiplyByRatio(const AVMTime& time, std::int32_t multiplier, std::int32_t divisor);
AVMTime AVMTimeConvertScale(const AVMTime& time, AVMTimeScale newTimescale,
                            AVMTimeRoundingMethod method = AVMTimeRoundingMethod::RoundHalfAwayFromZero);
AVMTime AVMTimeAbsoluteValue(const AVMTime& time);

// -1, 0 or 1. Order: negative infinity < numeric times < positive infinity < indefinite
// < invalid; two invalid times (or two indefinite ones) compare equal.
int AVMTimeCompare(const AVMTime& lhs, const AVMTime& rhs);
AVMTime AVMTimeMinimum(const AVMTime& lhs, const AVMTime& rhs);
AVMTime AVMTimeMaximum(const AVMTime& lhs, const AVMTime& rhs);

inline bool operator==(const AVMTime& lhs, const AVMTime& rhs) { return AVMTimeCompare(lhs, rhs) == 0; }
inline bool operator<(const AVMTime& lhs, const AVMTime& rhs) { return AVMTimeCompare(lhs, rhs) < 0; }
inline bool operator>(const AVMTime& lhs, const AVMTime& rhs) { return AVMTimeCompare(lhs, rhs) > 0; }
inline bool operator<=(const AVMTime& lhs, const AVMTime& rhs) { return AVMTimeCompare(lhs, rhs) <= 0; }
inline bool operator>=(const AVMTime& lhs, const AVMTime& rhs) { return AVMTimeCompare(lhs, rhs) >= 0; }

// The same stored fields (1/2 and 2/4 compare equal but are not identical).
inline bool AVMTimeIsIdentical(const AVMTime& lhs, const AVMTime& rhs) {
    return lhs.value == rhs.value && lhs.timescale == rhs.timescale && lhs.flags == rhs.flags && lhs.epoch == rhs.epoch;
}

// A span of media time (start and duration as times).
struct AVMMediaTimeRange {
    AVMTime start = kAVMTimeInvalid;
    AVMTime duration = kAVMTimeInvalid;
    bool isValid() const {
        return start.isValid() && duration.isValid() && duration.epoch == 0 &&
               AVMTimeCompare(duration, kAVMTimeZero) >= 0;
    }
};

inline constexpr AVMMediaTimeRange kAVMMediaTimeRangeInvalid{kAVMTimeInvalid, kAVMTimeInvalid};
inline constexpr AVMMediaTimeRange kAVMMediaTimeRangeZero{kAVMTimeZero, kAVMTimeZero};

inline AVMMediaTimeRange AVMMediaTimeRangeMake(const AVMTime& start, const AVMTime& duration) {
    return AVMMediaTimeRange{start, duration};
}
// start + duration.
AVMTime AVMMediaTimeRangeGetEnd(const AVMMediaTimeRange& range);
// start <= time < end.
bool AVMMediaTimeRangeContainsTime(const AVMMediaTimeRange& range, const AVMTime& time);

// The timing of one sample: how long it lasts, when it is shown and when it is decoded.
struct AVMSampleTimingInfo {
    AVMTime duration = kAVMTimeInvalid;
    AVMTime presentationTimeStamp = kAVMTimeInvalid;
    AVMTime decodeTimeStamp = kAVMTimeInvalid;
};

inline constexpr AVMSampleTimingInfo kAVMTimingInfoInvalid{kAVMTimeInvalid, kAVMTimeInvalid,
                                                           kAVMTimeInvalid};

}  // namespace outside::QuillonAVMediaFoundation

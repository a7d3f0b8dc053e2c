/*
 * Does arithmetic on times stored as a 64-bit value over a timescale, with flags for infinite,
 * indefinite, invalid and rounded results. Operations sort their inputs with kindOf and settle the
 * special kinds first; numeric times then go through 128-bit integers or long double, so that
 * intermediate products do not wrap. Results too large for 64 bits become an infinity, and inexact
 * ones carry HasBeenRounded, which later arithmetic passes on.
 */
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace outside::QuillonAVMediaFoundation {

namespace {

__extension__ typedef __int128 Wide;

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinValue = std::numeric_limits<std::int64_t>::min();

AVMTime overflowTime(bool positive) {
    return positive ? kAVMTimePositiveInfinity : kAVMTimeNegativeInfinity;
}

// numerator / denominator (denominator > 0) rounded by the method.
Wide divideRounded(Wide numerator, Wide denominator, AVMTimeRoundingMethod method, bool& rounded) {
    // For -7 / 2, q is -3 and r is -1. The result stays -3 toward zero or positive infinity, and
    // becomes -4 away from zero, toward negative infinity, or with halves away from zero.
    Wide q = numerator / denominator;  // toward zero
    Wide r = numerator % denominator;
    rounded = r != 0;
    if (r == 0) return q;
    // The sign comes from the numerator, since q loses it when it is 0, as in -1 / 3.
    const bool negative = numerator < 0;
    const Wide absR = r < 0 ? -r : r;
    switch (method) {
        case AVMTimeRoundingMethod::RoundTowardZero:
            return q;
        case AVMTimeRoundingMethod::RoundAwayFromZero:
            return negative ? q - 1 : q + 1;
        case AVMTimeRoundingMethod::RoundTowardPositiveInfinity:
            return negative ? q : q + 1;
        case AVMTimeRoundingMethod::RoundTowardNegativeInfinity:
            return negative ? q - 1 : q;
        case AVMTimeRoundingMethod::QuickTime:
        case AVMTimeRoundingMethod::RoundHalfAwayFromZero:
        default:
            if (absR * 2 >= denominator) return negative ? q - 1 : q + 1;
            return q;
    }
}

AVMTime numericFromWide(Wide value, AVMTimeScale timescale, bool rounded, std::int64_t epoch) {
    // The range is tested before the cast, which would otherwise drop the high bits. On overflow
    // the epoch and rounded mark passed in are not used.
    if (value > kMaxValue) return overflowTime(true);
    if (value < kMinValue) return overflowTime(false);
    AVMTime t{static_cast<std::int64_t>(value), timescale, AVMTimeFlags::Valid, epoch};
    if (rounded) t.flags |= AVMTimeFlags::HasBeenRounded;
    return t;
}

// Order of the kinds for comparison and arithmetic.
enum Kind { NegInf = 0, Numeric = 1, PosInf = 2, Indefinite = 3, Invalid = 4 };

// The order of tests matters: Indefinite wins over an infinity flag, and the timescale is looked
// at only when no special flag is set. Numeric therefore guarantees a timescale above 0, which the
// divisions in this file depend on.
Kind kindOf(const AVMTime& t) {
    if (!t.isValid()) return Invalid;
    if (t.flags & AVMTimeFlags::Indefinite) return Indefinite;
    if (t.flags & AVMTimeFlags::PositiveInfinity) return PosInf;
    if (t.flags & AVMTimeFlags::NegativeInfinity) return NegInf;
    if (t.timescale <= 0) return Invalid;
    return Numeric;
}

// The timescale two numeric times meet at.
AVMTimeScale commonTimescale(AVMTimeScale a, AVMTimeScale b) {
    if (a == b) return a;
    // 30 and 25 meet at 150, where both convert exactly. When the common multiple does not fit,
    // the larger scale is used and the other time may be rounded.
    const std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
    if (lcm <= std::numeric_limits<AVMTimeScale>::max()) return static_cast<AVMTimeScale>(lcm);
    return a > b ? a : b;
}

AVMTime addOrSubtract(const AVMTime& lhs, const AVMTime& rhs, bool subtract) {
    const Kind a = kindOf(lhs);
    Kind b = kindOf(rhs);
    if (a == Invalid || b == Invalid) return kAVMTimeInvalid;
    // Subtracting is adding the opposite, so infinity minus the same infinity reaches the
    // opposite-infinities test below and comes out invalid.
    if (subtract) {
        if (b == PosInf) b = NegInf;
        else if (b == NegInf) b = PosInf;
    }
    if (a == Indefinite || b == Indefinite) return kAVMTimeIndefinite;
    if ((a == PosInf && b == NegInf) || (a == NegInf && b == PosInf)) return kAVMTimeInvalid;
    if (a == PosInf || b == PosInf) return kAVMTimePositiveInfinity;
    if (a == NegInf || b == NegInf) return kAVMTimeNegativeInfinity;
    if (lhs.epoch != rhs.epoch) return kAVMTimeInvalid;

    const AVMTimeScale scale = commonTimescale(lhs.timescale, rhs.timescale);
    const AVMTime l = AVMTimeConvertScale(lhs, scale);
    const AVMTime r = AVMTimeConvertScale(rhs, scale);
    // Rescaling can itself overflow to an infinity. An overflowed left side is returned as it is;
    // an overflowed right side changes sign when subtracting.
    if (!l.isNumeric()) return l;
    if (!r.isNumeric()) return subtract ? (r.isPositiveInfinity() ? kAVMTimeNegativeInfinity
                                                                  : kAVMTimePositiveInfinity)
                                        : r;
    // 1/30 + 1/25 becomes 5/150 + 6/150 = 11/150. The sum itself is exact, so only rounding
    // already marked on l or r is passed on.
    const Wide sum = subtract ? Wide(l.value) - Wide(r.value) : Wide(l.value) + Wide(r.value);
    AVMTime out = numericFromWide(sum, scale, false, lhs.epoch);
    if (out.isNumeric() && (l.hasBeenRounded() || r.hasBeenRounded()))
        out.flags |= AVMTimeFlags::HasBeenRounded;
    return out;
}

}  // namespace

AVMTime AVMTimeMake(AVMTimeValue value, AVMTimeScale timescale) {
    if (timescale <= 0) return kAVMTimeInvalid;
    return AVMTime{value, timescale, AVMTimeFlags::Valid, 0};
}

AVMTime AVMTimeMakeWithSeconds(double seconds, AVMTimeScale preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return kAVMTimeInvalid;
    if (std::isinf(seconds)) return seconds > 0 ? kAVMTimePositiveInfinity : kAVMTimeNegativeInfinity;
    const long double scaled = static_cast<long double>(seconds) * preferredTimescale;
    const long double r = std::round(scaled);  // half away from zero
    // The limits, about 2^63 either way, must be tested before the cast: converting a floating
    // value that does not fit in 64 bits is undefined.
    if (r >= 9.2233720368547758e18L) return kAVMTimePositiveInfinity;
    if (r <= -9.2233720368547758e18L) return kAVMTimeNegativeInfinity;
    AVMTime t{static_cast<std::int64_t>(r), preferredTimescale, AVMTimeFlags::Valid, 0};
    // 0.5 s at timescale 25 is 12.5, stored as 13 and marked as rounded; at timescale 30 it is
    // exactly 15.
    if (r != scaled) t.flags |= AVMTimeFlags::HasBeenRounded;
    return t;
}

double AVMTimeGetSeconds(const AVMTime& time) {
    switch (kindOf(time)) {
        case Numeric:
            return static_cast<double>(static_cast<long double>(time.value) / time.timescale);
        case PosInf:
            return std::numeric_limits<double>::infinity();
        case NegInf:
            return -std::numeric_limits<double>::infinity();
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

AVMTime AVMTimeAdd(const AVMTime& lhs, const AVMTime& rhs) { return addOrSubtract(lhs, rhs, false); }
AVMTime AVMTimeSubtract(const AVMTime& lhs, const AVMTime& rhs) { return addOrSubtract(lhs, rhs, true); }

AVMTime AVMTimeMultiply(const AVMTime& time, std::int32_t multiplier) {
    return AVMTimeMultiplyByRatio(time, multiplier, 1);
}

AVMTime AVMTimeMultiplyByFloat64(const AVMTime& time, double multiplier) {
    const Kind k = kindOf(time);
    if (k == Invalid || std::isnan(multiplier)) return kAVMTimeInvalid;
    if (k == Indefinite) return kAVMTimeIndefinite;
    if (k == PosInf || k == NegInf) {
        if (multiplier == 0.0) return kAVMTimeInvalid;
        return ((k == PosInf) == (multiplier > 0)) ? kAVMTimePositiveInfinity : kAVMTimeNegativeInfinity;
    }
    // Only the value is scaled and the timescale stays: 10/30 times 0.25 is 2.5, so the result is
    // 3/30, marked as rounded.
    const long double product = static_cast<long double>(time.value) * multiplier;
    if (std::isinf(product) || product >= 9.2233720368547758e18L) return kAVMTimePositiveInfinity;
    if (product <= -9.2233720368547758e18L) return kAVMTimeNegativeInfinity;
    const long double r = std::round(product);
    AVMTime t{static_cast<std::int64_t>(r), time.timescale, AVMTimeFlags::Valid, time.epoch};
    if (r != product || time.hasBeenRounded()) t.flags |= AVMTimeFlags::HasBeenRounded;
    return t;
}

AVMTime AVMTimeMultiplyByRatio(const AVMTime& time, std::int32_t multiplier, std::int32_t divisor) {
    const Kind k = kindOf(time);
    if (k == Invalid || divisor == 0) return kAVMTimeInvalid;
    if (k == Indefinite) return kAVMTimeIndefinite;
    const bool ratioPositive = (multiplier > 0) == (divisor > 0);
    if (k == PosInf || k == NegInf) {
        if (multiplier == 0) return kAVMTimeInvalid;
        return ((k == PosInf) == ratioPositive) ? kAVMTimePositiveInfinity : kAVMTimeNegativeInfinity;
    }
    Wide numerator = Wide(time.value) * multiplier;
    Wide denominator = divisor;
    // divideRounded needs a denominator above 0, so the sign moves to the numerator. Both are
    // already wide, so negating the smallest 32-bit divisor does not overflow.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    bool rounded = false;
    const Wide q = divideRounded(numerator, denominator, AVMTimeRoundingMethod::RoundHalfAwayFromZero, rounded);
    AVMTime out = numericFromWide(q, time.timescale, rounded || time.hasBeenRounded(), time.epoch);
    return out;
}

AVMTime AVMTimeConvertScale(const AVMTime& time, AVMTimeScale newTimescale, AVMTimeRoundingMethod method) {
    const Kind k = kindOf(time);
    if (k == Invalid || newTimescale <= 0) return kAVMTimeInvalid;
    if (k != Numeric) return time;
    if (time.timescale == newTimescale) return time;
    // QuickTime rounds by direction. To a coarser scale it cuts off: 59/600 at 30 is 2.95 and
    // gives 2. To a finer scale it rounds to nearest: 2/3 at 4 is 2.67 and gives 3.
    if (method == AVMTimeRoundingMethod::QuickTime)
        method = newTimescale < time.timescale ? AVMTimeRoundingMethod::RoundTowardZero
                                               : AVMTimeRoundingMethod::RoundHalfAwayFromZero;
    bool rounded = false;
    const Wide q = divideRounded(Wide(time.value) * newTimescale, Wide(time.timescale), method, rounded);
    return numericFromWide(q, newTimescale, rounded || time.hasBeenRounded(), time.epoch);
}

AVMTime AVMTimeAbsoluteValue(const AVMTime& time) {
    const Kind k = kindOf(time);
    if (k == NegInf) return kAVMTimePositiveInfinity;
    if (k != Numeric) return time;
    if (time.value >= 0) return time;
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow.
    if (time.value == kMinValue) return kAVMTimePositiveInfinity;
    AVMTime out = time;
    out.value = -time.value;
    return out;
}

int AVMTimeCompare(const AVMTime& lhs, const AVMTime& rhs) {
    const Kind a = kindOf(lhs);
    const Kind b = kindOf(rhs);
    // Different kinds sort by their enum values, negative infinity first and Invalid last, so the
    // enum must keep its order. Two times of the same special kind count as equal, even two
    // invalid ones.
    if (a != b) return a < b ? -1 : 1;
    if (a != Numeric) return 0;
    // The epoch outranks the value: 0/1 in epoch 1 comes after 100/1 in epoch 0.
    if (lhs.epoch != rhs.epoch) return lhs.epoch < rhs.epoch ? -1 : 1;
    // Cross-multiplication is exact in 128 bits.
    const Wide l = Wide(lhs.value) * rhs.timescale;
    // 1/30 and 2/60 both give 60 and are equal; no rescaling takes place, so nothing is rounded.
    const Wide r = Wide(rhs.value) * lhs.timescale;
    if (l == r) return 0;
    return l < r ? -1 : 1;
}

AVMTime AVMTimeMinimum(const AVMTime& lhs, const AVMTime& rhs) {
    // Ties go to lhs. Since Invalid sorts last, it loses here to a valid time but wins in
    // AVMTimeMaximum.
    return AVMTimeCompare(lhs, rhs) <= 0 ? lhs : rhs;
}
AVMTime AVMTimeMaximum(const AVMTime& lhs, const AVMTime& rhs) {
    return AVMTimeCompare(lhs, rhs) >= 0 ? lhs : rhs;
}

AVMTime AVMMediaTimeRangeGetEnd(const AVMMediaTimeRange& range) {
    if (!range.isValid()) return kAVMTimeInvalid;
    return AVMTimeAdd(range.start, range.duration);
}

bool AVMMediaTimeRangeContainsTime(const AVMMediaTimeRange& range, const AVMTime& time) {
    if (!range.isValid() || !time.isNumeric()) return false;
    // The end is exclusive: start 0/30 with duration 30/30 holds 29/30 but not 30/30, and a zero
    // duration holds nothing.
    return AVMTimeCompare(range.start, time) <= 0 && AVMTimeCompare(time, AVMMediaTimeRangeGetEnd(range)) < 0;
}

}  // namespace outside::QuillonAVMediaFoundation

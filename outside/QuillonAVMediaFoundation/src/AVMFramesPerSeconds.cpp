/*
 * Compares and reduces frame-rate fractions in integers, and gives a rate as a double.
 */
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"

#include <numeric>

namespace outside::QuillonAVMediaFoundation {

namespace {
__extension__ typedef unsigned __int128 UWide;
}

// Two invalid values count as equal. Valid ones are cross-multiplied, so 30000 over 1001 equals
// 60000 over 2002 when realSeconds doubles too.
bool AVMFramesPerSecondsAreEqual(const AVMFramesPerSeconds& lhs, const AVMFramesPerSeconds& rhs) {
    const bool lv = AVMFramesPerSecondsIsValid(lhs);
    const bool rv = AVMFramesPerSecondsIsValid(rhs);
    if (!lv || !rv) return lv == rv;
    return UWide(lhs.frames) * rhs.realSeconds == UWide(rhs.frames) * lhs.realSeconds &&
           UWide(lhs.nominalSeconds) * rhs.frames == UWide(rhs.nominalSeconds) * lhs.frames;
}

double AVMFramesPerSecondsNumericRate(const AVMFramesPerSeconds& fps) {
    if (!AVMFramesPerSecondsIsValid(fps)) return 0.0;
    return static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds);
}

AVMRatio AVMRatioReduced(const AVMRatio& ratio) {
    // The gcd of two zeros is 0, which would divide by zero below.
    if (ratio.numerator == 0 && ratio.denominator == 0) return ratio;
    const std::uint64_t g = std::gcd(ratio.numerator, ratio.denominator);
    return AVMRatio{ratio.numerator / g, ratio.denominator / g};
}

}  // namespace outside::QuillonAVMediaFoundation

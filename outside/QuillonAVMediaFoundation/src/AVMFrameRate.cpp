/*
 * Translates frame rates between a packed code (a nominal whole number plus flag bits), a
 * frames-over-seconds fraction and a plain double. Rates coming in as a double or fraction pass
 * through classify, which picks a whole or NTSC match, and then codeFor, which packs it. Rates
 * read out of a code go through nominalFrameRate, whose 0 for an invalid code serves the other
 * methods as their failure test. NTSC is kept as a flag beside the whole number, so 29.97 is held
 * as 30 plus the flag.
 */
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

namespace outside::QuillonAVMediaFoundation {

namespace {

// 128-bit products let fractions with 64-bit terms be compared and rounded without overflow.
__extension__ typedef unsigned __int128 UWide;

// Whole and NTSC rates closer than this (relative) are taken as exact.
constexpr double kRateTolerance = 0.0005;

// The rate 29.97 becomes nominal 30 with ntsc set; 30 itself has the same nominal with ntsc clear.
struct Classified {
    std::uint64_t nominal = 0;
    bool ntsc = false;
};

// Takes the nearest whole rate and the nearest n / 1.001 rate and compares their relative
// distances. For 29.97 the whole 30 is about 0.001 away but 30 / 1.001 only about 0.000001, so
// NTSC wins; for 24 the whole match is exact. A rate near neither is rounded, so 12.5 gives 13.
std::optional<Classified> classify(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0) return std::nullopt;
    const double whole = std::round(rate);
    const double ntscWhole = std::round(rate * 1.001);
    // A candidate that rounds to 0 gets an infinite distance, so it cannot be chosen as the closer
    // match.
    const double wholeDev = whole >= 1.0 ? std::fabs(rate - whole) / rate : INFINITY;
    const double ntscDev = ntscWhole >= 1.0 ? std::fabs(rate - ntscWhole / 1.001) / rate : INFINITY;
    Classified c;
    if (ntscDev < wholeDev && ntscDev <= kRateTolerance) {
        c.nominal = static_cast<std::uint64_t>(ntscWhole);
        c.ntsc = true;
    } else if (whole >= 1.0) {
        c.nominal = static_cast<std::uint64_t>(whole);
    } else {
        c.nominal = 1;  // below one frame a second: the slowest code
    }
    // A larger number would spill into the flag bits that share the code with it.
    if (c.nominal > kAVMFrameRateValueMask) return std::nullopt;
    return c;
}

// Drop-frame is honoured only for NTSC multiples of 30, such as 29.97 and 59.94. A request for it
// at 23.976 yields the non-drop flag, and whole rates carry neither flag.
AVMVideoFrameRate codeFor(const Classified& c, bool dropFrame) {
    AVMVideoFrameRate bits = 0;
    if (c.ntsc) {
        bits |= kAVMFrameRateNTSCIndicator;
        bits |= (dropFrame && c.nominal % 30 == 0) ? kAVMFrameRateDropFrameIndicator
                                                   : kAVMFrameRateNonDropFrameIndicator;
    }
    return AVMFrameRateCodeMake(c.nominal, bits);
}

// Scaling by 1000 keeps NTSC exact in integers: nominal 30 becomes 30000 over 1001, and plain 30
// becomes 30000 over 1000.
AVMFramesPerSeconds thousandsForm(std::uint64_t nominal, bool ntsc) {
    return AVMFramesPerSecondsMakeWithRealAndNominal(nominal * 1000, 1000, ntsc ? 1001 : 1000);
}

}  // namespace

// Both parts are needed: the marker tells a code from a bare number, and a zero value would mean
// no rate.
bool AVMFrameRate::isValidFrameRate(AVMVideoFrameRate frameRate) {
    return (frameRate & kAVMFrameRateCodeMarker) != 0 && (frameRate & kAVMFrameRateValueMask) != 0;
}

std::uint64_t AVMFrameRate::nominalFrameRate(AVMVideoFrameRate frameRate) {
    return isValidFrameRate(frameRate) ? (frameRate & kAVMFrameRateValueMask) : 0;
}

bool AVMFrameRate::isNTSC(AVMVideoFrameRate frameRate) {
    return isValidFrameRate(frameRate) && (frameRate & kAVMFrameRateNTSCIndicator) != 0;
}

bool AVMFrameRate::isDropframe(AVMVideoFrameRate frameRate) {
    return isValidFrameRate(frameRate) && (frameRate & kAVMFrameRateDropFrameIndicator) != 0;
}

// Drop and non-drop exclude each other, so setting one clears the other. If the indicator holds
// both, drop-frame wins because it is tested first.
AVMVideoFrameRate AVMFrameRate::turnOnBitIndicator(AVMVideoFrameRate indicator, AVMVideoFrameRate frameRate) {
    AVMVideoFrameRate out = frameRate | indicator;
    if (indicator & kAVMFrameRateDropFrameIndicator) out &= ~kAVMFrameRateNonDropFrameIndicator;
    else if (indicator & kAVMFrameRateNonDropFrameIndicator) out &= ~kAVMFrameRateDropFrameIndicator;
    return out;
}

// Clearing the drop-frame bit does not set the non-drop one; use turnOnBitIndicator to switch
// between them.
AVMVideoFrameRate AVMFrameRate::turnOffBitIndicator(AVMVideoFrameRate indicator, AVMVideoFrameRate frameRate) {
    return frameRate & ~indicator;
}

bool AVMFrameRate::isPlaybackHalfStepByDefault(AVMVideoFrameRate frameRate) {
    return nominalFrameRate(frameRate) > 30;
}

// Halves the number and keeps the flags, so 59.94 drop-frame becomes 29.97 drop-frame. Odd rates
// round down: 25 gives 12.
AVMVideoFrameRate AVMFrameRate::halfStepVideoFrameRateForFrame(AVMVideoFrameRate frameRate) {
    const std::uint64_t n = nominalFrameRate(frameRate);
    // Halving 1 would give 0, which is not a valid code, so it is returned unchanged, as an
    // invalid code is.
    if (n < 2) return frameRate;
    return (frameRate & ~kAVMFrameRateValueMask) | (n / 2);
}

double AVMFrameRate::numericFrameRateForVideoFrameRate(AVMVideoFrameRate frameRate) {
    const std::uint64_t n = nominalFrameRate(frameRate);
    if (n == 0) return 0.0;
    return isNTSC(frameRate) ? static_cast<double>(n) * 1000.0 / 1001.0 : static_cast<double>(n);
}

AVMFramesPerSeconds AVMFrameRate::framesPerSecondsForFrameRate(AVMVideoFrameRate frameRate) {
    const std::uint64_t n = nominalFrameRate(frameRate);
    if (n == 0) return kInvalidFramesPerSeconds;
    return thousandsForm(n, isNTSC(frameRate));
}

AVMFramesPerSeconds AVMFrameRate::fpsForVideoFrameRate(AVMVideoFrameRate frameRate) {
    return framesPerSecondsForFrameRate(frameRate);
}

// Drops the 1001 divisor, so a 29.97 code gives 30000 over 1000, the rate its frames are counted
// at.
AVMFramesPerSeconds AVMFrameRate::nonNTSCFramesPerSecondsForFrameRate(AVMVideoFrameRate frameRate) {
    const std::uint64_t n = nominalFrameRate(frameRate);
    if (n == 0) return kInvalidFramesPerSeconds;
    return thousandsForm(n, false);
}

// NTSC rates are printed to three decimals and trimmed: nominal 30 prints "29.970", which becomes
// "29.97", with " DF" added for drop-frame.
std::string AVMFrameRate::textualDescriptionOfFrameRate(AVMVideoFrameRate frameRate) {
    if (!isValidFrameRate(frameRate)) return "unknown";
    char buffer[32];
    if (isNTSC(frameRate)) {
        std::snprintf(buffer, sizeof buffer, "%.3f", numericFrameRateForVideoFrameRate(frameRate));
        std::string text(buffer);
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        if (isDropframe(frameRate)) text += " DF";
        return text;
    }
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(nominalFrameRate(frameRate)));
    return buffer;
}

AVMVideoFrameRate AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(const AVMFramesPerSeconds& fps) {
    return videoFrameRateFromFramesPerSeconds(fps, false);
}

// Goes through the numeric value, so NTSC is recognised by closeness and not by a 1001 divisor:
// 2997 over 100 gives the same code as 30000 over 1001.
AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFramesPerSeconds(const AVMFramesPerSeconds& fps, bool dropFrame) {
    if (!AVMFramesPerSecondsIsValid(fps)) return kAVMFrameRateUnknown;
    return videoFrameRateFromFloatingPointRate(numericFrameRateForFPS(fps), dropFrame);
}

AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFloatingPointRate(double rate) {
    return videoFrameRateFromFloatingPointRate(rate, false);
}

AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFloatingPointRate(double rate, bool dropFrame) {
    const auto c = classify(rate);
    if (!c) return kAVMFrameRateUnknown;
    return codeFor(*c, dropFrame);
}

// The tolerance is in thousandths of a frame per second. For 2997 over 100 the nearest entry is
// 29.97003, a deviation of about 0.03, so a tolerance of 1 accepts it while 0 does not. On a tie
// the earlier table entry stays.
AVMVideoFrameRate AVMFrameRate::closestWellDefinedFrameRateForFrames(std::uint64_t frames, std::uint64_t perSeconds,
                                                                     std::int64_t deviationTolerance) {
    if (frames == 0 || perSeconds == 0 || deviationTolerance < 0) return kAVMFrameRateUnknown;
    static const std::array<AVMVideoFrameRate, 14> table = {
        kAVMFrameRate23_976, kAVMFrameRate24, kAVMFrameRate25, kAVMFrameRate29_97,
        kAVMFrameRate30, AVMFrameRateCodeMake(48, kAVMFrameRateNTSCIndicator | kAVMFrameRateNonDropFrameIndicator),
        AVMFrameRateCodeMake(48), kAVMFrameRate50, kAVMFrameRate59_94, kAVMFrameRate60,
        AVMFrameRateCodeMake(96), AVMFrameRateCodeMake(100),
        AVMFrameRateCodeMake(120, kAVMFrameRateNTSCIndicator | kAVMFrameRateNonDropFrameIndicator),
        AVMFrameRateCodeMake(120)};
    const double rate = static_cast<double>(frames) / static_cast<double>(perSeconds);
    AVMVideoFrameRate best = kAVMFrameRateUnknown;
    double bestDeviation = INFINITY;
    for (AVMVideoFrameRate code : table) {
        const double d = std::fabs(rate - numericFrameRateForVideoFrameRate(code));
        if (d < bestDeviation) {
            bestDeviation = d;
            best = code;
        }
    }
    if (bestDeviation * 1000.0 > static_cast<double>(deviationTolerance)) return kAVMFrameRateUnknown;
    return best;
}

// Keeps three decimals for rates that are not NTSC, so 12.5 becomes 12500 over 1000, where a frame
// rate code would round it to 13.
AVMFramesPerSeconds AVMFrameRate::fpsForFloatingPointFrameRate(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0) return kInvalidFramesPerSeconds;
    const auto c = classify(rate);
    if (c && c->ntsc) return thousandsForm(c->nominal, true);
    const double thousands = std::round(rate * 1000.0);
    // Rates below 0.0005 round to no frames at all, and the upper bound keeps the cast below 2^64.
    if (thousands < 1.0 || thousands > 1.8e19) return kInvalidFramesPerSeconds;
    return AVMFramesPerSecondsMake(static_cast<std::uint64_t>(thousands), 1000);
}

double AVMFrameRate::numericFrameRateForFPS(const AVMFramesPerSeconds& fps) {
    if (!AVMFramesPerSecondsIsValid(fps)) return 0.0;
    return static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds);
}

AVMFramesPerSeconds AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(const AVMFramesPerSeconds& fps) {
    if (!AVMFramesPerSecondsIsValid(fps)) return fps;
    // Exactly n x 1000 / 1001 frames a second keeps its NTSC form.
    const double rate = numericFrameRateForFPS(fps);
    const double n = std::round(rate * 1.001);
    // The cap on n keeps the product of n, 1000 and a 64-bit nominalSeconds within 128 bits.
    if (n >= 1.0 && n <= 1e15) {
        const auto whole = static_cast<std::uint64_t>(n);
        // Cross-multiplied, so the test is exact. 60000 over 2002 passes with n = 30 and becomes
        // 30000 over 1001; 2997 over 100 fails and becomes 29970 over 1000.
        if (UWide(fps.frames) * 1001 == UWide(whole) * 1000 * fps.nominalSeconds)
            return thousandsForm(whole, true);
    }
    // Doubling both terms and adding one divisor rounds to the nearest integer, halves upward.
    const UWide scaled = (UWide(fps.frames) * 1000 * 2 + fps.nominalSeconds) / (UWide(fps.nominalSeconds) * 2);
    if (scaled > UWide(UINT64_MAX - 1)) return kInvalidFramesPerSeconds;
    return AVMFramesPerSecondsMake(static_cast<std::uint64_t>(scaled), 1000);
}

// Gives the length of one frame in universal timescale units, nominalSeconds x timescale / frames,
// rounded to nearest. A length that does not fit a signed 64-bit value is returned as invalid.
AVMTime AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(const AVMFramesPerSeconds& fps) {
    if (!AVMFramesPerSecondsIsValid(fps)) return kAVMTimeInvalid;
    const UWide units = (UWide(fps.nominalSeconds) * kAVMUniversalTimescale * 2 + fps.frames) / (UWide(fps.frames) * 2);
    if (units > UWide(INT64_MAX)) return kAVMTimeInvalid;
    return AVMTimeMake(static_cast<AVMTimeValue>(units), kAVMUniversalTimescale);
}

AVMFramesPerSeconds AVMFramesPerSecondsMakeWithFrameRate(AVMVideoFrameRate frameRate) {
    return AVMFrameRate::framesPerSecondsForFrameRate(frameRate);
}

}  // namespace outside::QuillonAVMediaFoundation

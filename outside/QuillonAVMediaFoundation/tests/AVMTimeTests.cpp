// Time arithmetic, time ranges and frames-per-seconds records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

using namespace outside::QuillonAVMediaFoundation;

namespace {

// Checks value and timescale apart, so 2/4 fails where 1/2 is expected even though AVMTimeCompare
// calls them equal. ASSERT_TRUE returns from this helper alone, so after a time that isn't numeric
// the calling test still runs its next checks.
void expectNumeric(const AVMTime& t, std::int64_t value, std::int32_t timescale) {
    ASSERT_TRUE(t.isNumeric());
    EXPECT_EQ(t.value, value);
    EXPECT_EQ(t.timescale, timescale);
}

}  // namespace

TEST(AVMTime, ScaleConversionRoundsHalfAwayFromZero) {
    struct Row {
        std::int64_t value;
        std::int32_t scale;
        std::int32_t newScale;
        std::int64_t expected;
        // Expected only where the division leaves a remainder: 1001 * 600000 / 24000 is exactly
        // 25025, so that row expects no rounding flag.
        bool rounded;
    };
    const Row rows[] = {
        {1, 4, 2, 1, true},       // 0.5 -> 1
        {-1, 4, 2, -1, true},     // -0.5 -> -1
        {3, 4, 2, 2, true},       // 1.5 -> 2
        {-3, 4, 2, -2, true},     // -1.5 -> -2
        {1, 3, 2, 1, true},       // 0.667 -> 1
        {1, 5, 2, 0, true},       // 0.4 -> 0
        {-1, 5, 2, 0, true},      // -0.4 -> 0
        {1001, 24000, 600000, 25025, false},
        {7, 1, 1000, 7000, false},
        {INT64_MAX / 2, 1, 4, 0, false},  // overflows: +infinity below
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << "/" << r.scale << " -> " << r.newScale);
        const AVMTime t = AVMTimeConvertScale(AVMTimeMake(r.value, r.scale), r.newScale);
        // The overflow row is recognised by its value. It has no numeric result, so its expected
        // and rounded columns go unread and the loop moves on before expectNumeric.
        if (r.value == INT64_MAX / 2) {
            EXPECT_TRUE(t.isPositiveInfinity());
            continue;
        }
        expectNumeric(t, r.expected, r.newScale);
        EXPECT_EQ(t.hasBeenRounded(), r.rounded);
    }
    // A new timescale of zero gives a time with no flags set at all, while an infinite time passes
    // through conversion unchanged.
    EXPECT_TRUE(AVMTimeConvertScale(AVMTimeMake(5, 1), 0).flags == 0);
    EXPECT_TRUE(AVMTimeConvertScale(kAVMTimePositiveInfinity, 10).isPositiveInfinity());
    // Both times land on a half, 5 * 3 / 10 = 1.5 and its negative. Truncation gives 1 where the
    // default method would give 2, and rounding toward negative infinity gives -2.
    expectNumeric(AVMTimeConvertScale(AVMTimeMake(5, 10), 3, AVMTimeRoundingMethod::RoundTowardZero), 1, 3);
    expectNumeric(AVMTimeConvertScale(AVMTimeMake(-5, 10), 3, AVMTimeRoundingMethod::RoundTowardNegativeInfinity),
                  -2, 3);
}

TEST(AVMTime, ArithmeticTable) {
    const AVMTime half = AVMTimeMake(1, 2);
    const AVMTime third = AVMTimeMake(1, 3);
    const AVMTime inf = kAVMTimePositiveInfinity;
    const AVMTime ninf = kAVMTimeNegativeInfinity;
    const AVMTime bad = kAVMTimeInvalid;
    const AVMTime indef = kAVMTimeIndefinite;

    // Unlike timescales meet at their least common multiple: 3/6 + 2/6 = 5/6, and 3/6 - 2/6 = 1/6.
    // Equal timescales are kept as they are, so the third sum stays 2002/30000 and isn't reduced
    // to 1001/15000.
    expectNumeric(AVMTimeAdd(half, third), 5, 6);
    expectNumeric(AVMTimeSubtract(half, third), 1, 6);
    expectNumeric(AVMTimeAdd(AVMTimeMake(1001, 30000), AVMTimeMake(1001, 30000)), 2002, 30000);

    struct Row {
        AVMTime a, b;
        bool subtract;
        AVMTime expected;
    };
    // An invalid operand makes the result invalid, and an indefinite one wins over both numbers
    // and infinity. Infinities that cancel, as in inf + ninf or inf - inf, have no answer and
    // become invalid. In the last two rows the 64-bit sum overflows and saturates to the infinity
    // on the side it ran past.
    const Row rows[] = {
        {inf, half, false, inf},  {half, inf, true, ninf},  {inf, ninf, false, bad},
        {inf, inf, true, bad},    {ninf, inf, true, ninf},  {bad, half, false, bad},
        {half, bad, true, bad},   {indef, half, false, indef}, {indef, inf, false, indef},
        {AVMTimeMake(INT64_MAX, 1), AVMTimeMake(1, 1), false, inf},
        {AVMTimeMake(INT64_MIN, 1), AVMTimeMake(1, 1), true, ninf},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const AVMTime got = rows[i].subtract ? AVMTimeSubtract(rows[i].a, rows[i].b) : AVMTimeAdd(rows[i].a, rows[i].b);
        // Just the kind of time is compared here. The rounding flag is masked out of the result,
        // so a row passes whether or not the arithmetic set it.
        EXPECT_EQ(got.flags & ~AVMTimeFlags::HasBeenRounded, rows[i].expected.flags);
    }

    // Timescales whose least common multiple overflows meet at the larger one, rounded.
    const AVMTime big = AVMTimeAdd(AVMTimeMake(1, 2147483647), AVMTimeMake(1, 2147483646));
    ASSERT_TRUE(big.isNumeric());
    EXPECT_EQ(big.timescale, 2147483647);
    // At the larger timescale 1/2147483646 is a hair over one unit and rounds to 1, so the sum is
    // 1 + 1.
    EXPECT_EQ(big.value, 2);

    // The ratio is applied to the value and the timescale stays: 3 * 1/2 = 1.5 rounds away from
    // zero to 2, and 10 * 1001/1000 = 10.01 falls back to 10. Two negative terms cancel, a zero
    // divisor is invalid, and infinity follows the sign of the ratio but turns invalid when
    // multiplied by zero.
    expectNumeric(AVMTimeMultiplyByRatio(AVMTimeMake(3, 1), 1, 2), 2, 1);
    expectNumeric(AVMTimeMultiplyByRatio(AVMTimeMake(-3, 1), 1, 2), -2, 1);
    expectNumeric(AVMTimeMultiplyByRatio(AVMTimeMake(10, 30), 1001, 1000), 10, 30);
    expectNumeric(AVMTimeMultiplyByRatio(AVMTimeMake(3, 1), -1, -2), 2, 1);
    EXPECT_FALSE(AVMTimeMultiplyByRatio(AVMTimeMake(3, 1), 1, 0).isValid());
    EXPECT_TRUE(AVMTimeMultiplyByRatio(inf, -1, 2).isNegativeInfinity());
    EXPECT_FALSE(AVMTimeMultiplyByRatio(inf, 0, 2).isValid());
    expectNumeric(AVMTimeMultiply(AVMTimeMake(1001, 24000), 24), 24024, 24000);

    // At timescale 1 there is no room for the half second, so 2.5 goes to 3 and -2.5 to -3.
    expectNumeric(AVMTimeMakeWithSeconds(2.5, 1), 3, 1);
    expectNumeric(AVMTimeMakeWithSeconds(-2.5, 1), -3, 1);
    EXPECT_FALSE(AVMTimeMakeWithSeconds(NAN, 600).isValid());
    EXPECT_TRUE(AVMTimeMakeWithSeconds(INFINITY, 600).isPositiveInfinity());
    EXPECT_DOUBLE_EQ(AVMTimeGetSeconds(AVMTimeMake(1001, 1000)), 1.001);
    EXPECT_TRUE(std::isnan(AVMTimeGetSeconds(bad)));
    EXPECT_TRUE(std::isinf(AVMTimeGetSeconds(ninf)));
    // A timescale has to be positive; zero and negative ones both give an invalid time.
    EXPECT_FALSE(AVMTimeMake(1, 0).isValid());
    EXPECT_FALSE(AVMTimeMake(1, -5).isValid());
}

TEST(AVMTime, CompareOrdersEveryKind) {
    // Ascending, with equal neighbours marked.
    const AVMTime ordered[] = {kAVMTimeNegativeInfinity, AVMTimeMake(-5, 1), AVMTimeMake(1, 3),
                               AVMTimeMake(1, 2),        AVMTimeMake(INT64_MAX, 1), kAVMTimePositiveInfinity,
                               kAVMTimeIndefinite,       kAVMTimeInvalid};
    // Every pair is compared both ways round, so the test also proves that swapping the operands
    // flips the sign and that each kind equals itself, the invalid time included.
    for (std::size_t i = 0; i < std::size(ordered); ++i)
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            EXPECT_EQ(AVMTimeCompare(ordered[i], ordered[j]), i < j ? -1 : (i == j ? 0 : 1));
        }
    EXPECT_EQ(AVMTimeCompare(AVMTimeMake(1, 2), AVMTimeMake(2, 4)), 0);
    // Cross-multiplying these values goes past 64 bits, so a comparison done in plain 64-bit
    // products would get the order wrong.
    EXPECT_EQ(AVMTimeCompare(AVMTimeMake(INT64_MAX, 3), AVMTimeMake(INT64_MAX, 2)), -1);
    // Invalid sorts after everything else, which is why the numeric time is the minimum.
    EXPECT_TRUE(AVMTimeMinimum(AVMTimeMake(1, 2), kAVMTimeInvalid) == AVMTimeMake(1, 2));
    EXPECT_TRUE(AVMTimeAbsoluteValue(AVMTimeMake(-3, 2)) == AVMTimeMake(3, 2));
    EXPECT_TRUE(AVMTimeAbsoluteValue(kAVMTimeNegativeInfinity).isPositiveInfinity());

    // The range is half-open: with start 10 and duration 5 it holds 10 but not its end, 15. Ranges
    // laid end to end therefore never share a time.
    const AVMMediaTimeRange r = AVMMediaTimeRangeMake(AVMTimeMake(10, 1), AVMTimeMake(5, 1));
    EXPECT_TRUE(AVMMediaTimeRangeGetEnd(r) == AVMTimeMake(15, 1));
    EXPECT_TRUE(AVMMediaTimeRangeContainsTime(r, AVMTimeMake(10, 1)));
    EXPECT_FALSE(AVMMediaTimeRangeContainsTime(r, AVMTimeMake(15, 1)));
    EXPECT_FALSE(kAVMMediaTimeRangeInvalid.isValid());
    EXPECT_FALSE(AVMMediaTimeRangeMake(AVMTimeMake(0, 1), AVMTimeMake(-1, 1)).isValid());
}

TEST(AVMTimeRange, TimeBasesAndSeconds) {
    const AVMSecondsPerClockTicks ntsc = AVMTimeBaseMake(1001, 24000);
    EXPECT_TRUE(AVMTimeBaseIsValid(ntsc));
    EXPECT_FALSE(AVMTimeBaseIsValid(AVMTimeBaseMake(0, 0)));
    EXPECT_FALSE(AVMTimeRangeIsValid(AVMTimeRangeMake(0, 0, AVMTimeBaseMake(0, 0))));

    // Seconds are ticks times the base: 24000 * 1001/24000 = 1001, and a start of 24 ticks is 24 *
    // 1001/24000 = 1.001.
    EXPECT_DOUBLE_EQ(AVMTimeRangeSecondsRepresented(AVMTimeRangeMake(0, 24000, ntsc)), 1001.0);
    EXPECT_DOUBLE_EQ(AVMTimeRangeStartSeconds(AVMTimeRangeMake(24, 1, ntsc)), 1.001);
    // A 0/0 base yields 0.0 seconds instead of the NaN that dividing would give.
    EXPECT_EQ(AVMTimeRangeSecondsRepresented(AVMTimeRangeMake(0, 5, AVMTimeBaseMake(0, 0))), 0.0);

    // One frame of 23.976 lasts one unit of its own base and 50 ticks of the universal one.
    const AVMFramesPerSeconds fps2398 = AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001);
    EXPECT_EQ(AVMTimeBasesPerFrame(0, ntsc, fps2398), AVMTimeRatioMake(1, 1));
    // A frame at 25 per second lasts 48 ticks, so the universal base ticks 1200 times a second.
    EXPECT_EQ(AVMTimeBasesPerFrame(0, kAVMUniversalTimeBase, AVMFramesPerSecondsMake(25, 1)), AVMTimeRatioMake(48, 1));
    // The answer stays an exact ratio: 1001/24000 * 1200 = 1001/20, or 50.05 ticks. Cutting it to
    // whole ticks would drift over a long run of frames.
    EXPECT_EQ(AVMTimeBasesPerFrame(0, kAVMUniversalTimeBase, fps2398), AVMTimeRatioMake(1001, 20));
    EXPECT_EQ(AVMTimeBasesPerFrame(0, ntsc, kInvalidFramesPerSeconds), AVMTimeRatioMake(0, 0));

    // Dividing by the base gives whole counts here: 1.001 / (1001/24000) = 24 and 2.002 gives 48.
    // A NaN duration becomes zero ticks.
    const AVMTimeRange fromSeconds = AVMTimeRangeMakeFromSeconds(1.001, 2.002, ntsc);
    EXPECT_EQ(fromSeconds.start, 24u);
    EXPECT_EQ(fromSeconds.duration, 48u);
    EXPECT_EQ(AVMTimeRangeMakeFromSeconds(-1.0, NAN, ntsc).duration, 0u);

    // Start and duration have different timescales but must share one base. 1/30000 fits both, so
    // 3/10 becomes 9000 ticks while the start keeps its 1001.
    const AVMMediaTimeRange media = AVMMediaTimeRangeMake(AVMTimeMake(1001, 30000), AVMTimeMake(3, 10));
    const AVMTimeRange counted = AVMTimeRangeMakeFromCMTimeRange(media);
    EXPECT_EQ(counted.timeBase, AVMTimeBaseMake(1, 30000));
    EXPECT_EQ(counted.start, 1001u);
    EXPECT_EQ(counted.duration, 9000u);
    const AVMMediaTimeRange back = AVMMediaTimeRangeFromTimeRange(counted);
    EXPECT_TRUE(back.start == media.start);
    // 9000 ticks of 1/30000 second are the same length as 3/10, so the round trip loses nothing.
    EXPECT_TRUE(back.duration == media.duration);
    EXPECT_FALSE(AVMTimeRangeIsValid(AVMTimeRangeMakeFromCMTimeRange(kAVMMediaTimeRangeInvalid)));
    // A time has a timescale but no numerator for it, so the base's 1001 is multiplied into the
    // value: 2 * 1001 = 2002 over 24000.
    const AVMMediaTimeRange ntscBack = AVMMediaTimeRangeFromTimeRange(AVMTimeRangeMake(2, 1, ntsc));
    EXPECT_TRUE(ntscBack.start == AVMTimeMake(2002, 24000));
}

TEST(AVMFramesPerSeconds, ValidityEqualityAndRatios) {
    EXPECT_FALSE(AVMFramesPerSecondsIsValid(kInvalidFramesPerSeconds));
    EXPECT_FALSE(AVMFramesPerSecondsIsValid(AVMFramesPerSeconds{}));
    EXPECT_FALSE(AVMFramesPerSecondsIsValid(AVMFramesPerSecondsMake(0, 1)));
    EXPECT_TRUE(AVMFramesPerSecondsIsValid(AVMFramesPerSecondsMake(25, 1)));
    // Equality goes by the rate, not by the fields: 24/1 matches 24000/1000. The next check keeps
    // 24000/1001 apart from it, though the two differ by only about 0.1 percent.
    EXPECT_TRUE(AVMFramesPerSecondsAreEqual(AVMFramesPerSecondsMake(24, 1), AVMFramesPerSecondsMake(24000, 1000)));
    EXPECT_FALSE(AVMFramesPerSecondsAreEqual(AVMFramesPerSecondsMake(24000, 1001),
                                             AVMFramesPerSecondsMake(24000, 1000)));
    // Two invalid records count as equal, so equality alone doesn't show that a rate is usable.
    EXPECT_TRUE(AVMFramesPerSecondsAreEqual(kInvalidFramesPerSeconds, AVMFramesPerSeconds{}));
    EXPECT_DOUBLE_EQ(AVMFramesPerSecondsNumericRate(AVMFramesPerSecondsMake(30000, 1001)), 30000.0 / 1001.0);
    // Both terms are divided by their greatest common divisor, 12 here. For 7/0 the divisor is 7,
    // which leaves 1/0; for 0/0 it is zero, so that ratio must come back without a division.
    EXPECT_EQ(AVMRatioReduced(AVMTimeRatioMake(60, 24)), AVMTimeRatioMake(5, 2));
    EXPECT_EQ(AVMRatioReduced(AVMTimeRatioMake(0, 0)), AVMTimeRatioMake(0, 0));
    EXPECT_EQ(AVMRatioReduced(AVMTimeRatioMake(7, 0)), AVMTimeRatioMake(1, 0));
    EXPECT_TRUE(AVMFrameDimensionsAreValid(AVMSizeMake(1920, 1080)));
    EXPECT_FALSE(AVMFrameDimensionsAreValid(kInvalidFrameDimensions));
    EXPECT_FALSE(AVMFrameDimensionsAreValid(AVMSizeMake(NAN, 1080)));
}

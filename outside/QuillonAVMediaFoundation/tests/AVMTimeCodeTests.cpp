// Frame-rate codes and BCD timecode, checked against FFmpeg's own timecode code.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

using namespace outside::QuillonAVMediaFoundation;

namespace {

// Checks frame-rate codes and packed timecodes against fixed tables and against FFmpeg as an
// independent reference. Each row of the rate table gives one rate in all its forms, and the tests
// convert between those forms in both directions. The timecode tests go from text to BCD to frame
// number and back, with drop-frame labels and the wrap at midnight as the hard cases. The
// remaining tests cover text parsing, reversed camera packs, CVSMPTETime records and a manager
// that counts from a start timecode.
struct RateRow {
    const char* name;
    double rate;
    bool dropFrame;
    AVMVideoFrameRate code;
    // The rate is the first number over the last: 24000 over 1001 is 23.976, while 24000 over 1000
    // is 24. The middle number is 1000 in every row.
    AVMFramesPerSeconds record;
    AVRational ffRate;
    const char* text;
};

// The low byte of each code is the rounded rate: 0x18 is 24, 0x1E is 30 and 0x3C is 60. Some codes
// are written in decimal: 262168 is 0x40018, 262174 is 0x4001E and 282654 is 0x4501E.
const RateRow kRates[] = {
    {"23.976", 23.976, false, 0x45018, {24000, 1000, 1001}, {24000, 1001}, "23.976"},
    {"24", 24.0, false, 262168, {24000, 1000, 1000}, {24, 1}, "24"},
    {"25", 25.0, false, 0x40019, {25000, 1000, 1000}, {25, 1}, "25"},
    {"29.97 DF", 29.97, true, 0x4301E, {30000, 1000, 1001}, {30000, 1001}, "29.97 DF"},
    {"29.97", 29.97, false, 282654, {30000, 1000, 1001}, {30000, 1001}, "29.97"},
    {"30", 30.0, false, 262174, {30000, 1000, 1000}, {30, 1}, "30"},
    {"50", 50.0, false, 0x40032, {50000, 1000, 1000}, {50, 1}, "50"},
    {"59.94 DF", 59.94, true, 0x4303C, {60000, 1000, 1001}, {60000, 1001}, "59.94 DF"},
    {"60", 60.0, false, 0x4003C, {60000, 1000, 1000}, {60, 1}, "60"},
};

// Formats one frame number with FFmpeg, counting from a start of 0. The returned pointer refers to
// the local buffer, so the text is copied into a string before the buffer goes away.
std::string ffmpegText(const RateRow& row, int frame) {
    AVTimecode tc;
    EXPECT_EQ(av_timecode_init(&tc, row.ffRate, row.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
    char buffer[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&tc, buffer, frame);
}

}  // namespace

// Runs every conversion on every row, so a new rate needs only a new row with all its forms.
TEST(AVMFrameRate, CodeTable) {
    for (const RateRow& row : kRates) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(row.rate, row.dropFrame), row.code);
        EXPECT_EQ(AVMFrameRate::framesPerSecondsForFrameRate(row.code), row.record);
        EXPECT_EQ(AVMFramesPerSecondsMakeWithFrameRate(row.code), row.record);
        EXPECT_EQ(AVMFrameRate::isDropframe(row.code), row.dropFrame);
        EXPECT_EQ(AVMFrameRate::textualDescriptionOfFrameRate(row.code), row.text);
        // Compared with the exact fraction, hence the tight tolerance; the rounded 29.97 would
        // miss 30000/1001 by about 0.00003.
        EXPECT_NEAR(AVMFrameRate::numericFrameRateForVideoFrameRate(row.code),
                    static_cast<double>(row.ffRate.num) / row.ffRate.den, 1e-12);
        // Every record form of the rate gives the same code.
        const AVMVideoFrameRate progressive = row.dropFrame ? AVMFrameRate::turnOnBitIndicator(
                                                                  kAVMFrameRateNonDropFrameIndicator, row.code)
                                                            : row.code;
        // A frames-per-seconds record cannot say whether labels are dropped, so the plain
        // conversion gives the non-drop code. Both 29.97 rows share one record, and both must give
        // 0x4501E here.
        EXPECT_EQ(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(row.record), progressive);
        // The same rate in FFmpeg's form, such as 24/1 in place of 24000/1000, must lead to the
        // same code.
        EXPECT_EQ(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
                      AVMFramesPerSecondsMake(static_cast<std::uint64_t>(row.ffRate.num),
                                              static_cast<std::uint64_t>(row.ffRate.den))),
                  progressive);
        EXPECT_EQ(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
                      AVMFrameRate::fpsForFloatingPointFrameRate(row.rate)),
                  progressive);
        // Passing the drop flag separately supplies what the record lacks and brings back the
        // row's own code.
        EXPECT_EQ(AVMFrameRate::videoFrameRateFromFramesPerSeconds(row.record, row.dropFrame), row.code);
        // With an unlimited tolerance the nearest known rate is always taken, and for an exact
        // record that is the rate itself.
        EXPECT_EQ(AVMFrameRate::closestWellDefinedFrameRateForFrames(row.record.frames, row.record.nominalSeconds,
                                                                     INT64_MAX),
                  progressive);
        // The looser tolerance is needed because the row's rate is rounded: 23.976 stands for
        // 23.976024.
        EXPECT_NEAR(AVMFrameRate::numericFrameRateForFPS(row.record), row.rate, 0.001);
    }
}

TEST(AVMFrameRate, IndicatorsHalfStepAndRecords) {
    EXPECT_EQ(kAVMDefaultVideoFrameRate, 282654u);
    // The drop and non-drop marks exclude each other: turning drop on takes 0x4501E to 0x4301E,
    // which sets 0x2000 and clears 0x4000.
    EXPECT_EQ(AVMFrameRate::turnOnBitIndicator(kAVMFrameRateDropFrameIndicator, 282654), 0x4301Eu);
    // Turning drop off clears only 0x2000 and does not put the non-drop mark back, so the result
    // differs from the 29.97 code.
    EXPECT_EQ(AVMFrameRate::turnOffBitIndicator(kAVMFrameRateDropFrameIndicator, 0x4301E), 0x4101Eu);
    EXPECT_EQ(AVMFrameRate::turnOnBitIndicator(0x3000, kAVMFrameRate30), 0x4301Eu);
    EXPECT_TRUE(AVMFrameRate::isNTSC(282654));
    EXPECT_FALSE(AVMFrameRate::isNTSC(0));
    EXPECT_FALSE(AVMFrameRate::isValidFrameRate(30));  // a bare number is not a code

    EXPECT_FALSE(AVMFrameRate::isPlaybackHalfStepByDefault(kAVMFrameRate30));
    EXPECT_TRUE(AVMFrameRate::isPlaybackHalfStepByDefault(kAVMFrameRate50));
    EXPECT_EQ(AVMFrameRate::halfStepVideoFrameRateForFrame(kAVMFrameRate50), kAVMFrameRate25);
    // Halving keeps the drop-frame mark, so 59.94 DF becomes 29.97 DF and not plain 29.97.
    EXPECT_EQ(AVMFrameRate::halfStepVideoFrameRateForFrame(kAVMFrameRate59_94DF), kAVMFrameRate29_97DF);
    EXPECT_EQ(AVMFrameRate::halfStepVideoFrameRateForFrame(kAVMFrameRate60), kAVMFrameRate30);

    // The 1001 is replaced by 1000, which turns 29.97 into its whole-number rate of 30.
    EXPECT_EQ(AVMFrameRate::nonNTSCFramesPerSecondsForFrameRate(kAVMFrameRate29_97),
              AVMFramesPerSecondsMake(30000, 1000));
    EXPECT_EQ(AVMFrameRate::framesPerSecondsForFrameRate(0), kInvalidFramesPerSeconds);
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(0.0), kAVMFrameRateUnknown);
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(NAN), kAVMFrameRateUnknown);
    EXPECT_EQ(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(kInvalidFramesPerSeconds),
              kAVMFrameRateUnknown);
    // Drop frame exists only at NTSC multiples of 30.
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(23.976, true), kAVMFrameRate23_976);
    // Asking for drop frame at a rate that has none is not an error; the flag is ignored and the
    // ordinary code comes back.
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(25.0, true), kAVMFrameRate25);

    // 24.5 matches no known rate exactly, and a tolerance of 0 allows no neighbour.
    EXPECT_EQ(AVMFrameRate::closestWellDefinedFrameRateForFrames(24500, 1000, 0), kAVMFrameRateUnknown);
    // 24010 is 10 away from 24000 over the same 1000, which is inside the tolerance of 20.
    EXPECT_EQ(AVMFrameRate::closestWellDefinedFrameRateForFrames(24010, 1000, 20), kAVMFrameRate24);
    // No tolerance, however large, lets a rate of zero frames match.
    EXPECT_EQ(AVMFrameRate::closestWellDefinedFrameRateForFrames(0, 1000, INT64_MAX), kAVMFrameRateUnknown);

    // A rate without a code of its own still gets a record, in thousandths: 12.5 becomes 12500
    // over 1000.
    EXPECT_EQ(AVMFrameRate::fpsForFloatingPointFrameRate(12.5), AVMFramesPerSecondsMake(12500, 1000));
    EXPECT_EQ(AVMFrameRate::fpsForFloatingPointFrameRate(-1), kInvalidFramesPerSeconds);
    // The 1001 is kept as the nominal part beside a real part of 1000, so scaling does not round
    // the rate.
    EXPECT_EQ(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(AVMFramesPerSecondsMake(30000, 1001)),
              AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001));
    EXPECT_EQ(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(AVMFramesPerSecondsMake(25, 1)),
              AVMFramesPerSecondsMake(25000, 1000));
    // Already expressed over 1000, so it passes through unchanged and is not snapped to
    // 24000/1001.
    EXPECT_EQ(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(AVMFramesPerSecondsMake(23976, 1000)),
              AVMFramesPerSecondsMake(23976, 1000));
    EXPECT_EQ(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(kInvalidFramesPerSeconds),
              kInvalidFramesPerSeconds);
    const AVMTime frame = AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(AVMFramesPerSecondsMake(24000, 1001));
    // One frame lasts 1001/24000 of a second; 25025 is 25 times 1001, so the matching timescale is
    // 25 times 24000, or 600000.
    EXPECT_EQ(frame.value, 25025);
    EXPECT_EQ(frame.timescale, kAVMUniversalTimescale);
    // The global tick rate and its code agree, and time every common rate exactly.
    EXPECT_EQ(AVMFrameRate::fpsForVideoFrameRate(kAVMFrameRateGlobal), kAVMFpsGlobal);
    EXPECT_EQ(AVMFramesPerSecondsNumericRate(AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001)),
              24000.0 / 1001.0);
    // Divisibility without remainder is what lets one global tick count hold frames of each listed
    // rate without rounding.
    for (const RateRow& row : kRates)
        EXPECT_EQ(kAVMFpsGlobal.frames % row.record.frames, 0u) << row.name;
}

// Takes each row through text, BCD and frame number, then steps one frame back and forward across
// the same label.
TEST(AVMTimeCode, TextBCDAndFrameNumberTable) {
    struct Row {
        AVMVideoFrameRate rate;
        const char* text;
        std::uint64_t frame;
    };
    // At 29.97 DF two labels are skipped each minute except every tenth, so ten minutes hold 18000
    // - 18 = 17982 frames. At 59.94 DF four are skipped, giving 36000 - 36 = 35964.
    const Row rows[] = {
        {kAVMFrameRate24, "01:00:00:00", 86400},         {kAVMFrameRate24, "23:59:59:23", 2073599},
        {kAVMFrameRate23_976, "01:00:00:00", 86400},     {kAVMFrameRate25, "00:00:00:24", 24},
        {kAVMFrameRate25, "01:00:00:00", 90000},         {kAVMFrameRate29_97DF, "00:00:59;29", 1799},
        {kAVMFrameRate29_97DF, "00:01:00;02", 1800},     {kAVMFrameRate29_97DF, "00:10:00;00", 17982},
        {kAVMFrameRate29_97DF, "01:00:00;00", 107892},   {kAVMFrameRate29_97DF, "23:59:59;29", 2589407},
        {kAVMFrameRate29_97, "01:00:00:00", 108000},     {kAVMFrameRate30, "01:00:00:00", 108000},
        {kAVMFrameRate50, "01:00:00:00", 180000},        {kAVMFrameRate59_94DF, "00:01:00;04", 3600},
        {kAVMFrameRate59_94DF, "00:10:00;00", 35964},    {kAVMFrameRate59_94DF, "01:00:00;00", 215784},
        {kAVMFrameRate60, "01:00:00:00", 216000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << AVMFrameRate::textualDescriptionOfFrameRate(row.rate) << " " << row.text);
        const AVMBCDTimecode bcd = AVMTimeCode::bcdTimecodeFromTextualTimecode(row.text, row.rate);
        // An unreadable text stops the test here, since each later check depends on this value.
        ASSERT_NE(bcd, kInvalidBCDTimecode);
        // Parsing without a rate gives the same digits, because every label in the table exists at
        // its rate.
        EXPECT_EQ(bcd, AVMTimeCode::bcdTimecodeFromTextualTimecode(row.text));
        EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, row.rate), std::string(row.text));
        EXPECT_EQ(AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, row.rate), row.frame);
        EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(row.frame, row.rate), bcd);
        // No row uses frame 0, so the unsigned subtraction cannot wrap around.
        const AVMBCDTimecode before = AVMTimeCode::bcdTimecodeFromVideoFrameNumber(row.frame - 1, row.rate);
        // For the row at 1800 the frame before is 00:00:59;29, and adding one must land on
        // 00:01:00;02, past the two skipped labels.
        EXPECT_EQ(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, before, row.rate), bcd);
        EXPECT_EQ(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(-1, bcd, row.rate), before);
        EXPECT_TRUE(AVMTimeCode::textualTimecodeHasProperForm(row.text));
    }
}

// Every 31st frame of the first 26 hours, against FFmpeg's timecode strings.
TEST(AVMTimeCode, FrameNumbersAgreeWithFFmpeg) {
    for (const RateRow& row : kRates) {
        SCOPED_TRACE(row.name);
        AVTimecode tc;
        // The 24-hour flag makes FFmpeg wrap at midnight, as the BCD conversion does; without it
        // the last two hours would differ.
        ASSERT_EQ(av_timecode_init(&tc, row.ffRate,
                                   AV_TIMECODE_FLAG_24HOURSMAX | (row.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0), 0,
                                   nullptr),
                  0);
        // Labels are skipped in 54 minutes of each hour, 1296 a day, and nominal / 15 is 2 at 30
        // and 4 at 60. At 30 that makes 2592000 - 2592 = 2589408 frames.
        const int dayFrames = static_cast<int>(AVMFrameRate::nominalFrameRate(row.code)) * 86400 -
                              (row.dropFrame ? static_cast<int>(AVMFrameRate::nominalFrameRate(row.code)) / 15 * 1296 : 0);
        int failures = 0;
        // A twelfth of a day adds two hours past midnight. The step of 31 shares no factor with
        // 24, 25, 30, 50 or 60, so the samples reach every frame position in a second. The loop
        // stops once five mismatches are counted, which keeps a broken rate from flooding the log.
        for (int frame = 0; frame < dayFrames + dayFrames / 12 && failures < 5; frame += 31) {
            char buffer[AV_TIMECODE_STR_SIZE];
            const std::string expected = av_timecode_make_string(&tc, buffer, frame);
            const AVMBCDTimecode bcd = AVMTimeCode::bcdTimecodeFromVideoFrameNumber(static_cast<std::uint64_t>(frame), row.code);
            const auto text = AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, row.code);
            if (text != expected) {
                ++failures;
                ADD_FAILURE() << "frame " << frame << ": " << text.value_or("nil") << " != " << expected;
            }
            const auto back = AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, row.code);
            // A label carries no day, so frames after midnight come back reduced by one full day.
            if (back != static_cast<std::uint64_t>(frame % dayFrames)) {
                ++failures;
                ADD_FAILURE() << "frame " << frame << " came back as " << back.value_or(0);
            }
        }
        EXPECT_EQ(ffmpegText(row, 0), "00:00:00" + std::string(row.dropFrame ? ";" : ":") + "00");
    }
}

TEST(AVMTimeCode, TextForms) {
    // Each byte holds two decimal digits, hours in the highest byte and frames in the lowest, so
    // the hex form reads like the timecode.
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromHours(1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromHours(24, 0, 0, 0), kInvalidBCDTimecode);
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromHours(0, 60, 0, 0), kInvalidBCDTimecode);
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(0x01020304), std::string("01:02:03:04"));
    // The last argument leaves out the frames field.
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(0x01020304, kAVMFrameRate25, false), std::string("01:02:03"));
    EXPECT_FALSE(AVMTimeCode::textualTimecodeFromBCDTimecode(kInvalidBCDTimecode));
    // The last digit is A, which is not a decimal digit, so there is no text; the next value has
    // valid digits but an hour of 25.
    EXPECT_FALSE(AVMTimeCode::textualTimecodeFromBCDTimecode(0x0102030A));
    EXPECT_FALSE(AVMTimeCode::textualTimecodeFromBCDTimecode(0x25000000));
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(kDefaultStartBCDTimecode), std::string("00:00:00:00"));

    // Frames at or above the rate are refused; a dropped label moves to the next real one.
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode("00:00:00:25", kAVMFrameRate25), kInvalidBCDTimecode);
    // Without a rate there is no upper bound to test against, and the frames are stored digit by
    // digit as 0x25, not as the number 25.
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode("00:00:00:25"), 0x25u);
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode("00:01:00;00", kAVMFrameRate29_97DF), 0x00010002u);
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode("garbage"), kInvalidBCDTimecode);
    EXPECT_FALSE(AVMTimeCode::timecodeFrameNumberForBCDTimecode(0x01000000, kAVMFrameRateUnknown));
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(5, kAVMFrameRateUnknown), kInvalidBCDTimecode);
    // One frame after 23:59:59:23 wraps to midnight rather than reaching hour 24.
    EXPECT_EQ(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, 0x23595923, kAVMFrameRate24), 0u);

    struct Form {
        const char* text;
        bool proper;
    };
    // Proper form is strict: two digits per field, colon or semicolon between them, values in
    // range and nothing after the last digit.
    const Form forms[] = {{"01:00:00:00", true}, {"01:00:00;00", true}, {"01;00;00;00", true},
                          {"1:00:00:00", false}, {"24:00:00:00", false}, {"01:60:00:00", false},
                          {"01:00:00:00 ", false}, {"01-00-00-00", false}, {"", false}};
    for (const Form& f : forms) EXPECT_EQ(AVMTimeCode::textualTimecodeHasProperForm(f.text), f.proper) << f.text;

    unsigned h = 9, m = 9, s = 9, fr = 9;
    // The component parser is looser than the proper-form check: it takes outer blanks, single
    // digits and a dot before the frames.
    EXPECT_TRUE(AVMTimeCode::breakTextualTimecodeIntoComponents(" 1:2:3.4 ", h, m, s, fr));
    EXPECT_EQ((AVMTimecodeComponents{h, m, s, fr}), (AVMTimecodeComponents{1, 2, 3, 4}));
    EXPECT_FALSE(AVMTimeCode::breakTextualTimecodeIntoComponents("1:2:3", h, m, s, fr));
    // On failure all four outputs are zeroed, so neither the fields just parsed nor the earlier 1,
    // 2, 3, 4 remain.
    EXPECT_EQ(h + m + s + fr, 0u);
    EXPECT_FALSE(AVMTimeCode::breakTextualTimecodeIntoComponents("1:2::4", h, m, s, fr));
    EXPECT_FALSE(AVMTimeCode::breakTextualTimecodeIntoComponents("99999:1:1:1", h, m, s, fr));

    bool drop = false;
    const auto smpte = AVMTimeCode::smpteTimecodeStructureFromTextualTimecode("10:20:30;15", drop);
    ASSERT_TRUE(smpte);
    // Set from the semicolon before the frames, as the text has no other mark for drop frame.
    EXPECT_TRUE(drop);
    EXPECT_EQ(smpte->hours, 10);
    EXPECT_EQ(smpte->frames, 15);
}

TEST(AVMTimeCode, CameraPacksAndTheLTCFlag) {
    // A frames-first pack with the drop-frame flag in the frames' tens digit.
    const auto reversed = AVMTimeCode::reverseTimecodeString("45301510");
    ASSERT_EQ(reversed, std::string("10:15:30:45"));
    EXPECT_EQ(AVMTimeCode::reverseTimecodeString("45:30:15:10"), std::string("10:15:30:45"));
    // Exactly eight digits are needed, so seven, nine or a letter among them give no result.
    EXPECT_FALSE(AVMTimeCode::reverseTimecodeString("4530151"));
    EXPECT_FALSE(AVMTimeCode::reverseTimecodeString("453015100"));
    EXPECT_FALSE(AVMTimeCode::reverseTimecodeString("4530151x"));
    unsigned h, m, s, f;
    ASSERT_TRUE(AVMTimeCode::breakTextualTimecodeIntoComponents(*reversed, h, m, s, f));
    // The flag adds 40 to the frames, so 45 holds frame 5. It is removed at 29.97 and 30, where no
    // frame number reaches 40.
    EXPECT_EQ(AVMTimeCode::framesRemovingLTCFlag(f, 29.97), 5u);
    EXPECT_EQ(AVMTimeCode::framesRemovingLTCFlag(f, 30.0), 5u);
    // At 25 the value is left as it is, and a value below 40 is unchanged at 29.97 too.
    EXPECT_EQ(AVMTimeCode::framesRemovingLTCFlag(f, 25.0), 45u);
    EXPECT_EQ(AVMTimeCode::framesRemovingLTCFlag(12, 29.97), 12u);
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromHours(h, m, s, AVMTimeCode::framesRemovingLTCFlag(f, 29.97)), 0x10153005u);
}

TEST(AVMTimeCode, FrameQuantaRecords) {
    const CVSMPTETime t = timecodeForFrameNumberUsingFrameQuanta(1800, 30, kAVMTimeCodeFlagDropFrame);
    // The flags field tells whether the record can be used, so it is checked before the digits.
    EXPECT_EQ(t.flags, kCVSMPTETimeValid);
    EXPECT_EQ((AVMTimecodeComponents{unsigned(t.hours), unsigned(t.minutes), unsigned(t.seconds), unsigned(t.frames)}),
              (AVMTimecodeComponents{0, 1, 0, 2}));
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(t, 30, kAVMTimeCodeFlagDropFrame), 1800);
    // The same label counted without dropping is 60 * 30 + 2 = 1802, two more than the real frame,
    // so both directions must use the same flags.
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(t, 30, 0), 1802);

    const CVSMPTETime wrapped = timecodeForFrameNumberUsingFrameQuanta(25 * 86400 + 3, 25, kAVMTimeCodeFlag24HourMax);
    EXPECT_EQ(wrapped.hours, 0);
    EXPECT_EQ(wrapped.frames, 3);
    // Without the 24-hour flag the hours run on to 24 where the wrapped record went back to 0.
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(25 * 86400, 25, 0).hours, 24);

    // A negative frame number is refused unless the flag allows it, and the refusal shows as
    // cleared flags.
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(-1, 25, 0).flags, 0u);
    // 26 frames at 25 are one second and one frame, and the sign is carried in the seconds field.
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(-26, 25, kAVMTimeCodeFlagNegTimesOK).seconds, -1);
    // A frame quanta of 0 gives an unusable record instead of a division by zero.
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(5, 0, 0).flags, 0u);

    CVSMPTETime bad = t;
    // The digits are still good; clearing the valid flag alone is enough to refuse the record.
    bad.flags = 0;
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(bad, 30, 0), kAVMTimecodeFrameNumberNotFound);
    bad = t;
    // At 30 frames per second the labels end at 29, so 30 is out of range and is not carried into
    // the next second.
    bad.frames = 30;
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(bad, 30, 0), kAVMTimecodeFrameNumberNotFound);
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(t, 0, 0), kAVMTimecodeFrameNumberNotFound);
}

TEST(AVMTimeCode, ManagerCountsFromItsStart) {
    const auto manager = AVMTimeCodeManager::managerWithBCDStartTimecode(0x01000000, kAVMFrameRate25);
    EXPECT_EQ(manager.startFrameNumber(), 90000u);
    // Offset 26 at 25 is one second and one frame after the start at 01:00:00:00.
    EXPECT_EQ(manager.textualTimecodeForFrameOffset(26), std::string("01:00:01:01"));
    auto half = AVMTimeCodeManager::managerWithTimecodeFrameNumber(100, kAVMFrameRate50);
    half.setPresentationFrameRate(AVMFrameRate::halfStepVideoFrameRateForFrame(kAVMFrameRate50));
    // Frame 100 at 50 is two seconds in; shown at 25 it becomes frame 50, which is still
    // 00:00:02:00.
    EXPECT_EQ(half.textualTimecodeForFrameOffset(0), std::string("00:00:02:00"));
    // An invalid start timecode does not make the manager unusable; it counts from frame 0.
    EXPECT_EQ(AVMTimeCodeManager::managerWithBCDStartTimecode(kInvalidBCDTimecode, kAVMFrameRate25).startFrameNumber(), 0u);
}

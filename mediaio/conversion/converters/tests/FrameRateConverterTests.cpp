/*
 * Checks the arithmetic that maps source frames to output frames when the frame rate changes. The
 * first two tests set a ratio, or have the factory derive it from options, and read back the
 * derived values and the chosen subclass. The last two step the reducer and the extender through
 * whole cycles: the caller asks what to skip or whether to decode, announces the returned frame,
 * and the counters fall back to zero when the cycle is complete. No media is opened; frames are
 * plain numbers here.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/AVCFrameRateConverter.hpp"
#include "conversion/converters/AVCFrameRateExtender.hpp"
#include "conversion/converters/AVCFrameRateReducer.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using Indices = std::vector<std::uint64_t>;

// Drives a reducer the way a track converter does over source frames 1..count: skip
// framesToByPass frames, keep the next one, send frameWillBeReturned, then the update
// whose block skips frames. Answers the kept frame numbers.
Indices keptFrames(AVCFrameRateReducer& reducer, std::uint64_t count, std::uint64_t* blockCalls = nullptr) {
    Indices kept;
    std::uint64_t next = 1;
    while (next <= count) {
        // The skip is asked for before each frame and counted from the next unread one. With 2/5
        // and ten frames the list comes out as 1, 3, 6, 8: two kept in each group of five.
        next += reducer.framesToByPass();
        // A skip can run past the last source frame, and then nothing is left to keep.
        if (next > count) break;
        // next already points behind the kept frame when the block adds its skip: for 1/2, keeping
        // 1 moves it to 2 and a skip of 1 takes it to 3.
        kept.push_back(next++);
        reducer.frameWillBeReturned();
        reducer.updateTheFramesAccountedForWithFramesToBypassCompletionBlock([&](std::uint64_t skip) {
            next += skip;
            if (blockCalls) ++*blockCalls;
        });
    }
    return kept;
}

// Both rates are whole frames per second over a time base of 1, so (60, 24) means 60 fps in and 24
// fps out.
AVCVideoConversionOptionsPtr optionsWithRates(std::uint64_t input, std::uint64_t output) {
    auto options = AVCVideoConversionOptions::videoConversionOptions();
    options->setInputFPS(avm::AVMFramesPerSecondsMake(input, 1));
    options->setOutputFPS(avm::AVMFramesPerSecondsMake(output, 1));
    return options;
}

TEST(AVCFrameRateConverter, BoundsFromTheRatio) {
    // lower and upper are the whole numbers around the inverse ratio, and the two rates are their
    // shares, which average back to it: 5/12 gives 2.4 = 0.6 * 2 + 0.4 * 3. A whole inverse has no
    // upper share and equal bounds, as 1/2 shows with 2 and 2. framesPerLowerBound equals the
    // numerator in these rows, which are all in lowest terms.
    struct Case {
        avm::AVMRatio ratio;
        double inverse;
        std::uint64_t lower, upper;
        double lowerRate, upperRate;
        std::uint64_t framesPerLowerBound;
    };
    const std::vector<Case> cases{
        {{1, 1}, 1.0, 1, 1, 1.0, 0.0, 1},   {{1, 2}, 2.0, 2, 2, 1.0, 0.0, 1},
        {{2, 5}, 2.5, 2, 3, 0.5, 0.5, 2},   {{4, 5}, 1.25, 1, 2, 0.75, 0.25, 4},
        {{5, 12}, 2.4, 2, 3, 0.6, 0.4, 5},  {{2, 1}, 0.5, 0, 1, 0.5, 0.5, 2},
        {{5, 4}, 0.8, 0, 1, 0.2, 0.8, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio.numerator) + "/" + std::to_string(c.ratio.denominator));
        AVCFrameRateConverter converter;
        converter.setFrameRetentionRatio(c.ratio);
        EXPECT_EQ(converter.frameRetentionRatio(), c.ratio);
        EXPECT_DOUBLE_EQ(converter.inverseRatio(), c.inverse);
        EXPECT_EQ(converter.lowerBound(), c.lower);
        EXPECT_EQ(converter.upperBound(), c.upper);
        // In binary floating point 2.4 - 2 is not exactly 0.4, so the shares are compared with a
        // tolerance.
        EXPECT_NEAR(converter.lowerBoundUsageRate(), c.lowerRate, 1e-12);
        EXPECT_NEAR(converter.upperBoundUsageRate(), c.upperRate, 1e-12);
        // Despite its name this is a fraction between 0 and 1, equal to the upper share.
        EXPECT_NEAR(converter.leftOverPercentage(), c.upperRate, 1e-12);
        EXPECT_EQ(converter.framesPerLowerBound(), c.framesPerLowerBound);
    }
    // A ratio with a zero term has no cycle: the converter keeps every frame.
    for (avm::AVMRatio degenerate : {avm::AVMRatio{0, 0}, avm::AVMRatio{0, 5}, avm::AVMRatio{3, 0}}) {
        AVCFrameRateConverter converter;
        converter.setFrameRetentionRatio(degenerate);
        EXPECT_EQ(converter.frameRetentionRatio(), (avm::AVMRatio{1, 1}));
        EXPECT_EQ(converter.lowerBound(), 1u);
        EXPECT_EQ(converter.framesPerLowerBound(), 1u);
    }
}

TEST(AVCFrameRateConverter, TheFactoryChoosesByTheFrameCounts) {
    auto reducer = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(optionsWithRates(60, 24));
    ASSERT_NE(dynamic_cast<AVCFrameRateReducer*>(reducer.get()), nullptr);
    // The ratio is output over input in lowest terms: 24/60 becomes 2/5.
    EXPECT_EQ(reducer->frameRetentionRatio(), (avm::AVMRatio{2, 5}));
    auto extender = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(optionsWithRates(24, 30));
    ASSERT_NE(dynamic_cast<AVCFrameRateExtender*>(extender.get()), nullptr);
    EXPECT_EQ(extender->frameRetentionRatio(), (avm::AVMRatio{5, 4}));
    EXPECT_EQ(extender->framesPerLowerBound(), 5u);
    // Rates on different time bases are compared as rates, not as stored counts.
    auto mixed = optionsWithRates(50, 25);
    // 25000 over 1000 is again 25 fps. By the stored count alone, 25000 against 50 would look like
    // a rise and pick the extender.
    mixed->setOutputFPS(avm::AVMFramesPerSecondsMake(25000, 1000));
    auto halving = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(mixed);
    ASSERT_NE(dynamic_cast<AVCFrameRateReducer*>(halving.get()), nullptr);
    EXPECT_EQ(halving->frameRetentionRatio(), (avm::AVMRatio{1, 2}));
    // Equal rates and a null options pointer both give the plain base converter.
    for (const auto& options : {optionsWithRates(25, 25), AVCVideoConversionOptionsPtr{}}) {
        auto plain = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(options);
        EXPECT_EQ(dynamic_cast<AVCFrameRateReducer*>(plain.get()), nullptr);
        EXPECT_EQ(dynamic_cast<AVCFrameRateExtender*>(plain.get()), nullptr);
        EXPECT_EQ(plain->frameRetentionRatio(), (avm::AVMRatio{1, 1}));
        EXPECT_TRUE(plain->shouldDecodeTheNextFrame());
    }
    // The subclass factories read no options.
    EXPECT_EQ(AVCFrameRateReducer::frameRateReducerFromVideoConversionOptions(optionsWithRates(60, 24))->frameRetentionRatio(),
              (avm::AVMRatio{1, 1}));
    EXPECT_EQ(AVCFrameRateExtender::frameRateExtenderFromVideoConversionOptions(optionsWithRates(24, 60))->frameRetentionRatio(),
              (avm::AVMRatio{1, 1}));
}

TEST(AVCFrameRateReducer, KeptFramesOfEachCycle) {
    struct Case {
        avm::AVMRatio ratio;
        std::uint64_t sourceFrames;
        Indices kept;
        std::uint64_t blockCalls;
    };
    // Every frame count is a whole number of cycles, so a run ends just after a reset and the
    // counters can be checked for zero: for 5/12, 24 frames are two cycles of 12 with five kept in
    // each. The block is called once per cycle, except at 1/1, where nothing is skipped.
    const std::vector<Case> cases{
        {{1, 2}, 8, {1, 3, 5, 7}, 4},
        {{2, 5}, 10, {1, 3, 6, 8}, 2},
        {{4, 5}, 10, {1, 2, 3, 4, 6, 7, 8, 9}, 2},
        {{5, 12}, 24, {1, 3, 5, 7, 9, 13, 15, 17, 19, 21}, 2},
        {{1, 1}, 4, {1, 2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio.numerator) + "/" + std::to_string(c.ratio.denominator));
        AVCFrameRateReducer reducer;
        reducer.setFrameRetentionRatio(c.ratio);
        std::uint64_t calls = 0;
        EXPECT_EQ(keptFrames(reducer, c.sourceFrames, &calls), c.kept);
        EXPECT_EQ(calls, c.blockCalls);
        // Each cycle ends with the counters back at zero.
        EXPECT_EQ(reducer.framesReturnedThisRun(), 0u);
        EXPECT_EQ(reducer.totalBypassedFrames(), 0u);
    }
    // Without a block the cycle still ends.
    AVCFrameRateReducer reducer;
    reducer.setFrameRetentionRatio({1, 2});
    reducer.frameWillBeReturned();
    reducer.updateTheFramesAccountedForWithFramesToBypassCompletionBlock(nullptr);
    EXPECT_EQ(reducer.framesReturnedThisRun(), 0u);
    reducer.addToByPassedFrames(3);
    EXPECT_EQ(reducer.totalBypassedFrames(), 3u);
}

TEST(AVCFrameRateExtender, OneDecodePerCycle) {
    AVCFrameRateExtender extender;
    extender.setFrameRetentionRatio({5, 4});
    EXPECT_EQ(extender.framesPerLowerBound(), 5u);
    // The second turn starts from the counters the first one left, so it fails if the reset at the
    // end of a cycle is incomplete.
    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_TRUE(extender.shouldDecodeTheNextFrame());
        extender.newFrameWasDecoded();
        EXPECT_EQ(extender.frameDecodesThisRun(), 1u);
        for (int returned = 1; returned <= 5; ++returned) {
            extender.frameWillBeReturned();
            // The fifth return is left out because it has already reset the counters, which makes
            // the next decode due; the top of the next turn checks that.
            if (returned < 5) {
                EXPECT_FALSE(extender.shouldDecodeTheNextFrame()) << returned;
                EXPECT_EQ(extender.framesReturnedThisRun(), static_cast<std::uint64_t>(returned));
            }
        }
        // The fifth returned frame ends the cycle.
        EXPECT_EQ(extender.framesReturnedThisRun(), 0u);
        EXPECT_EQ(extender.frameDecodesThisRun(), 0u);
    }
    // A new ratio on a used converter replaces the derived values.
    extender.setFrameRetentionRatio({2, 1});
    EXPECT_EQ(extender.framesPerLowerBound(), 2u);
}

}  // namespace
}  // namespace mediorb

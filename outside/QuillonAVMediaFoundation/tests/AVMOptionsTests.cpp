// The option dictionary: numbers read as any kind, nested values, shared objects by
// their stored type.

#include <gtest/gtest.h>

#include <cmath>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

using namespace outside::QuillonAVMediaFoundation;
namespace Crossconst = outside::Crossconst;

TEST(AVMOptions, NumbersConvertLikeBoxedNumbers) {
    // An empty optional means that the value has no such reading. Comparing optionals checks
    // presence and number together, so a wrong zero is not mistaken for "no value".
    struct Row {
        AVMOptionValue value;
        std::optional<bool> b;
        std::optional<std::int64_t> i;
        std::optional<std::uint64_t> u;
        std::optional<double> d;
    };
    // Fractions are cut toward zero, so 2.75 gives 2 and -0.5 gives 0, which even fits unsigned,
    // while its bool is still true because the value itself is not zero. Numbers outside the
    // target's range give nothing instead of wrapping. UINT64_MAX as a double is rounded up to
    // 2^64. Text is not parsed.
    const Row rows[] = {
        {true, true, 1, 1, 1.0},
        {-3, true, -3, std::nullopt, -3.0},
        {UINT64_MAX, true, std::nullopt, UINT64_MAX, 18446744073709551615.0},
        {2.75, true, 2, 2, 2.75},
        {-0.5, true, 0, 0, -0.5},
        {1e300, true, std::nullopt, std::nullopt, 1e300},
        {NAN, true, std::nullopt, std::nullopt, std::nullopt},
        {"12", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t n = 0; n < std::size(rows); ++n) {
        SCOPED_TRACE(n);
        const Row& r = rows[n];
        EXPECT_EQ(r.value.boolValue(), r.b);
        EXPECT_EQ(r.value.integerValue(), r.i);
        EXPECT_EQ(r.value.unsignedValue(), r.u);
        // NaN is unequal to itself, so the row at index 6 has no expected double and is checked
        // after the loop instead. That index is tied to the table: a row inserted before it means
        // changing the 6 below.
        if (r.d) {
            EXPECT_EQ(r.value.doubleValue(), r.d);
        } else if (n != 6) {
            EXPECT_FALSE(r.value.doubleValue());
        }
    }
    EXPECT_TRUE(std::isnan(*AVMOptionValue(NAN).doubleValue()));
}

TEST(AVMOptions, DictionaryReadsNestingAndObjects) {
    AVMOptions inner{{"proxyFactor", 2}};
    auto volume = std::make_shared<AVMFrameVolume>();
    AVMOptions options{{Crossconst::kAVMOmitAudioKey, true},
                       {Crossconst::kAVMNumericFrameRateKey, 23.976},
                       {Crossconst::kAVMPreferredExtensionKey, "mxf"},
                       {"proxyOptions", inner},
                       {"list", AVMOptionList{1, "two", 3.0}},
                       {"size", AVMSizeMake(1920, 1080)},
                       {"rate", AVMFramesPerSecondsMake(24000, 1001)},
                       {"volume", volume}};
    EXPECT_TRUE(options.boolValue(Crossconst::kAVMOmitAudioKey, false));
    EXPECT_FALSE(options.boolValue("absent", false));
    // 23.976 is stored as a double and cut to 23 when read as an integer, not rounded to 24.
    EXPECT_EQ(options.integerValue(Crossconst::kAVMNumericFrameRateKey, 0), 23);
    EXPECT_EQ(options.stringValue(Crossconst::kAVMPreferredExtensionKey), std::string("mxf"));
    // The key exists but holds a bool. It is not turned into text, so the result is the same as
    // for an absent key.
    EXPECT_FALSE(options.stringValue(Crossconst::kAVMOmitAudioKey));
    ASSERT_TRUE(options.dictionaryValue("proxyOptions"));
    EXPECT_EQ(options.dictionaryValue("proxyOptions")->integerValue("proxyFactor"), 2);
    ASSERT_TRUE(options.listValue("list"));
    EXPECT_EQ(options.listValue("list")->size(), 3u);
    EXPECT_EQ(options.sizeValue("size"), AVMSizeMake(1920, 1080));
    EXPECT_EQ(options.framesPerSecondsValue("rate"), AVMFramesPerSecondsMake(24000, 1001));
    // Sizes and frame rates are separate kinds, although each is a small group of numbers.
    EXPECT_FALSE(options.sizeValue("rate"));

    // Objects come back as the type they were stored as, and as nothing else.
    EXPECT_EQ(options.objectValue<AVMFrameVolume>("volume"), volume);
    EXPECT_FALSE(options.objectValue<AVMOptions>("volume"));
    EXPECT_FALSE(options.objectValue<AVMFrameVolume>(Crossconst::kAVMOmitAudioKey));

    // Copies are independent; merged lays the other dictionary over.
    AVMOptions copy = options;
    copy.set(Crossconst::kAVMOmitAudioKey, false);
    copy.remove("list");
    EXPECT_TRUE(options.boolValue(Crossconst::kAVMOmitAudioKey, false));
    EXPECT_TRUE(options.contains("list"));
    const AVMOptions merged = options.merged(copy);
    EXPECT_FALSE(merged.boolValue(Crossconst::kAVMOmitAudioKey, true));
    EXPECT_TRUE(merged.contains("list"));
    EXPECT_EQ(merged.size(), options.size());
    EXPECT_TRUE(AVMOptions(options) == options);
    EXPECT_FALSE(copy == options);
}

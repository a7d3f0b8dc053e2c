// Video option preparation of the generation-2 converter: the rules that turn the source's
// frame duration and decoded size into frame rates, a desired size and the per-track entries.

#include <gtest/gtest.h>

#include <cmath>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using AVMOptions = avm::AVMOptions;
// The tables compare against the converter's own marker for a dimension without a value. It is not
// the same as 0, which some paths below read as a size that was set.
constexpr std::uint64_t kNotSet = AVCMediaAssetConverter2::kNotSet;

// Fresh options with video options attached, since the update works through
// videoConversionOptions(). The tests below lean on two defaults: the desired width starts as
// kNotSet, and a dictionary for the other options already exists.
AVCMediaConversionOptionsPtr optionsWithVideo() {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    return options;
}

// What a source's first video track tells: its native frame duration and decoded size.
AVMOptions trackOptions(avm::AVMTime nativeDuration, std::optional<avm::AVMSize> decoded) {
    AVMOptions v;
    v.set("nativeFrameDuration", nativeDuration);
    // Without a decoded size the key stays absent instead of holding a zero size. That is how a
    // source whose size is unknown looks to the update.
    if (decoded) v.set(cc::kAVMDecodedVideoFrameDimensionsValue, *decoded);
    return v;
}

// One row of the size table: what the caller asked for, what the source decodes to, and what must
// stand in the options afterwards. The resize type is a bare number here; the rows use 2 for
// letterbox, 3 for crop and 4 for stretch.
struct SizeCase {
    const char* name;
    std::uint64_t desiredWidth, desiredHeight;
    double scaleFactor;
    std::int64_t resizeType;
    std::optional<avm::AVMSize> decoded;
    std::uint64_t expectedWidth, expectedHeight;
    bool expectResizeDetails;
    bool expectOutputDimensions;  // else a scale factor entry
};

// The scale factor divides the decoded size: 3840x2160 at 2.0 gives 1920x1080, and a factor of 0
// leaves 640x360 as it is instead of dividing by it. A desired size counts only as a pair, so a
// width of 1280 without a height gives way to the full 1920x1080. Resize details appear when a
// complete desired size differs from the decoded one, even in the same shape, as in the crop row
// from 1920x1080 to 1280x720.
TEST(AVCMediaAssetConverter2VideoOptions, DesiredSizeFollowsTheDecodedSizeAndTheResizeRules) {
    const SizeCase cases[] = {
        {"4K at half scale", kNotSet, kNotSet, 2.0, 2, avm::AVMSize{3840, 2160}, 1920, 1080, false, true},
        {"4K at full scale", kNotSet, kNotSet, 1.0, 2, avm::AVMSize{3840, 2160}, 3840, 2160, false, true},
        {"only a width set takes the decoded size", 1280, kNotSet, 1.0, 2, avm::AVMSize{1920, 1080}, 1920, 1080, false,
         true},
        {"zero scale keeps the decoded size", kNotSet, kNotSet, 0.0, 2, avm::AVMSize{640, 360}, 640, 360, false, true},
        {"desired equal to decoded makes no details", 1920, 1080, 1.0, 2, avm::AVMSize{1920, 1080}, 1920, 1080, false,
         true},
        {"letterbox keeps the desired size", 1280, 720, 1.0, 2, avm::AVMSize{1920, 800}, 1280, 720, true, true},
        {"crop keeps the desired size", 1280, 720, 1.0, 3, avm::AVMSize{1920, 1080}, 1280, 720, true, true},
        {"stretch takes the details' output size", 1280, 720, 1.0, 4, avm::AVMSize{1920, 1080}, 1280, 720, true, true},
        {"no decoded size leaves the size as set", kNotSet, kNotSet, 2.0, 2, std::nullopt, kNotSet, kNotSet, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = optionsWithVideo();
        auto video = options->videoConversionOptions();
        video->setDesiredWidth(c.desiredWidth);
        video->setDesiredHeight(c.desiredHeight);
        video->setScaleFactor(c.scaleFactor);
        video->setResizeType(c.resizeType);
        video->setCropAnchor(avm::kAVMImageCropAnchorCentre);
        // The frame duration only has to be valid here; the sizes do not depend on it, and the
        // rates have their own test.
        auto v = trackOptions(avm::AVMTimeMake(1, 25), c.decoded);
        // The update works in place on both arguments: sizes and rates go into the video options,
        // derived entries into v. The checks below therefore read both.
        AVCMediaAssetConverter2::updateConversionOptionsWithTrackVideoOptions(options, v);
        EXPECT_EQ(video->desiredWidth(), c.expectedWidth);
        EXPECT_EQ(video->desiredHeight(), c.expectedHeight);
        const auto details = v.objectValue<avm::AVMImageResizeDetails>("resizeDetails");
        EXPECT_EQ(details != nullptr, c.expectResizeDetails);
        if (details) {
            EXPECT_EQ(details->resizeType(), c.resizeType);
            // The anchor is set on every row but matters only for cropping, so the other resize
            // types are not held to it.
            if (c.resizeType == 3) {
                EXPECT_EQ(details->cropAnchor(), avm::kAVMImageCropAnchorCentre);
            }
        }
        // The dictionary tells the output size in one of two ways: as dimensions when the size is
        // known, or as the bare scale factor. Only the row without a decoded size takes the second
        // way, since there is nothing to divide by 2.0.
        const auto output = v.sizeValue(cc::kAVMDesiredOutputDimensionsValue);
        EXPECT_EQ(output.has_value(), c.expectOutputDimensions);
        if (output) {
            EXPECT_EQ(*output, (avm::AVMSize{double(c.expectedWidth), double(c.expectedHeight)}));
        } else {
            // A fatal check, because the next line dereferences the optional.
            ASSERT_TRUE(v.doubleValue(cc::kAVMScaleFactorKey).has_value());
            EXPECT_FLOAT_EQ(float(*v.doubleValue(cc::kAVMScaleFactorKey)), float(c.scaleFactor));
        }
        // Every entry reaches the options' other options, the format type included.
        auto other = options->otherConversionOptions();
        ASSERT_TRUE(other);
        // Walks the keys v holds after the update, so both the entries put in by trackOptions and
        // those added by the update must have been copied over.
        for (const auto& key : v.keys()) EXPECT_TRUE(other->contains(key)) << key;
        EXPECT_EQ(other->unsignedValue(cc::kAVMFormatTypeKey), std::optional<std::uint64_t>(video->decodedPixelFormat()));
    }
}

// One row of the rate table. An empty desiredDuration means that the entry is left out of the
// track options, and an all-zero givenOutput means that the caller asked for no output rate.
struct RateCase {
    const char* name;
    avm::AVMTime nativeDuration;
    std::optional<avm::AVMTime> desiredDuration;
    avm::AVMFramesPerSeconds givenOutput;
    bool halfStep;
    avm::AVMFramesPerSeconds expectedInput;
    avm::AVMFramesPerSeconds expectedOutput;
};

// The input rate is the reciprocal of the native duration, scaled by 1000: 1/25 s becomes 25000
// over 1000, and 1001/30000 s becomes 30000 with 1001 as the nominal part. For the output rate a
// valid one from the caller wins, then the desired duration (1/25 gives 25 over 1, unscaled), then
// the input rate.
TEST(AVCMediaAssetConverter2VideoOptions, FrameRatesComeFromTheSourceAndTheDesiredDuration) {
    const auto fps = [](std::uint64_t f, std::uint64_t real, std::uint64_t nominal) {
        return avm::AVMFramesPerSecondsMakeWithRealAndNominal(f, real, nominal);
    };
    // The zero-initialised rate counts as invalid. It serves as the missing output rate and as the
    // result expected from an invalid duration.
    const avm::AVMFramesPerSeconds none{};
    const RateCase cases[] = {
        {"25 fps source, no output rate: the input rate", avm::AVMTimeMake(1, 25), std::nullopt, none, false,
         fps(25000, 1000, 1000), fps(25000, 1000, 1000)},
        {"NTSC source", avm::AVMTimeMake(1001, 30000), std::nullopt, none, false, fps(30000, 1000, 1001),
         fps(30000, 1000, 1001)},
        {"a desired duration gives the output rate", avm::AVMTimeMake(1, 50), avm::AVMTimeMake(1, 25), none, false,
         fps(50000, 1000, 1000), fps(25, 1, 1)},
        {"a valid output rate stays", avm::AVMTimeMake(1, 50), avm::AVMTimeMake(1, 25), fps(24, 1, 1), false,
         fps(50000, 1000, 1000), fps(24, 1, 1)},
        {"unknown duration still replaces the input rate", avm::kAVMTimeInvalid, std::nullopt, none, false, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = optionsWithVideo();
        auto video = options->videoConversionOptions();
        video->setInputFPS(fps(60, 1, 1));  // whatever the caller set is replaced
        video->setOutputFPS(c.givenOutput);
        video->setHalfStepConversion(c.halfStep);
        auto v = trackOptions(c.nativeDuration, avm::AVMSize{64, 36});
        // Set only when the row has one, because the presence of the entry is what turns the
        // output rate away from the input rate.
        if (c.desiredDuration) v.set("desiredFrameDuration", *c.desiredDuration);
        AVCMediaAssetConverter2::updateConversionOptionsWithTrackVideoOptions(options, v);
        EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(video->inputFPS(), c.expectedInput));
        EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(video->outputFPS(), c.expectedOutput));
    }
}

// With half-step conversion on, the output rate must be the one the video options themselves
// compute as normalised, so the expectation asks them instead of naming a number.
TEST(AVCMediaAssetConverter2VideoOptions, HalfStepConversionTakesTheNormalisedRate) {
    auto options = optionsWithVideo();
    auto video = options->videoConversionOptions();
    video->setHalfStepConversion(true);
    video->setOutputFPS(avm::AVMFramesPerSeconds{});
    auto v = trackOptions(avm::AVMTimeMake(1, 50), avm::AVMSize{64, 36});
    AVCMediaAssetConverter2::updateConversionOptionsWithTrackVideoOptions(options, v);
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(video->outputFPS(), video->normalizedOutputFramesPerSeconds()));
    // Needed beside the comparison above: two empty rates also compare equal, so equality alone
    // would not show that a rate was found.
    EXPECT_TRUE(avm::AVMFramesPerSecondsIsValid(video->outputFPS()));
}

TEST(AVCMediaAssetConverter2VideoOptions, OptionsWithoutADictionaryGetOneForTheEntries) {
    auto options = optionsWithVideo();
    // Takes away the dictionary that new options come with. The update has to create one and
    // attach it, or the entries would have nowhere to go.
    options->setOtherConversionOptions(nullptr);
    auto v = trackOptions(avm::AVMTimeMake(1, 25), avm::AVMSize{64, 36});
    AVCMediaAssetConverter2::updateConversionOptionsWithTrackVideoOptions(options, v);
    ASSERT_TRUE(options->otherConversionOptions());
    EXPECT_EQ(options->otherConversionOptions()->sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue),
              std::optional<avm::AVMSize>(avm::AVMSize{64, 36}));
}

// A dimension is usable when it is neither 0 nor the kNotSet marker. 1 is the smallest value that
// passes; code that tests for only one of the two markers would take the other for a real size.
TEST(AVCMediaAssetConverter2VideoOptions, DimensionIsTangible) {
    EXPECT_FALSE(AVCMediaAssetConverter2::dimensionIsTangible(0));
    EXPECT_FALSE(AVCMediaAssetConverter2::dimensionIsTangible(kNotSet));
    EXPECT_TRUE(AVCMediaAssetConverter2::dimensionIsTangible(1));
    EXPECT_TRUE(AVCMediaAssetConverter2::dimensionIsTangible(3840));
}

// The per-track dictionary of a real source, read through its media source.
class AVCMediaAssetConverter2SourceOptions : public ::testing::Test {
protected:
    // Holds the clips and also serves as the converter's folder for temporary files.
    testsupport::TemporaryFolder folder{"g2-options"};

    // Writes a clip with video only and returns its path. The name comes from the numerator alone,
    // so 30000/1001 becomes clip-30000.mov, and two rates with the same numerator in one test
    // would share a file.
    std::filesystem::path movie(testmedia::Rational rate, int width, int height) {
        testmedia::QuickTimeOptions quickTime;
        quickTime.video.frameRate = rate;
        quickTime.video.width = width;
        quickTime.video.height = height;
        quickTime.audio.clear();
        const auto path = folder / ("clip-" + std::to_string(rate.num) + ".mov");
        auto written = testmedia::writeQuickTimeMovie(path, quickTime);
        // A non-fatal check, because the fatal ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(written.ok());
        return path;
    }
};

TEST_F(AVCMediaAssetConverter2SourceOptions, TrackOptionsOfAConverterWithoutOptions) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie({25, 1}, 96, 54), std::nullopt,
                                                                          folder.path());
    ASSERT_TRUE(converter);
    // The track passed in is empty, yet the result carries the clip's size and duration: the
    // values come from the converter's source, not from this argument.
    const auto v = converter->videoConversionOptionsForVideoTrack(AVCInternalMediaAssetTrack{});
    EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), std::optional<avm::AVMSize>(avm::AVMSize{96, 54}));
    EXPECT_EQ(v.unsignedValue(outside::AVFoundation::AVVideoWidthKey), std::optional<std::uint64_t>(96));
    EXPECT_EQ(v.unsignedValue(outside::AVFoundation::AVVideoHeightKey), std::optional<std::uint64_t>(54));
    // Numbers of missing options read 0, which counts as a set size.
    EXPECT_EQ(v.stringValue(outside::AVFoundation::AVVideoScalingModeKey),
              std::optional<std::string>(outside::AVFoundation::AVVideoScalingModeResizeAspect));
    // Without options there is no output rate from which a desired duration could be made, so the
    // entry is absent instead of invalid.
    EXPECT_FALSE(v.contains("desiredFrameDuration"));
    const auto native = v.timeValue("nativeFrameDuration");
    ASSERT_TRUE(native && native->isValid());
    EXPECT_EQ(native->value, 1);
    EXPECT_EQ(native->timescale, 25);
}

TEST_F(AVCMediaAssetConverter2SourceOptions, NativeFrameDurationOfAnNTSCSourceAndTheOptionsEntries) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie({30000, 1001}, 64, 36), std::nullopt,
                                                                          folder.path());
    ASSERT_TRUE(converter);
    // The duration is the exact reciprocal of 30000/1001, kept in whole numbers. A duration made
    // from a rounded 29.97 would not give this pair.
    const auto native = converter->nativeFrameDuration();
    ASSERT_TRUE(native.isValid());
    EXPECT_EQ(native.value, 1001);
    EXPECT_EQ(native.timescale, 30000);

    auto options = optionsWithVideo();
    options->videoConversionOptions()->setOutputFPS(avm::AVMFramesPerSecondsMake(25, 1));
    // kNotSet suppresses the scaling mode. The zero width read from missing options in the test
    // above does not, so the two must not be exchanged.
    options->videoConversionOptions()->setDesiredWidth(kNotSet);
    // An entry of the caller's own, to show that the track dictionary starts from the other
    // options and does not drop what it does not know.
    options->otherConversionOptions()->set("callerEntry", 7);
    converter->setConversionOptions(options);
    const auto v = converter->videoConversionOptionsForVideoTrack(AVCInternalMediaAssetTrack{});
    EXPECT_EQ(v.integerValue("callerEntry"), std::optional<std::int64_t>(7));
    EXPECT_TRUE(v.contains(cc::kAVMUseGPUAccelerationKey));  // from the wrapped video options
    EXPECT_FALSE(v.contains(outside::AVFoundation::AVVideoScalingModeKey));
    // The caller's output rate of 25 over 1 comes back inverted, as a duration of 1/25 s.
    const auto desired = v.timeValue("desiredFrameDuration");
    ASSERT_TRUE(desired);
    EXPECT_EQ(desired->value, 1);
    EXPECT_EQ(desired->timescale, 25);
}

TEST_F(AVCMediaAssetConverter2SourceOptions, AnUnreadableSourceHasNoDurationAndNoDecodedSize) {
    const auto junk = folder.write("junk.mov", "not a movie at all");
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(junk, std::nullopt, folder.path());
    // Making the converter succeeds even for a file that is no movie. The trouble shows only in
    // what it can tell about the source.
    ASSERT_TRUE(converter);
    EXPECT_FALSE(converter->nativeFrameDuration().isValid());
    const auto v = converter->videoConversionOptionsForVideoTrack(AVCInternalMediaAssetTrack{});
    EXPECT_FALSE(v.contains(cc::kAVMDecodedVideoFrameDimensionsValue));
    // The width entry is present but holds the kNotSet marker, while the decoded size is missing
    // altogether. A reader of this dictionary has to test the value, not just the key.
    EXPECT_EQ(v.unsignedValue(outside::AVFoundation::AVVideoWidthKey), std::optional<std::uint64_t>(kNotSet));
    EXPECT_FALSE(converter->canDecodeVideo());
    EXPECT_FALSE(converter->canDecodeAudio());
}

TEST_F(AVCMediaAssetConverter2SourceOptions, PrePipelineUpdateWithOmittedVideoOnlyAttachesTheOptions) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie({25, 1}, 96, 54), std::nullopt, folder.path());
    ASSERT_TRUE(AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(converter));
    auto options = optionsWithVideo();
    options->setOmitVideo(true);
    auto video = options->videoConversionOptions();
    // Copies taken before the update, to compare with afterwards; the update would change these
    // options in place.
    const auto input = video->inputFPS();
    const auto output = video->outputFPS();
    AVCMediaAssetConverter2::prePipelineConfigurationUpdateOfConversionOptions(options, converter);
    // Compares pointers: the converter holds this very object, so later changes to the options are
    // seen through it.
    EXPECT_EQ(converter->conversionOptions(), options);
    EXPECT_EQ(video->inputFPS(), input);
    EXPECT_EQ(video->outputFPS(), output);
    EXPECT_EQ(video->desiredWidth(), kNotSet);
    EXPECT_FALSE(options->otherConversionOptions()->contains(cc::kAVMDecodedVideoFrameDimensionsValue));
}

TEST_F(AVCMediaAssetConverter2SourceOptions, PrePipelineUpdateTakesTheSourceRateAndSize) {
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie({25, 1}, 96, 54), std::nullopt, folder.path());
    ASSERT_TRUE(AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(converter));
    auto options = optionsWithVideo();
    // The converter is configured for decoding before this call, since the update takes the rate
    // and the size from the converter's source. With 25 fps and 96x54 and nothing asked for by the
    // caller, the output follows the source in both.
    AVCMediaAssetConverter2::prePipelineConfigurationUpdateOfConversionOptions(options, converter);
    auto video = options->videoConversionOptions();
    EXPECT_EQ(converter->conversionOptions(), options);
    // The AVFoundation input: 1000 ticks of a 25000 timescale.
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(video->inputFPS(), avm::AVMFramesPerSecondsMake(25, 1)));
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(video->outputFPS(), avm::AVMFramesPerSecondsMake(25, 1)));
    EXPECT_EQ(video->desiredWidth(), 96u);
    EXPECT_EQ(video->desiredHeight(), 54u);
    EXPECT_EQ(options->otherConversionOptions()->sizeValue(cc::kAVMDesiredOutputDimensionsValue),
              std::optional<avm::AVMSize>(avm::AVMSize{96, 54}));
}

// The decoded size may become known only once the pipeline is configured. The update fills it in
// when the stored one is missing or 0x0, but leaves a usable one alone even if it disagrees with
// the source, as 1920x1080 does with this 96x54 clip.
TEST_F(AVCMediaAssetConverter2SourceOptions, PostPipelineUpdateStoresALateDecodedSizeAndKeepsATangibleOne) {
    struct Case {
        const char* name;
        std::optional<avm::AVMSize> stored;
        bool omitVideo;
        std::optional<avm::AVMSize> expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, avm::AVMSize{96, 54}},
        {"a zero size stored", avm::AVMSize{0, 0}, false, avm::AVMSize{96, 54}},
        {"a tangible size stored", avm::AVMSize{1920, 1080}, false, avm::AVMSize{1920, 1080}},
        {"video omitted", std::nullopt, true, std::nullopt},
    };
    // The clip is only read, so the rows share it; the converter and the options are new for each
    // row because the update changes them.
    const auto source = movie({25, 1}, 96, 54);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(source, std::nullopt, folder.path());
        ASSERT_TRUE(AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(converter));
        auto options = optionsWithVideo();
        options->setOmitVideo(c.omitVideo);
        if (c.stored) options->otherConversionOptions()->set(cc::kAVMDecodedVideoFrameDimensionsValue, *c.stored);
        converter->setConversionOptions(options);
        AVCMediaAssetConverter2::postPipelineConfigurationUpdateOfConversionOptions(options, converter);
        // Compares optionals, so the row with video omitted passes only if the entry is still
        // absent.
        EXPECT_EQ(options->otherConversionOptions()->sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), c.expected);
    }
}

// Once configured for decoding, the converter takes the duration from the input's nominal rate.
// The 25 fps clip then gives 1000/25000 where an unconfigured converter gives 1/25: the same time
// in other numbers. Rates over 1001 keep their exact pair, such as 1001/24000.
TEST_F(AVCMediaAssetConverter2SourceOptions, NativeFrameDurationOfTheAVFoundationInputComesFromTheNominalRate) {
    struct Case {
        testmedia::Rational rate;
        std::int64_t value;
        std::int32_t timescale;
    };
    const Case cases[] = {{{25, 1}, 1000, 25000}, {{30000, 1001}, 1001, 30000}, {{24000, 1001}, 1001, 24000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
        auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie(c.rate, 64, 36), std::nullopt, folder.path());
        ASSERT_TRUE(AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(converter));
        const auto duration = converter->nativeFrameDuration();
        EXPECT_EQ(duration.value, c.value);
        EXPECT_EQ(duration.timescale, c.timescale);
    }
}

}  // namespace
}  // namespace mediorb

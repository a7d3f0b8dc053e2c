// Image sequences converted through the playback engine's image volumes, over DPX frames
// written by our FFmpeg generator; ffprobe reads the written movies.

#include <gtest/gtest.h>

#include "conversion/assets/AVCImageSequenceMediaAssetConverter.hpp"
#include "conversion/assets/tests/RawAssetConverterFixture.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "playback/AVPImageVolumeVideoTrackReader.hpp"

namespace mediorb {
namespace {

using namespace raw_converter_fixtures;
namespace cc = outside::Crossconst;

// Adds a short way to write a numbered DPX sequence to the shared raw converter fixture, which
// supplies the folders, the converter factory and the checks on written movies. Two sequences in
// one test need different names, since the name is the folder the frames go into.
class AVCImageSequenceMediaAssetConverterTest : public RawAssetConverter {
protected:
    URL dpxSequence(int frames, const std::string& name = "sequence") { return writeDpxSequence(folder / name, frames); }
};

TEST_F(AVCImageSequenceMediaAssetConverterTest, ADpxSequenceIsConvertedWholeThroughItsImageVolume) {
    const URL clip = dpxSequence(4);
    // The factory hands back the base type, so the cast shows which converter it chose for the
    // folder.
    auto base = converterFor(clip, HDFDPXUtility::sharedInstance());
    auto converter = std::dynamic_pointer_cast<AVCImageSequenceMediaAssetConverter>(base);
    ASSERT_TRUE(converter);
    // Neither the AVFoundation layer nor FFmpeg opens the folder: the capability of the
    // sources lets the video count as decodable.
    EXPECT_TRUE(converter->canDecodeVideo());
    const auto volume = converter->imageVolume();
    ASSERT_TRUE(volume);
    // The frames carry no rate: the sequence is read at 30 frames a second.
    EXPECT_EQ(volume->videoFrameRate(), 262174u);
    // 1000 over 30000 is one thirtieth of a second, the same rate written as a duration.
    EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), std::make_pair(1000LL, 30000));
    EXPECT_EQ(volume->nativeSize(), (avm::AVMSize{64, 36}));
    const auto input = pipelineInputOf(*converter);
    ASSERT_TRUE(input);
    // The optional is checked before its size is read; one picture track gives one pipeline.
    ASSERT_TRUE(input->inputTrackPipelines().has_value());
    EXPECT_EQ(input->inputTrackPipelines()->size(), 1u);
    // The decoded size reached the options, so the output keeps it.
    const auto video = converter->conversionOptions()->videoConversionOptions();
    EXPECT_EQ(video->desiredWidth(), 64u);
    EXPECT_EQ(video->desiredHeight(), 36u);

    expectConvertedToProRes(*converter, 4, 64, 36, "30/1");
    // The pictures are the sequence's own, frame for frame.
    const auto psnr = averagePsnr(out / "converted.mov", {"-framerate", "30", "-i", (clip / "frame_%04d.dpx").string()});
    ASSERT_TRUE(psnr);
    // ProRes loses a little, so the pictures cannot be equal. The limit of 30 dB allows for that
    // loss but not for swapped frames.
    EXPECT_GT(*psnr, 30.0);
}

TEST_F(AVCImageSequenceMediaAssetConverterTest, FramesAreNeverDecodedSmallerThanTheOutput) {
    // One frame is enough, since the test looks at the chosen scale and converts nothing.
    const URL clip = dpxSequence(1);
    auto converter =
        AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work, HDFDPXUtility::sharedInstance());
    ASSERT_TRUE(converter);
    const auto track = firstVideoTrack(*converter);
    ASSERT_TRUE(track);
    // The track is a variant, and the pipeline call further down takes the asset track alternative
    // of it.
    const auto* assetTrack = std::get_if<AVCMediaAssetConverter2::AVMAssetTrackRef>(&*track);
    ASSERT_TRUE(assetTrack);
    // The divisor is the largest one that keeps both sides at least as big as the output, up to 8.
    // For 15 by 8 a divisor of 4 gives 16 by 9, which is enough, while 8 would give a width of 8.
    // For 32 by 36 the width would allow 2, but the full height holds it at 1. For 4 by 2 even 16
    // would fit, yet the result stays at 8.
    struct Case {
        const char* name;
        std::optional<avm::AVMSize> desired;
        std::uint64_t divisor;
    };
    // The sequence is 64 by 36; the track options ask for a sixteenth.
    const Case cases[] = {
        {"no output size: the preview scale", std::nullopt, 8},
        {"the native size", avm::AVMSize{64, 36}, 1},
        {"half the width, the full height", avm::AVMSize{32, 36}, 1},
        {"half size", avm::AVMSize{32, 18}, 2},
        {"a little under a quarter", avm::AVMSize{15, 8}, 4},
        {"tiny", avm::AVMSize{4, 2}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The options are made anew for each case, so a size set by one case cannot reach the
        // next. The first case leaves the key out altogether.
        auto options = converter->videoConversionOptionsForVideoTrack(*track);
        if (c.desired) options.set(cc::kAVMDesiredOutputDimensionsValue, *c.desired);
        const auto pipeline = converter->trackPipelineForAssetTrack(*assetTrack, options);
        ASSERT_TRUE(pipeline);
        // The scale is a property of the image volume reader, so the general reader type has to be
        // cast first.
        const auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(pipeline->trackReader());
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->scaleFactor(), c.divisor);
        // The volume of the track options is the one the reader decodes.
        EXPECT_EQ(std::dynamic_pointer_cast<void>(reader->imageVolume()),
                  std::dynamic_pointer_cast<void>(converter->imageVolume()));
    }
}

TEST_F(AVCImageSequenceMediaAssetConverterTest, EveryKindOfRawImageSequenceGetsThisConverter) {
    // The folder holds DPX frames alone, so of the four kinds DPX is the one that must get a
    // converter.
    const URL clip = dpxSequence(2);
    const std::pair<const char*, HDFUtilityPtr> cases[] = {
        {"DPX", HDFDPXUtility::sharedInstance()},
        {"Panasonic CinemaDNG", HDFPanasonicCinemaDNGUtility::sharedInstance()},
        {"generic CinemaDNG", HDFGenericCinemaDNGUtility::sharedInstance()},
        {"Codex ARX", HDFCodexARXUtility::sharedInstance()},
    };
    for (const auto& [name, utility] : cases) {
        SCOPED_TRACE(name);
        // A kind that lists its own frame files finds none of another kind's in the folder.
        auto converter = AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work, utility);
        const bool listsDpx = std::string(name) == "DPX";
        EXPECT_EQ(converter != nullptr, listsDpx);
        // The same question is asked through the factory, which may return another converter or
        // none. Both lead to a null cast for the other three kinds.
        auto made = converterFor(clip, utility, proResOptions(), std::string(name) + ".mov");
        EXPECT_EQ(std::dynamic_pointer_cast<AVCImageSequenceMediaAssetConverter>(made) != nullptr, listsDpx);
    }
}

TEST_F(AVCImageSequenceMediaAssetConverterTest, AFolderWithoutASequenceGivesNoConverter) {
    // The folder exists but has no frames, so the refusal comes from its content and not from a
    // missing path.
    const URL empty = folder / "empty";
    std::filesystem::create_directories(empty);
    EXPECT_FALSE(AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(empty, std::nullopt, work));
    EXPECT_FALSE(converterFor(empty, HDFDPXUtility::sharedInstance()));
    // Without a provider of image volumes no volume can be made either.
    const URL clip = dpxSequence(2);
    // Taken away last, because everything made after this point in the test goes without a
    // provider. The folder itself is a good sequence, which leaves the missing provider as the
    // reason.
    services::ImageVolumeServices::registerProvider(nullptr);
    EXPECT_FALSE(converterFor(clip, HDFDPXUtility::sharedInstance()));
}

TEST_F(AVCImageSequenceMediaAssetConverterTest, TheTrackOptionsCarryTheVolumeAndLetAColourTransformerChooseTheFormat) {
    const URL clip = dpxSequence(2);
    const auto y416 = static_cast<std::uint64_t>(avm::makeFourCharCode('y', '4', '1', '6'));
    const auto k2vuy = static_cast<std::uint64_t>(avm::makeFourCharCode('2', 'v', 'u', 'y'));
    // Both cases put y416 into the options, and the transformer is the one difference. The first
    // therefore shows the given format being replaced by 2vuy, and the second shows it being kept.
    struct Case {
        const char* name;
        bool colourTransformer;
        std::uint64_t formatType;
    };
    const Case cases[] = {
        {"without a colour transformer the frames are 2vuy", false, k2vuy},
        {"a colour transformer keeps the format the options give", true, y416},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work,
                                                                                          HDFDPXUtility::sharedInstance());
        ASSERT_TRUE(converter);
        auto options = proResOptions();
        auto other = std::make_shared<avm::AVMOptions>();
        other->set(cc::kAVMFormatTypeKey, y416);
        // The presence of the key is what the case is about; a plain true stands in for a
        // transformer object.
        if (c.colourTransformer) other->set(cc::kAVMColorTransformerKey, true);
        options->setOtherConversionOptions(other);
        converter->setConversionOptions(options);

        const auto v = trackOptions(*converter);
        EXPECT_EQ(v.unsignedValue(cc::kAVMFormatTypeKey), c.formatType);
        EXPECT_EQ(v.objectValue<services::AVPImageVolume>(services::kAVPImageVolumeObjectKey), converter->imageVolume());
        // 0.0625 is one sixteenth. A missing key falls back to 0 and fails the comparison.
        EXPECT_FLOAT_EQ(static_cast<float>(v.doubleValue(cc::kAVMScaleFactorKey).value_or(0.0)), 0.0625f);
        // The dimensions stay at the full 64 by 36 although the scale factor asks for less.
        EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{64, 36}));
        EXPECT_EQ(v.timeValue("nativeFrameDuration").value_or(avm::kAVMTimeInvalid).timescale, 30000);
    }
    // Without a volume the base options come back unchanged, and the duration is unknown.
    auto bare = std::make_shared<AVCImageSequenceMediaAssetConverter>(clip, std::nullopt, work);
    EXPECT_FALSE(bare->nativeFrameDuration().isValid());
    const auto v = bare->videoConversionOptionsForVideoTrack(AVCInternalMediaAssetTrack{});
    EXPECT_FALSE(v.contains(services::kAVPImageVolumeObjectKey));
    EXPECT_FALSE(v.contains(cc::kAVMScaleFactorKey));
}

}  // namespace
}  // namespace mediorb

// RED clips converted through Rawbench's RED readers, over clips of the synthetic RED format
// written by Rawbench's own fixture writer; ffprobe reads the written movies.

#include <gtest/gtest.h>

#include "conversion/assets/AVCRedMediaAssetConverter.hpp"
#include "conversion/assets/tests/RawAssetConverterFixture.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "red/tests/REDTestSupport.hpp"

namespace mediorb {
namespace {

using namespace raw_converter_fixtures;
namespace cc = outside::Crossconst;
namespace redtest = rawbench::testing;

class AVCRedMediaAssetConverterTest : public RawAssetConverter {
protected:
    URL redClip(std::size_t frames, float rate = 24.0f, const std::string& name = "A001_C001.R3D") {
        return redtest::writeClip(folder / name, redtest::clipWithFrames(64, 32, frames, rate));
    }
};

TEST_F(AVCRedMediaAssetConverterTest, AClipIsConvertedThroughTheR3DPipeline) {
    const URL clip = redClip(3);
    auto converter = std::dynamic_pointer_cast<AVCRedMediaAssetConverter>(converterFor(clip, HDFRedONEUtility::sharedInstance()));
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->canDecodeVideo());
    EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), std::make_pair(1000LL, 24000));
    // The reader of the track pipeline the factory made is remembered and gives the size.
    const auto reader = converter->redVideoAssetReader();
    ASSERT_TRUE(reader);
    const auto input = pipelineInputOf(*converter);
    ASSERT_TRUE(input && input->inputTrackPipelines());
    ASSERT_EQ(input->inputTrackPipelines()->size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(input->inputTrackPipelines()->front()->trackReader()),
              reader);
    ASSERT_TRUE(reader->decodeQueue());
    const auto v = trackOptions(*converter);
    EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), reader->decodeQueue()->decodedVideoDimensions());
    EXPECT_EQ(v.unsignedValue(cc::kAVMFormatTypeKey), converter->conversionOptions()->videoConversionOptions()->decodedPixelFormat());

    expectConvertedToProRes(*converter, 3, 64, 32, "24/1");
}

// A pixel format the RED reader cannot give means no picture reaches the writer: the run
// fails instead of passing off an empty movie, and no file is left at the output path.
TEST_F(AVCRedMediaAssetConverterTest, AConversionThatWritesNoFrameFailsAndLeavesNoOutput) {
    const URL clip = redClip(3);
    auto options = proResOptions();
    options->videoConversionOptions()->setDecodedPixelFormat(avm::kAVMPixelFormat420v);
    auto converter = converterFor(clip, HDFRedONEUtility::sharedInstance(), options);
    ASSERT_TRUE(converter);
    const auto error = run(*converter);
    ASSERT_TRUE(error) << "a conversion that wrote no frame reported success";
    EXPECT_EQ(error->domain, AVCMediaAssetConverter2::kNoVideoFramesWrittenError);
    EXPECT_FALSE(std::filesystem::exists(out / "converted.mov"));
    EXPECT_FALSE(std::filesystem::exists(work / "converted.mov"));
    EXPECT_LT(converter->percentComplete(), 1.0f);
}

TEST_F(AVCRedMediaAssetConverterTest, TheFrameDurationComesFromTheClipsRate) {
    struct Case {
        const char* name;
        float rate;
        std::pair<long long, int> duration;
    };
    const Case cases[] = {
        {"29.97", 29.97f, {1001, 30000}},
        {"24", 24.0f, {1000, 24000}},
        {"23.976", 23.976f, {1001, 24000}},
        {"25", 25.0f, {1000, 25000}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const URL clip = redClip(1, c.rate, "clip" + std::to_string(n++) + ".R3D");
        auto converter = AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
        ASSERT_TRUE(converter);
        EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), c.duration);
    }
}

TEST_F(AVCRedMediaAssetConverterTest, WithoutItsRememberedReaderTheConverterAsksAReaderOfItsOwn) {
    const URL clip = redClip(2);
    auto converter = AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
    ASSERT_TRUE(converter);
    // No track pipeline yet: nothing remembered, but the size is known all the same.
    EXPECT_FALSE(converter->redVideoAssetReader());
    const auto v = trackOptions(*converter);
    EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{64, 32}));
    EXPECT_EQ(v.unsignedValue(cc::kAVMFormatTypeKey), 0u);
    EXPECT_FALSE(converter->redVideoAssetReader());
    // The first track pipeline's reader is remembered, but not kept alive: once the input
    // side and its pipelines are gone, so is the reader.
    const auto track = firstVideoTrack(*converter);
    ASSERT_TRUE(track);
    auto pipeline = converter->trackPipelineForAssetTrack(std::get<AVCMediaAssetConverter2::AVMAssetTrackRef>(*track), v);
    ASSERT_TRUE(pipeline);
    EXPECT_TRUE(converter->redVideoAssetReader());
    pipeline.reset();
    converter->setInternalMediaConverter(nullptr);
    EXPECT_FALSE(converter->redVideoAssetReader());
    EXPECT_EQ(converter->videoConversionOptionsForVideoTrack(*track).sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue),
              (avm::AVMSize{64, 32}));
}

TEST_F(AVCRedMediaAssetConverterTest, AFileThatIsNoClipGivesAConverterWithoutInputAndNoConverterFromTheFactory) {
    const URL notAClip = folder / "notes.R3D";
    redtest::writeFile(notAClip, std::vector<std::uint8_t>(128, 0x42));
    auto converter = AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(notAClip, std::nullopt, work);
    ASSERT_TRUE(converter);
    EXPECT_FALSE(converter->internalMediaConverter());
    EXPECT_FALSE(converterFor(notAClip, HDFRedONEUtility::sharedInstance()));
}

}  // namespace
}  // namespace mediorb

/*
 * Checks what a converter holds once its output is configured and before it runs: the output
 * names, the converters of the tracks, the video settings and the errors of a configuration that
 * cannot go on. The tests write a small source, make a converter for it and then either configure
 * it or only hand it options and ask for settings. A converter made without an asset stands for
 * the cases where nothing is known about the source.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/assets/tests/AssetConverterFixture.hpp"

namespace mediorb {
namespace {

using namespace asset_fixtures;

// --- Configuration ---

TEST_F(AssetConverter, ConfigurationNamesTheOutputAndMakesOneConverterPerTrackWithTheVideoPrimary) {
    const URL movie = writeMovie("source.mov");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    const URL output = folder_ / "out" / "clip.mov";
    // The helper returns the error that the configuration reported; an empty optional means
    // success.
    ASSERT_FALSE(configure(converter, options(true), output).has_value());
    EXPECT_EQ(converter->finalOutputFileName(), "clip");
    EXPECT_EQ(converter->finalOutputExtension(), "mov");
    // The movie is first written to the temporary folder under the output's file name. Two outputs
    // of the same name therefore meet there, even when their final folders differ.
    EXPECT_EQ(converter->tempConvertedMultiMediaURL(), temporary_ / "clip.mov");
    EXPECT_EQ(converter->trackConverters().size(), converter->inputAsset()->tracks().size());
    ASSERT_NE(converter->primaryConverter(), nullptr);
    auto primary = std::dynamic_pointer_cast<AVCNativeAVMediaTrackConverter>(converter->primaryConverter());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->mediaType(), avf::AVMediaTypeVideo);
    // The registry maps a share of the progress to a track converter. With the whole share of 1.0
    // on the primary one, overall progress follows the video alone.
    const auto registry = converter->trackWeightedPercentageRegistry();
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.begin()->first, 1.0f);
    EXPECT_EQ(registry.begin()->second, converter->primaryConverter());
    EXPECT_EQ(converter->localTaskPercentage(), 0.0f);
}

TEST_F(AssetConverter, SettingsOfVideoTracks) {
    const URL movie = writeMovie("settings.mov");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    auto with = options(false);
    // The converter shares this object, so the sizes set through it further down show in the next
    // settings query without handing it over again.
    converter->setConversionOptions(with);
    const auto track = converter->inputAsset()->tracksWithMediaType(avf::AVMediaTypeVideo).front();
    EXPECT_EQ(AVCMediaAssetConverter::trackDimensionsForVideoTrack(track), (avm::AVMSize{128, 72}));

    // Not set: the source's size, no scaling mode, BT.709 always.
    auto settings = converter->formatAndCompressionSettingsForAVVideoTrack(track);
    EXPECT_EQ(settings.unsignedValue(avf::AVVideoWidthKey), 128u);
    EXPECT_EQ(settings.unsignedValue(avf::AVVideoHeightKey), 72u);
    EXPECT_EQ(settings.stringValue(avf::AVVideoCodecKey), "apcn");
    EXPECT_FALSE(settings.contains("AVVideoScalingModeKey"));
    ASSERT_NE(settings.dictionaryValue("AVVideoColorPropertiesKey"), nullptr);
    EXPECT_EQ(settings.dictionaryValue("AVVideoColorPropertiesKey")->size(), 3u);

    // Desired width without a desired height: still no scaling.
    with->videoConversionOptions()->setDesiredWidth(64);
    EXPECT_FALSE(converter->formatAndCompressionSettingsForAVVideoTrack(track).contains("AVVideoScalingModeKey"));
    with->videoConversionOptions()->setDesiredHeight(36);
    // With both sides set, the desired 64x36 replaces the source's 128x72 and a scaling mode that
    // keeps the aspect joins the settings.
    settings = converter->formatAndCompressionSettingsForAVVideoTrack(track);
    EXPECT_EQ(settings.unsignedValue(avf::AVVideoWidthKey), 64u);
    EXPECT_EQ(settings.stringValue("AVVideoScalingModeKey"), "AVVideoScalingModeResizeAspect");

    const auto decoding = converter->defaultVideoDecodingSettingsForCVPixelFormatType(avm::kAVMPixelFormat2vuy);
    EXPECT_EQ(decoding.unsignedValue(avf::kCVPixelBufferPixelFormatTypeKey), avm::kAVMPixelFormat2vuy);
    EXPECT_NE(decoding.dictionaryValue(avf::kCVPixelBufferIOSurfacePropertiesKey), nullptr);

    // The FFmpeg road's frame duration and size come from the first video decoder input.
    auto ffmpeg = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(writeNut("rate.nut"), std::nullopt, temporary_);
    ASSERT_NE(ffmpeg, nullptr);
    const auto duration = ffmpeg->outputFrameDurationForAVMAssetVideoTrack(nullptr);
    ASSERT_TRUE(duration.isValid());
    // Compared in seconds with a tolerance, so that any value and timescale that make 0.04 s will
    // do.
    EXPECT_NEAR(avm::AVMTimeGetSeconds(duration), 1.0 / 25.0, 1e-9);
    EXPECT_EQ(ffmpeg->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (avm::AVMSize{128, 72}));
    // Without a source size or a converted one there are no writer settings.
    auto bare = AVCMediaAssetConverter::converterForMultiMediaFileAtURL(folder_ / "x", std::nullopt, temporary_);
    // These options still hold the desired 64x36. A desired size alone is not enough for writer
    // settings.
    bare->setConversionOptions(with);
    EXPECT_FALSE(bare->formatAndCompressionSettingsForAVMAssetVideoTrack(nullptr).has_value());
    EXPECT_FALSE(bare->outputFrameDurationForAVMAssetVideoTrack(nullptr).isValid());
}

TEST_F(AssetConverter, ConfigurationFailuresReachTheHandler) {
    // The intermediate file of another job is in the way: no writer, and that file stays.
    const URL movie = writeMovie("source.mov");
    // The output below is also called clip.mov, so its intermediate file would land on exactly
    // this path.
    testsupport::writeFile(temporary_ / "clip.mov", "another job's file");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(configure(converter, options(true), folder_ / "clip.mov").has_value());
    EXPECT_EQ(converter->assetWriter(), nullptr);
    EXPECT_EQ(testsupport::readFile(temporary_ / "clip.mov"), "another job's file");

    // A non-native converter without an asset.
    auto empty = AVCMediaAssetConverter::converterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    // The source file exists, but no asset was opened for it, so the configuration has no tracks
    // to work on and must report that through the handler.
    EXPECT_TRUE(configure(empty, options(true), folder_ / "empty.mov").has_value());
}

}  // namespace
}  // namespace mediorb

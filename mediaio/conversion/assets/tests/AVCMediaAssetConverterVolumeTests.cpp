/*
 * Checks how the volume factory chooses a converter from the utility class it is given, and how
 * frame duration and picture size then reach the converter. The ARRI and RED tests install fake
 * services and fill in their answers step by step, so each missing answer can be seen to stop the
 * factory or leave a value unset. The DPX test uses real readers instead and goes the whole way:
 * write a sequence, configure, convert, and probe the movie that comes out.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/assets/tests/AssetConverterFixture.hpp"
#include "conversion/assets/tests/RawAssetConverterFixture.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"

namespace mediorb {
namespace {

using namespace asset_fixtures;
namespace fakes = services::testing;

// A length of 25 units of 1/25 second makes one second. The fakes hand it out where a test needs
// an asset that is not null.
std::shared_ptr<avm::AVMAsset> oneSecondComposition() {
    return avm::AVMMutableComposition::mutableCompositionWithTimeBase(avm::AVMTimeBaseMake(1, 25), static_cast<std::uint64_t>(25));
}

TEST_F(AssetConverter, VolumeFactoryDispatchesOnTheUtilityClass) {
    // The same movie is used for both calls, so the different results can only come from the
    // utility.
    const URL movie = writeMovie("clip.mov");
    // Blackmagic URSA volumes have no first-generation converter.
    EXPECT_EQ(AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(
                  movie, HDFBlackMagicURSAUtility::sharedInstance(), std::nullopt, temporary_),
              nullptr);
    // Any other utility: the file factory.
    auto other = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(movie, HDFAppleAVUtility::sharedInstance(),
                                                                                    std::nullopt, temporary_);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->avFoundationCanHandleNativley());
}

TEST_F(AssetConverter, ArriVolumeGivesItsFrameDurationAndSizeThroughTheReaders) {
    // The fake goes in before the first factory call, with no answers set. Each fallback added
    // below takes the factory one step further: first the volume, then the asset, then rate and
    // header.
    auto arri = std::make_shared<fakes::FakeArriRawServices>();
    fakes::ScopedService<services::ArriRawServices> installed(arri);
    const URL clip = folder_ / "A001C001";
    std::filesystem::create_directories(clip);
    // The content is no real ARRI frame. What the converter learns about the clip comes from the
    // fake's answers.
    const URL frame = folder_.write("A001C001/A001C001.0000001.ari", "frame");

    // No volume, or a volume without an asset: no converter.
    EXPECT_EQ(AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(clip, HDFARRIRawUtility::sharedInstance(),
                                                                                 std::nullopt, temporary_),
              nullptr);
    arri->volumes.setFallback(avm::AVMFrameVolume::volumeForURL(clip, std::vector<URL>{frame}, std::nullopt, std::nullopt));
    // The volume is now found but has no asset, so the result is still null. This asks the ARRI
    // factory directly, while the calls before and after reach it through the volume factory.
    EXPECT_EQ(AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL(clip, std::nullopt, temporary_), nullptr);

    arri->fileAssets.setFallback(oneSecondComposition());
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(clip, HDFARRIRawUtility::sharedInstance(),
                                                                                        std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    EXPECT_NE(converter->arriRawVolume(), nullptr);
    // The flag is true for ARRI volumes as well, despite its name, so it can't be used to tell RED
    // from ARRI.
    EXPECT_TRUE(converter->redR3DConversion());
    EXPECT_FALSE(converter->avFoundationCanHandleNativley());

    // An unknown project rate counts as 25 frames a second; 23.976 rounds to 24000/1001.
    auto duration = converter->outputFrameDurationForAVMAssetVideoTrack(nullptr);
    // 1000/25000 is 0.04 seconds, one frame at 25 a second.
    EXPECT_EQ(duration.value, 1000);
    EXPECT_EQ(duration.timescale, 25000);
    // The project rate is given in thousandths of a frame per second, so 23976 means 23.976. The
    // exact rate 24000/1001 is about 23.97602, which gives a frame duration of 1001/24000. The
    // same converter follows the new rate, so the duration is not fixed when it is made.
    arri->projectFPS.setFallback(23976);
    duration = converter->outputFrameDurationForAVMAssetVideoTrack(nullptr);
    EXPECT_EQ(duration.value, 1001);
    EXPECT_EQ(duration.timescale, 24000);

    // Without header metadata the size is unset, not zero by zero.
    EXPECT_FALSE(converter->decodedInputDimensionsForAVMAssetVideoTrack(nullptr).has_value());
    avm::AVMOptions header;
    header.set(std::string(services::kARRHeaderWidthKey), 2880);
    header.set(std::string(services::kARRHeaderHeightKey), 1620);
    arri->headerMetadata.setFallback(header);
    EXPECT_EQ(converter->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (avm::AVMSize{2880, 1620}));
    // The settings are asked for only after the conversion options are set. The width of 2880 then
    // has to travel from the header into the compression settings.
    converter->setConversionOptions(options(false));
    auto settings = converter->formatAndCompressionSettingsForAVMAssetVideoTrack(nullptr);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->unsignedValue(avf::AVVideoWidthKey), 2880u);
}

// A DPX sequence (a kind the plain image-sequence utility does not list) is converted whole
// through the playback engine's image volumes, at the rate the volume gives: a 23.976 volume
// makes 1001/24000 frames, not 24 a second.
TEST_F(AssetConverter, ADpxSequenceIsConvertedWholeAtItsVolumesRate) {
    // Held in a local so that it lasts through the conversion below.
    raw_converter_fixtures::RealReaders readers;
    constexpr int kSequenceFrames = 4;
    const URL clip = raw_converter_fixtures::writeDpxSequence(folder_ / "reel", kSequenceFrames);
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(clip, HDFDPXUtility::sharedInstance(),
                                                                                        std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    const auto volume = converter->imageVolume();
    ASSERT_NE(volume, nullptr);
    // The rate is changed on the volume the converter hands out, and the duration asked for next
    // must follow it. That works only if both share one volume object. It is done before
    // configuring, so the written movie gets the rate too.
    volume->setVideoFrameRate(avm::kAVMFrameRate23_976);
    const auto duration = converter->outputFrameDurationForAVMAssetVideoTrack(nullptr);
    EXPECT_EQ(duration.value, 1001);
    EXPECT_EQ(duration.timescale, 24000);

    const URL output = folder_ / "reel.mov";
    const auto configured = configure(converter, options(false), output);
    // GoogleTest evaluates the streamed message only on failure, so the error is not dereferenced
    // when there is none.
    ASSERT_FALSE(configured.has_value()) << configured->message();
    const auto error = run(converter);
    ASSERT_FALSE(error.has_value()) << error->message();
    const auto json = testsupport::ffprobeJson(output);
    ASSERT_TRUE(json) << "no readable output";
    const auto& streams = (*json)["streams"];
    // The options were made without audio, so the picture is the only stream.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "prores");
    // ffprobe gives the counted frames as a string but width and height as numbers, hence the
    // conversion here and not below.
    EXPECT_EQ(streams[0]["nb_read_frames"], std::to_string(kSequenceFrames));
    EXPECT_EQ(streams[0]["width"], 64);
    EXPECT_EQ(streams[0]["height"], 36);
    // The frame rate is the inverse of the 1001/24000 duration checked above.
    EXPECT_EQ(streams[0]["r_frame_rate"], "24000/1001");
}

TEST_F(AssetConverter, RedFactoryNeedsTheClipsAsset) {
    auto red = std::make_shared<fakes::FakeRedServices>();
    fakes::ScopedService<services::RedServices> installed(red);
    const URL clip = folder_.write("A001_C001.R3D", "clip");
    // The clip file exists, but the fake has no asset for it yet, and that alone makes the factory
    // return null.
    EXPECT_EQ(AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(clip, std::nullopt, temporary_), nullptr);
    red->assets.setFallback(oneSecondComposition());
    auto converter = AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(clip, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(converter->redR3DConversion());
    EXPECT_NE(converter->nonNativeMediaFileAsset(), nullptr);
    // Without a track reader there is no rate to read.
    EXPECT_FALSE(converter->outputFrameDurationForAVMAssetVideoTrack(nullptr).isValid());
}

}  // namespace
}  // namespace mediorb

// ARRI raw frame folders converted through Rawbench's ARRI readers, over frames written by
// Rawbench's own fixture writer; ffprobe reads the written movies.

#include <gtest/gtest.h>

#include "arri/tests/AriFixtures.hpp"
#include "conversion/assets/AVCARRIRawMediaAssetConverter.hpp"
#include "conversion/assets/tests/RawAssetConverterFixture.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace mediorb {
namespace {

using namespace raw_converter_fixtures;
namespace cc = outside::Crossconst;
namespace ari = rawbench::testing;

// The fixture frames, the decoded size in the options and the written movie are all checked
// against this one size.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

// Adds ARRI clips to the shared raw-converter fixture, which gives the folders and the conversion
// helpers.
class AVCARRIRawMediaAssetConverterTest : public RawAssetConverter {
protected:
    // Flat frames "C_0000.ari" ... at the project rate (thousandths of a frame a second).
    URL arriClip(std::size_t frames, std::uint32_t projectFps = 24000, const std::string& name = "A001C001") {
        const URL clip = folder / name;
        std::filesystem::create_directories(clip);
        for (std::size_t i = 0; i < frames; ++i) {
            auto header = ari::basicHeader(kWidth, kHeight);
            // The header counts in thousandths, so 23976 stands for 23.976 frames a second.
            header.ProjectFps = projectFps;
            char file[32];
            // Four padded digits keep the order of the names the same as the order of the frames.
            std::snprintf(file, sizeof file, "C_%04zu.ari", i);
            // Each frame is one flat level, 300 above the last: three frames get 400, 700 and
            // 1000, so no two look alike. The level fits 16 bits up to index 217, which gives
            // 65500.
            ari::writeFile(clip / file, ari::ariFrame(header, ari::flatMosaic(kWidth, kHeight, static_cast<std::uint16_t>(400 + 300 * i))));
        }
        return clip;
    }
};

// Follows one clip the whole way: the utility's converter, its volume and timing, the options of
// its track, the input side, and at last the movie it writes.
TEST_F(AVCARRIRawMediaAssetConverterTest, AFrameFolderIsConvertedThroughItsVolume) {
    const URL clip = arriClip(3, 23976);
    auto converter = std::dynamic_pointer_cast<AVCARRIRawMediaAssetConverter>(converterFor(clip, HDFARRIRawUtility::sharedInstance()));
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->canDecodeVideo());
    const auto volume = converter->arriRawVolume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->orderedFrameURLs().size(), 3u);
    // 23.976 is not whole and rounds to 24, so a frame is 1001 ticks of 1/24000 second.
    EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), std::make_pair(1001LL, 24000));

    // The track pipeline was opened with the volume, the proxy decode and the header's size.
    const auto v = trackOptions(*converter);
    // The reader must get the very volume object the converter holds, not another one over the
    // same folder.
    EXPECT_EQ(v.objectValue<avm::AVMFrameVolume>(services::kARRRawVolumeObjectKey), volume);
    EXPECT_EQ(v.boolValue(services::kARRProxyModeKey), true);
    EXPECT_EQ(v.integerValue(services::kARRProxyFactorKey), 2);
    EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{kWidth, kHeight}));
    // A missing entry falls back to the invalid time, so the check fails rather than reading an
    // empty optional.
    EXPECT_EQ(v.timeValue("nativeFrameDuration").value_or(avm::kAVMTimeInvalid).timescale, 24000);
    const auto input = pipelineInputOf(*converter);
    ASSERT_TRUE(input && input->inputTrackPipelines());
    // An assertion, not an expectation: front() below is undefined on an empty list.
    ASSERT_EQ(input->inputTrackPipelines()->size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<services::ARRVideoAssetTrackReader>(input->inputTrackPipelines()->front()->trackReader()));
    const auto video = converter->conversionOptions()->videoConversionOptions();
    EXPECT_EQ(video->desiredWidth(), kWidth);
    EXPECT_EQ(video->desiredHeight(), kHeight);

    // The rate ffprobe reports is the inverse of the frame duration, so 1001/24000 second becomes
    // 24000/1001.
    expectConvertedToProRes(*converter, 3, kWidth, kHeight, "24000/1001");
}

// Runs header rates through to durations: 29970 is 29.97, which rounds to 30 and gives 1001/30000,
// while 25000 is a whole 25 and gives 1000/25000.
TEST_F(AVCARRIRawMediaAssetConverterTest, TheFrameDurationComesFromTheFirstFramesProjectRate) {
    struct Case {
        const char* name;
        std::uint32_t projectFps;
        std::pair<long long, int> duration;
    };
    const Case cases[] = {
        {"23.976", 23976, {1001, 24000}},
        {"25", 25000, {1000, 25000}},
        {"29.97", 29970, {1001, 30000}},
        {"no rate in the header counts as 25", 0, {1000, 25000}},
    };
    // Numbers the clip folders, so that no case finds the frames of another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const URL clip = arriClip(1, c.projectFps, "clip" + std::to_string(n++));
        auto converter = AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
        ASSERT_TRUE(converter);
        EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), c.duration);
    }
    // A frame whose header cannot be read: 25 frames a second too.
    const URL broken = folder / "broken";
    std::filesystem::create_directories(broken);
    ari::writeFile(broken / "C_0000.ari", std::vector<std::uint8_t>(64, 0x5A));
    // Both answers are accepted for such a folder: no converter at all, or one that falls back to
    // 25 frames a second and claims no size.
    if (auto converter = AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(broken, std::nullopt, work)) {
        EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), std::make_pair(1000LL, 25000));
        // No size of its own: the base rule's, which knows none either.
        EXPECT_EQ(trackOptions(*converter).sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{0, 0}));
    }
}

// The initialiser itself and the way through the utility must both answer null, for a folder that
// is empty and for one that does not exist.
TEST_F(AVCARRIRawMediaAssetConverterTest, AFolderWithoutFramesGivesNoConverter) {
    const URL empty = folder / "empty";
    std::filesystem::create_directories(empty);
    EXPECT_FALSE(AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(empty, std::nullopt, work));
    EXPECT_FALSE(converterFor(empty, HDFARRIRawUtility::sharedInstance()));
    EXPECT_FALSE(converterFor(folder / "missing", HDFARRIRawUtility::sharedInstance()));
}

TEST_F(AVCARRIRawMediaAssetConverterTest, TheDecodedFormatIsTheOptionsOrElse2vuy) {
    const URL clip = arriClip(1);
    auto converter = AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
    ASSERT_TRUE(converter);
    // Read before any options are set on the converter, which is when the 2vuy fallback applies.
    EXPECT_EQ(trackOptions(*converter).unsignedValue(cc::kAVMFormatTypeKey), avm::makeFourCharCode('2', 'v', 'u', 'y'));
    auto options = proResOptions();
    options->videoConversionOptions()->setDecodedPixelFormat(avm::makeFourCharCode('y', '4', '1', '6'));
    // The same converter must now answer the new format, so the format has to be looked up at each
    // call and not kept from the start.
    converter->setConversionOptions(options);
    EXPECT_EQ(trackOptions(*converter).unsignedValue(cc::kAVMFormatTypeKey), avm::makeFourCharCode('y', '4', '1', '6'));
}

// The real header always gives both sides; a header without a height comes from a double.
// The decoded size is then the base rule's (the capability's decoder input knows none).
TEST_F(AVCARRIRawMediaAssetConverterTest, AHeaderWithoutAHeightGivesNoDecodedSizeOfItsOwn) {
    const URL clip = arriClip(1);
    // Fetched before the double is installed, because current() answers the double from then on.
    auto real = services::ArriRawServices::current();
    auto fake = std::make_shared<services::testing::FakeArriRawServices>();
    services::testing::ScopedService<services::ArriRawServices> installed(fake);
    const auto volume = real->volumeForURL(clip);
    const auto asset = real->assetForMediaVolume(volume);
    // The double is loaded with the real volume, asset and pipeline, so the header metadata is
    // what differs from a normal clip.
    fake->volumes.setFallback(volume);
    fake->volumeAsset = asset;
    fake->pipeline = real->pipelineForAsset(asset);
    avm::AVMOptions header;
    // Only a width is given. The size must then be left out as a whole, not set to 2880 by 0.
    header.set(std::string(services::kARRHeaderWidthKey), 2880);
    fake->headerMetadata.setFallback(header);
    auto converter = AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
    ASSERT_TRUE(converter);
    const auto v = trackOptions(*converter);
    EXPECT_EQ(v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{0, 0}));
    // The volume entry shows that the ARRI options were added, so the missing size comes from the
    // header and not from a skipped step.
    EXPECT_TRUE(v.contains(services::kARRRawVolumeObjectKey));
}

}  // namespace
}  // namespace mediorb

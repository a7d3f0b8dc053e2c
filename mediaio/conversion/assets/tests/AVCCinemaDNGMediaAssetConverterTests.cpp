// CinemaDNG folders converted through Negvault's reader, over frames written by Negvault's
// own fixture writer; ffprobe reads the written movies.

#include <gtest/gtest.h>

#include "conversion/assets/AVCCinemaDNGMediaAssetConverter.hpp"
#include "conversion/assets/tests/RawAssetConverterFixture.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace mediorb {
namespace {

using namespace raw_converter_fixtures;
namespace cc = outside::Crossconst;

// Adds CinemaDNG clips to the shared raw-converter fixture.
class AVCCinemaDNGMediaAssetConverterTest : public RawAssetConverter {
protected:
    // Frames "A001_000000.dng" ... of 64 by 32 samples.
    URL dngClip(std::size_t frames, const std::string& name = "A001") {
        const URL clip = folder / name;
        std::filesystem::create_directories(clip);
        negvault::testing::writeClip(clip, frames);
        return clip;
    }
};

// Goes from the utility's converter through its volume, decoded size and input side to the written
// movie, which must hold all three frames at the size of the samples.
TEST_F(AVCCinemaDNGMediaAssetConverterTest, ADngFolderIsConvertedThroughItsVolume) {
    const URL clip = dngClip(3);
    auto converter =
        std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(converterFor(clip, HDFAdobeCinemaDNGUtility::sharedInstance()));
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->canDecodeVideo());
    const auto volume = converter->cinemaDNGVolume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->orderedFrameURLs().size(), 3u);
    EXPECT_EQ(trackOptions(*converter).sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue), (avm::AVMSize{64, 32}));
    const auto input = pipelineInputOf(*converter);
    ASSERT_TRUE(input && input->inputTrackPipelines());
    EXPECT_EQ(input->inputTrackPipelines()->size(), 1u);

    expectConvertedToProRes(*converter, 3, 64, 32);
}

// A frame that cannot be decoded does not end the clip early as if it were its end: the
// conversion reads on, then fails naming that frame, and no movie is put in place.
TEST_F(AVCCinemaDNGMediaAssetConverterTest, AnUndecodableFrameFailsTheConversionNamingIt) {
    const URL clip = dngClip(4);
    auto converter =
        std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(converterFor(clip, HDFAdobeCinemaDNGUtility::sharedInstance()));
    ASSERT_TRUE(converter);
    // Spoiled only after the converter is made, so that the set-up sees a whole clip and the
    // failure comes from the run. Numbers start at 0, so this is the third of four frames, and a
    // good one follows it: stopping here quietly would look like a clip of two frames.
    negvault::testing::writeText(clip / "A001_000002.dng", "not a frame");
    const auto error = run(*converter);
    ASSERT_TRUE(error.has_value());
    // The message must carry the frame's number, so that a user can find the file.
    EXPECT_NE(error->message().find("frame 2"), std::string::npos) << error->message();
    // The name the finished movie would have must stay unused after a failure.
    EXPECT_FALSE(std::filesystem::exists(out / "converted.mov"));
}

// The other utility must lead to the same converter class for the same kind of folder.
TEST_F(AVCCinemaDNGMediaAssetConverterTest, BlackmagicUrsaFoldersAreAdobeCinemaDngOnes) {
    const URL clip = dngClip(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(
        converterFor(clip, HDFBlackMagicURSAUtility::sharedInstance())));
}

// Changes the rate on the volume of one converter again and again, so the duration must be worked
// out from the volume at each call and not stored when the converter is made.
TEST_F(AVCCinemaDNGMediaAssetConverterTest, TheFrameDurationIsOneFrameAtTheVolumesRate) {
    const URL clip = dngClip(1);
    auto converter = AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(clip, std::nullopt, work);
    ASSERT_TRUE(converter);
    struct Case {
        const char* name;
        avm::AVMVideoFrameRate code;
        std::pair<long long, int> duration;
    };
    // The timescale is the rounded rate times 1000: 29.97 rounds to 30 and gives 30000. Drop frame
    // changes how timecode is counted, not how long a frame lasts, so it is timed like plain
    // 29.97.
    const Case cases[] = {
        {"24", avm::kAVMFrameRate24, {1000, 24000}},
        {"25", avm::kAVMFrameRate25, {1000, 25000}},
        // An NTSC rate lasts 1001 thousandths of its whole rate, not 1000.
        {"23.976", avm::kAVMFrameRate23_976, {1001, 24000}},
        {"29.97 drop frame", avm::kAVMFrameRate29_97DF, {1001, 30000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter->cinemaDNGVolume()->setPresentationFrameRate(c.code);
        EXPECT_EQ(valueAndTimescale(converter->nativeFrameDuration()), c.duration);
    }
    // An unknown rate must give an invalid time, not a guessed one.
    converter->cinemaDNGVolume()->setPresentationFrameRate(avm::kAVMFrameRateUnknown);
    EXPECT_FALSE(converter->nativeFrameDuration().isValid());
    // Comes after the rate checks, since those reach the volume through the converter and there is
    // none from here on.
    converter->setCinemaDNGVolume(nullptr);
    EXPECT_FALSE(converter->nativeFrameDuration().isValid());
    // Without a volume the decoded size is the base rule's alone, which knows none.
    EXPECT_EQ(converter->videoConversionOptionsForVideoTrack(AVCInternalMediaAssetTrack{}).sizeValue(
                  cc::kAVMDecodedVideoFrameDimensionsValue),
              (avm::AVMSize{0, 0}));
}

// A folder that holds a file but no frame must be refused like an empty one, by the initialiser
// and through the utility alike.
TEST_F(AVCCinemaDNGMediaAssetConverterTest, AFolderWithoutFramesGivesNoConverter) {
    const URL empty = folder / "empty";
    std::filesystem::create_directories(empty);
    // The text file makes sure that frames are looked for, not just any entry in the folder.
    negvault::testing::writeText(empty / "notes.txt", "no frames here");
    EXPECT_FALSE(AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(empty, std::nullopt, work));
    EXPECT_FALSE(converterFor(empty, HDFAdobeCinemaDNGUtility::sharedInstance()));
}

}  // namespace
}  // namespace mediorb

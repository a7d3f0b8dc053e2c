// RED rolls and clips: recognition through the RED reader double, the roll's R3D files as
// merge partners, span prefixes, the RMD sidecar, metadata and poster frame indexes.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "formats/raw/red/HDFRedEpicUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;
using svc::testing::ScopedService;

// The opening of an R3D file: a header atom's size and the "RED2" tag.
std::string r3dBytes() { return std::string("\x00\x00\x02\x00RED2", 8) + std::string(504, '\0'); }

// Partners come in the order the folder is listed, which is not fixed across file systems, so the
// tests compare sorted lists.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The prefix keeps the case of the name, and a name of one part that holds the extension leaves
// nothing.
TEST(RedSpans, PrefixIsTheNameUpToTheSpanNumber) {
    EXPECT_EQ(HDFRedUtility::spanPrefixForFileName("A001_C001_0101AB_001.R3D"), "A001_C001_0101AB_");
    EXPECT_EQ(HDFRedUtility::spanPrefixForFileName("a001_c001_0101ab_002.r3d"), "a001_c001_0101ab_");
    EXPECT_EQ(HDFRedUtility::spanPrefixForFileName("CLIP.r3d"), "");
}

TEST(RedRoll, SpansOfOneClipAndVolumesOfTheWholeRoll) {
    // Both runs must find the same partners, since folder and file names are matched without
    // regard to case. No reader double is needed: partners come from the folder listing and the
    // names alone.
    for (const bool lowerCase : {false, true}) {
        SCOPED_TRACE(lowerCase ? "lower case" : "upper case");
        auto name = [&](std::string text) {
            if (lowerCase) std::transform(text.begin(), text.end(), text.begin(), ::tolower);
            return text;
        };
        FormatTestFolder root;
        const std::string clip = name("A001_0101AB.RDM/A001_C001_0101AB.RDC/");
        const auto span1 = root.write(clip + name("A001_C001_0101AB_001.R3D"), r3dBytes());
        const auto span2 = root.write(clip + name("A001_C001_0101AB_002.R3D"), r3dBytes());
        const auto span3 = root.write(clip + name("A001_C001_0101AB_003.R3D"), r3dBytes());
        // The sidecar lies among the spans but is no R3D file, so it must not be listed.
        root.write(clip + name("A001_C001_0101AB.RMD"), "<rmd/>");
        const auto other = root.write(name("A001_0101AB.RDM/A001_C002_0101XY.RDC/A001_C002_0101XY_001.R3D"), r3dBytes());
        // An R3D file in a folder without .RDC in its name is not one of the roll's volumes.
        root.write(name("A001_0101AB.RDM/NOTES/A001_C003_0101ZZ_001.R3D"), r3dBytes());

        const auto& red = *HDFRedUtility::sharedInstance();
        EXPECT_EQ(sorted(red.orderedVolumeURLsForVideoFile(span1)), sorted({span1, span2, span3, other}));
        // The prefix A001_C001_0101AB_ leaves out the clip A001_C002_0101XY, and asking with the
        // second span also finds the first.
        EXPECT_EQ(sorted(red.orderedSpanURLsForVideoFile(span2)), sorted({span1, span2, span3}));
        EXPECT_TRUE(red.orderedSpanURLsForVideoFile(other).empty());  // a lone span
        // The extension is refused before a folder is listed, so x.mov need not exist.
        EXPECT_TRUE(red.orderedVolumeURLsForVideoFile(root.path() / clip / "x.mov").empty());
    }
}

// Volumes are counted over the whole roll, not in each clip folder: one file in each of two
// folders makes two, and removing one leaves fewer than the two needed.
TEST(RedRoll, TwoClipFoldersOfOneFileEachAreTheRollsVolumes) {
    FormatTestFolder root;
    const auto a = root.write("R.RDM/A.RDC/A_001.R3D", r3dBytes());
    const auto b = root.write("R.RDM/B.RDC/B_001.R3D", r3dBytes());
    EXPECT_EQ(sorted(HDFRedUtility::sharedInstance()->orderedVolumeURLsForVideoFile(a)), sorted({a, b}));
    fs::remove(b);
    EXPECT_TRUE(HDFRedUtility::sharedInstance()->orderedVolumeURLsForVideoFile(a).empty());
}

TEST(RedClip, RecognitionMetadataAndSidecar) {
    FormatTestFolder root;
    const auto clipFile = root.write("R.RDM/C.RDC/CLIP.r3d", r3dBytes());
    const auto rmd = root.write("R.RDM/C.RDC/CLIP.RMD", "<rmd/>");
    const auto outside = root.write("elsewhere.RMD", "<rmd/>");
    const auto notR3D = root.write("R.RDM/C.RDC/CLIP.mov", "");
    auto fake = std::make_shared<svc::testing::FakeRedServices>();
    // The double loads everything, so the zeros below come from the utility's own checks on the
    // file and its name.
    fake->loadableClips.setFallback(true);
    fake->clipsWithAudio.set(clipFile, true);
    svc::AVMOptions clipMetadata;
    clipMetadata.set(cc::kHDFMediaMetadataCameraModel, "RED DSMC2");
    clipMetadata.set(cc::kHDFMediaMetadataTotalFrames, 100u);
    fake->clipMetadata.set(clipFile, clipMetadata);
    fake->sidecars.set(clipFile, rmd);
    // The utility asks for the current services on each call, so the shared instance uses this
    // double even if it was made earlier.
    ScopedService<svc::RedServices> installed(fake);

    const auto& red = *HDFRedUtility::sharedInstance();
    EXPECT_EQ(levelOf(red, clipFile), 0x1u);
    EXPECT_EQ(levelOf(red, notR3D), 0u);
    // A folder is not a file, so its name is not looked at.
    EXPECT_EQ(levelOf(red, root.path()), 0u);
    EXPECT_TRUE(red.fileAtURLHasVideoTrack(clipFile));
    EXPECT_TRUE(red.fileAtURLHasAudioTrack(clipFile));
    EXPECT_FALSE(red.trackDecodingInformationForMediaVolumeAtURL(clipFile));
    const auto metadata = red.metadataDictionaryForFileAtURL(clipFile, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("RED"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataCameraModel), MetadataValue::text("RED DSMC2"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaConstantQuillonFileContainer), MetadataValue::text(cc::QLBMediaFileContainerR3D));
    // Comes from the file system's entries, not from the double's clip metadata.
    EXPECT_TRUE(metadata.contains(cc::kHDFMediaMetadataSize));
    EXPECT_EQ(red.sidecarURLsForMediaFile(clipFile), std::vector<fs::path>{rmd});
    // A sidecar the clip names outside its folder, or the clip itself, is not taken.
    fake->sidecars.set(clipFile, outside);
    // The absolute path is not joined to the clip folder, and its parent is the test root, not
    // C.RDC.
    EXPECT_TRUE(red.sidecarURLsForMediaFile(clipFile).empty());
    fake->sidecars.set(clipFile, clipFile);
    // The clip does lie in its own folder, so here the same-file check is what refuses it.
    EXPECT_TRUE(red.sidecarURLsForMediaFile(clipFile).empty());
    // The subclasses name their own format.
    EXPECT_EQ(HDFRedEpicUtility().metadataDictionaryForFileAtURL(clipFile, {}).at(cc::kHDFMediaMetadataMediaFormat),
              MetadataValue::text("RED Epic Dragon"));
    // The value comes from the .R3D ending alone: 0x89 is video, video essence and card clip
    // together.
    EXPECT_EQ(levelOf(*HDFRedONEUtility::sharedInstance(), root.write("R.RDM/C.RDC/B.R3D", r3dBytes())), 0x89u);
    EXPECT_EQ(HDFRedONEUtility::sharedInstance()->volumeRootsList(), std::vector<std::string>{".RDM/"});
}

TEST(RedPosters, LocationsOfAHundredFrameClipAskForFramesZeroFiftyAndNinetyNine) {
    FormatTestFolder root;
    const auto clipFile = root.write("A_001.R3D", r3dBytes());
    auto queue = std::make_shared<svc::testing::FakeREDDecodeQueue>();
    queue->frames = 100;
    // The only frames with an image are those expected for the locations: 0.5 of 100 is frame 50,
    // and 1.0 is held to the last frame, 99.
    for (const std::uint64_t index : {0u, 50u, 99u}) {
        queue->decodableFrames[index] = avm::AVMImage::imageWithWidth(64, 32, avm::kAVMPixelFormat32BGRA);
    }
    auto fake = std::make_shared<svc::testing::FakeRedServices>();
    fake->decodeQueues.set(clipFile, queue);
    ScopedService<svc::RedServices> installed(fake);

    std::promise<std::vector<std::vector<std::uint8_t>>> answer;
    // The handler refers to the local promise and may run on another thread, so its answer is
    // waited for before the checks.
    HDFRedUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        clipFile, {0.0, 0.5, 1.0}, 1000, [&](auto tiffs) { answer.set_value(std::move(tiffs)); });
    auto delivered = answer.get_future();
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(delivered.get().size(), 3u);
    // One call carries all three indexes; a decode for each location would count three.
    EXPECT_EQ(queue->calls.arguments("asynchronuslyDecodeFramesAtIndexes").size(), 1u);
    EXPECT_EQ(fake->lastOptions.unsignedValue(cc::kAVMFormatTypeKey), 32u);

    // No queue for the clip: nothing, at once.
    bool empty = false;
    // The double has no queue for this file, so the handler runs on this thread before the call
    // returns and a plain bool can be read straight after.
    HDFRedUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        root.write("B_001.R3D", r3dBytes()), {0.0}, 1000, [&](auto tiffs) { empty = tiffs.empty(); });
    EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace mediorb

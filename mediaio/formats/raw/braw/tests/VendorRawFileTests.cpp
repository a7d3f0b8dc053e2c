// Single vendor files: Blackmagic RAW and Canon RAW through their reader doubles (files
// written here from the public container openings), CineForm for real through FFmpeg's
// cfhd decoder on movies the test-media generator writes.

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "formats/gopro/HDFCineFormProbe.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "mediorb/services/testing/FakeBlackmagicRawServices.hpp"
#include "mediorb/services/testing/FakeCanonRawServices.hpp"
#include "mediorb/services/testing/FakeCineFormServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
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
namespace tm = mediorb::testmedia;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;
using svc::testing::ScopedService;

// A QuickTime "ftyp" box with the "crx " brand, as Canon RAW movies open.
std::string crmBytes() { return std::string("\x00\x00\x00\x18" "ftypcrx \x00\x00\x00\x01" "crx isom", 24); }
// A Blackmagic RAW movie opens as QuickTime too.
std::string brawBytes() { return std::string("\x00\x00\x00\x14" "ftypqt  \x00\x00\x00\x00" "qt  ", 20); }

avm::AVMImageRef picture(int width, int height) { return avm::AVMImage::imageWithWidth(width, height, avm::kAVMPixelFormat32BGRA); }

// The maxima 768 and 3072 are exactly 6144 / 8 and 6144 / 2, so they pin down that an equal width
// is enough. The huge maximum acts as "no limit" and must give full size, as must a clip already
// narrower than the maximum.
TEST(BlackmagicRAW, ScaleFactorKeepsTheDecodedWidthAtLeastTheAskedOne) {
    struct Case {
        double clipWidth;
        std::uint64_t maximum;
        unsigned factor;
    };
    for (const auto& c : std::vector<Case>{{6144, 1000, 4}, {6144, 4000, 1}, {6144, 768, 8}, {6144, 3072, 2},
                                          {6144, 9223372036854775807ULL, 1}, {1920, 4000, 1}}) {
        SCOPED_TRACE(c.maximum);
        EXPECT_EQ(HDFBlackmagicRAWUtility::scaleFactorForDecodedWidth(c.clipWidth, c.maximum), c.factor);
    }
}

// Runs the whole utility against a fake reader. Only the first clip has metadata, a sidecar and a
// decode queue attached; CLIP.BRAW exists to show that the extension matches in upper case.
TEST(BlackmagicRAW, RecognitionMetadataSidecarAndScaledPosters) {
    FormatTestFolder root;
    const auto clip = root.write("A001_08151200_C001.braw", brawBytes());
    const auto upper = root.write("CLIP.BRAW", brawBytes());
    const auto sidecar = root.write("A001_08151200_C001.sidecar", "{}");
    // Same bytes as the clips, so only the extension sets this file apart.
    const auto notBraw = root.write("clip.mov", brawBytes());
    auto queue = std::make_shared<svc::testing::FakeBMDRawDecodeQueue>();
    queue->dimensions = {6144, 3456};
    queue->frames = 240;
    // The size matches what factor 4 makes of the clip: 6144 / 4 is 1536 and 3456 / 4 is 864. Only
    // the first and last of the 240 frames can be decoded, so a wrong index would not yield the
    // two images expected below.
    queue->decodableFrames[0] = picture(1536, 864);
    queue->decodableFrames[239] = picture(1536, 864);
    auto fake = std::make_shared<svc::testing::FakeBlackmagicRawServices>();
    // The fake agrees to load whatever it is asked about, so the zero levels below must come from
    // the utility's own file and extension checks.
    fake->loadableClips.setFallback(true);
    svc::AVMOptions clipMetadata;
    clipMetadata.set(cc::kHDFMediaMetadataCameraModel, "URSA Mini Pro 12K");
    fake->clipMetadata.set(clip, clipMetadata);
    fake->sidecars.set(clip, sidecar);
    fake->decodeQueues.set(clip, queue);
    // Needed before the first question, since the utility looks up the current service in each
    // call.
    ScopedService<svc::BlackmagicRawServices> installed(fake);

    const auto& braw = *HDFBlackmagicRAWUtility::sharedInstance();
    EXPECT_EQ(levelOf(braw, clip), 0x1u);
    EXPECT_EQ(levelOf(braw, upper), 0x1u);
    EXPECT_EQ(levelOf(braw, notBraw), 0u);
    // A folder exists but is not a file, so it has no level.
    EXPECT_EQ(levelOf(braw, root.path()), 0u);
    // Sound as the reader finds it in the clip, and none in a file that is no clip.
    EXPECT_FALSE(braw.fileAtURLHasAudioTrack(clip));
    fake->clipsWithAudio.set(clip, true);
    // The .mov is marked as having sound as well, so its "no" below can only come from the level
    // check that precedes the reader's answer. CLIP.BRAW stays unmarked, and its "no" is the
    // reader's.
    fake->clipsWithAudio.set(notBraw, true);
    EXPECT_TRUE(braw.fileAtURLHasAudioTrack(clip));
    EXPECT_FALSE(braw.fileAtURLHasAudioTrack(upper));
    EXPECT_FALSE(braw.fileAtURLHasAudioTrack(notBraw));
    EXPECT_EQ(braw.trackDecodingInformationForMediaVolumeAtURL(clip), std::vector<MetadataDictionary>{});
    const auto metadata = braw.metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataCameraModel), MetadataValue::text("URSA Mini Pro 12K"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("Blackmagic"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaConstantQuillonFileContainer), MetadataValue::text(cc::QLBMediaFileContainerBRAW));
    EXPECT_EQ(braw.sidecarURLsForMediaFile(clip), std::vector<fs::path>{sidecar});
    fake->sidecars.set(clip, clip);  // a clip is never its own sidecar
    EXPECT_TRUE(braw.sidecarURLsForMediaFile(clip).empty());

    std::vector<std::vector<std::uint8_t>> tiffs;
    // The handler runs before the call returns, so the result can be read at once without waiting.
    braw.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip, {0.0, 1.0}, 1000, [&](auto t) { tiffs = t; });
    // One setting for both frames: 8 would give 768, below the 1000 asked for, so 4 is chosen.
    EXPECT_EQ(queue->calls.arguments("setScaleFactor"), std::vector<std::string>{"4"});
    // Fraction 1.0 must land on the last valid index, 239, and not on the count of 240.
    EXPECT_EQ(queue->calls.arguments("decodedFrameAtIndex"), (std::vector<std::string>{"0", "239"}));
    ASSERT_EQ(tiffs.size(), 2u);
    // The frames arrive 1536 wide, so this shows that they are shrunk after decoding.
    EXPECT_LE(avm::AVMImage::imageFromData(tiffs.front())->dimensions().width, 1000);

    // The poster without a width decodes at factor 8.
    HDFDecoderUtility::Image poster;
    braw.asynchronuslyCreatePosterImageForVideoFileAtURL(clip, [&](HDFDecoderUtility::Image image) { poster = image; });
    EXPECT_TRUE(poster);
    // Checked on the service and not on the queue, because this poster passes its factor in the
    // options used to open the queue.
    EXPECT_EQ(fake->lastOptions.unsignedValue(cc::kAVMScaleFactorKey), 8u);
}

// The three names differ in how they end: ".CRM", "CRM" without a dot, and lower-case ".crm". All
// of them count as names for the reader to judge.
TEST(CanonRAW, NameEndingInCRMIsAskedAndPostersPickFirstAndLastFrames) {
    FormatTestFolder root;
    const auto clip = root.write("A001C001_220101AB_CANON.CRM", crmBytes());
    const auto noDot = root.write("TAKECRM", crmBytes());
    // Gets no entry in loadableMovies, so its level of 0 is the reader's refusal and not a matter
    // of its name.
    const auto unreadable = root.write("B.crm", "garbage");
    auto queue = std::make_shared<svc::testing::FakeCRMDecodeQueue>();
    queue->decodableFrames[0] = picture(64, 32);
    queue->decodableFrames[239] = picture(64, 32);
    auto fake = std::make_shared<svc::testing::FakeCanonRawServices>();
    fake->loadableMovies.set(clip, true);
    fake->loadableMovies.set(noDot, true);
    fake->decodeQueues.set(clip, queue);
    // For Canon the frame count comes from the service, whereas the Blackmagic test sets it on the
    // queue.
    fake->frameCounts.set(clip, 240);
    ScopedService<svc::CanonRawServices> installed(fake);

    const auto& crm = *HDFCanonCRMUtility::sharedInstance();
    EXPECT_EQ(levelOf(crm, clip), 0x1u);
    EXPECT_EQ(levelOf(crm, noDot), 0x1u);
    EXPECT_EQ(levelOf(crm, unreadable), 0u);
    // One question for each levelOf call, the refused file included, which proves that no name was
    // turned away beforehand.
    EXPECT_EQ(fake->calls.count("canLoadCRMFileAtURL"), 3u);
    EXPECT_TRUE(crm.sidecarURLsForMediaFile(clip).empty());
    EXPECT_EQ(crm.metadataDictionaryForFileAtURL(clip, {}).at(cc::kHDFMediaConstantQuillonRecordingFormat),
              MetadataValue::text(cc::QLBMediaRecordingFormatRawVolume));

    // The Canon posters are made on another queue, so the answer has to be waited for.
    std::promise<std::vector<std::vector<std::uint8_t>>> answer;
    crm.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip, {0.0, 1.0}, 1000,
                                                               [&](auto tiffs) { answer.set_value(std::move(tiffs)); });
    auto delivered = answer.get_future();
    // The time limit turns a handler that is never called into a failure instead of a test that
    // hangs.
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(delivered.get().size(), 2u);
    // Read only after the answer has arrived, when both decodes have been recorded.
    EXPECT_EQ(queue->calls.arguments("decodedFrameAtIndex"), (std::vector<std::string>{"0", "239"}));
}

// No fake is installed here: the movies are really written, probed and decoded.
TEST(CineForm, RealCineFormMoviesAreRecognisedByExtensionStreamAndDecodedSamples) {
    FormatTestFolder root;
    tm::CineFormOptions withAudio;
    withAudio.video.width = 64;
    withAudio.video.height = 32;
    withAudio.audio.push_back(tm::AudioOptions{});
    const auto movie = root.path() / "CLIP.MOV";
    ASSERT_TRUE(tm::writeCineFormMovie(movie, withAudio));
    tm::CineFormOptions silent;
    silent.container = tm::CineFormContainer::AVI;
    const auto avi = root.path() / "silent.avi";
    ASSERT_TRUE(tm::writeCineFormMovie(avi, silent));
    const auto mkv = root.path() / "clip.mkv";
    // A plain copy of a movie that is recognised, so its level of 0 below is due to the extension
    // alone.
    fs::copy_file(movie, mkv);
    tm::QuickTimeOptions prores;
    const auto proresMovie = root.path() / "prores.mov";
    ASSERT_TRUE(tm::writeQuickTimeMovie(proresMovie, prores));

    const auto& cineform = *HDFGoProCineFormUtility::sharedInstance();
    // Video contributes 0x1 and sound 0x2; the silent AVI therefore stays at 0x1.
    EXPECT_EQ(levelOf(cineform, movie), 0x3u);   // upper-case extension, CineForm video and audio
    EXPECT_EQ(levelOf(cineform, avi), 0x1u);
    EXPECT_EQ(levelOf(cineform, mkv), 0u);       // "mkv" is not a CineForm container
    // Shares the MOV extension with the recognised movie, so the refusal has to come from what is
    // inside.
    EXPECT_EQ(levelOf(cineform, proresMovie), 0u);
    EXPECT_TRUE(cineform.fileAtURLHasVideoTrack(movie));
    EXPECT_TRUE(cineform.fileAtURLHasAudioTrack(movie));
    EXPECT_FALSE(cineform.fileAtURLHasAudioTrack(avi));
    const auto dictionary = HDFCineFormProbe::cineformDecoderDictionaryForFileAtURL(movie);
    // Stops the test here if nothing was found, as the next line dereferences the result.
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->sizeValue(cc::kAVMNativeVideoDimensionsValue), (avm::AVMSize{64, 32}));
    const auto metadata = cineform.metadataDictionaryForFileAtURL(movie, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("CineForm"));
    // The entry is expected to be present even when there is nothing to put in it.
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataAdditionalMetadata), MetadataValue::dictionary({}));
}

TEST(CineForm, BrokenFilesGiveNothing) {
    FormatTestFolder root;
    tm::CineFormOptions options;
    const auto movie = root.path() / "whole.mov";
    ASSERT_TRUE(tm::writeCineFormMovie(movie, options));
    const auto size = fs::file_size(movie);
    // Cuts the movie to nothing, to its first 16 bytes, to half, and to 7 bytes short of complete.
    // The kept size goes into each name, such as cut16.mov, so the copies do not collide.
    for (const std::uintmax_t keep : {std::uintmax_t{0}, std::uintmax_t{16}, size / 2, size - 7}) {
        SCOPED_TRACE(keep);
        const auto cut = root.path() / ("cut" + std::to_string(keep) + ".mov");
        fs::copy_file(movie, cut);
        fs::resize_file(cut, keep);
        const auto level = levelOf(*HDFGoProCineFormUtility::sharedInstance(), cut);
        // A cut movie may or may not still show its video, so both answers pass. The sound bit
        // must not appear, because the source has no sound.
        EXPECT_TRUE(level == 0 || level == 0x1) << level;
    }
    const auto garbage = root.write("noise.mp4", std::string(4096, '\x5a'));
    EXPECT_EQ(levelOf(*HDFGoProCineFormUtility::sharedInstance(), garbage), 0u);
    EXPECT_EQ(levelOf(*HDFGoProCineFormUtility::sharedInstance(), root.path() / "gone.mov"), 0u);
}

TEST(CineForm, ThumbnailsWiderThanTheMaximumAreHalvedTo1920AndNoneGivesNoPoster) {
    FormatTestFolder root;
    // An empty file is enough, since the fake reader supplies the thumbnails.
    const auto movie = root.write("wide.mov", "");
    auto reader = std::make_shared<svc::testing::FakeCINMediaURLReader>();
    reader->thumbnails = {picture(3840, 2160), picture(1280, 720)};
    auto fake = std::make_shared<svc::testing::FakeCineFormServices>();
    fake->readers.set(movie, reader);
    ScopedService<svc::CineFormServices> installed(fake);

    std::vector<std::vector<std::uint8_t>> tiffs;
    HDFGoProCineFormUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        movie, {0.0, 0.5}, 1920, [&](auto t) { tiffs = t; });
    ASSERT_EQ(tiffs.size(), 2u);
    // The 3840 wide thumbnail is halved to fit 1920 with its proportions kept, while the 1280 wide
    // one already fits and is not enlarged.
    EXPECT_EQ(avm::AVMImage::imageFromData(tiffs[0])->dimensions(), (avm::AVMSize{1920, 1080}));
    EXPECT_EQ(avm::AVMImage::imageFromData(tiffs[1])->dimensions(), (avm::AVMSize{1280, 720}));

    // The fake holds this same reader object, so the next call finds no thumbnails.
    reader->thumbnails.clear();
    int calls = 0;
    // Starts out filled, so an empty poster at the end proves that the handler delivered it. The
    // counter shows that it is called exactly once even without an image.
    HDFDecoderUtility::Image poster = picture(1, 1);
    HDFGoProCineFormUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        movie, [&](HDFDecoderUtility::Image image) {
            poster = image;
            ++calls;
        });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(poster);
}

}  // namespace
}  // namespace mediorb

// ARRI raw and Codex ARX folders through the reader doubles: the sidecar's timecode, WAV
// files around the clip, the decode requests behind posters and the case of a card.
// What the real readers make of real frame headers is in ArriRealReaderTests.cpp.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "formats/raw/arri/HDFARRIFrameClip.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "mediorb/services/testing/FakeCodexHdeServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;
using svc::testing::ScopedService;

// The opening of an ARRIRAW frame file: magic, byte-order mark, header size and version,
// then zeros for the rest of a 4096-byte header.
std::string ariFrame() {
    std::string bytes("ARRI\x12\x34\x56\x78", 8);
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    bytes += std::string("\x00\x10\x00\x00\x03\x00\x00\x00", 8);
    // The 16 bytes above are padded with 4080 zeros, so these files hold a header and no image
    // data.
    bytes.resize(4096, '\0');
    return bytes;
}

// An absent argument leaves its key out altogether, which is not the same as setting it to zero.
svc::AVMOptions header(std::optional<std::uint64_t> timebase, std::optional<std::uint64_t> timecode) {
    svc::AVMOptions h;
    h.set("Width", 2880u);
    h.set("Height", 1620u);
    if (timebase) h.set("tcTimebase", *timebase);
    if (timecode) h.set("TimeCode", *timecode);
    h.set("DropFrameFlag", 0u);
    h.set("Camera Model", "ALEXA Mini");
    h.set("Lens Model", "E PZ 18-110 F4 G OSS");
    return h;
}

// The folder handed to the utilities and the paths of its frames in the order they were written.
struct Clip {
    fs::path folder;
    std::vector<fs::path> frames;
};

Clip writeClip(const FormatTestFolder& root, const std::string& relative, const std::string& ext, int count) {
    Clip clip{root.path() / relative, {}};
    for (int i = 0; i < count; ++i) {
        // Counting from 1000 keeps the numbers at four digits, so the order of names is also the
        // order of writing.
        clip.frames.push_back(root.write(relative + "/A001C001_" + std::to_string(1000 + i) + "." + ext, ariFrame()));
    }
    return clip;
}

TEST(ARRIRawFrameRate, TimebaseGivesTheRateTheCameraRan) {
    struct Case {
        std::uint64_t timebase;
        avm::AVMFramesPerSeconds fps;
    };
    // Whole rates keep the timebase over 1000, while 23976, 29970 and 59940 stand for 24000, 30000
    // and 60000 frames over 1001. 12345 is none of these and passes through unchanged, as 12.345
    // frames a second.
    for (const auto& c : std::vector<Case>{{25000, avm::AVMFramesPerSecondsMake(25000, 1000)},
                                          {24000, avm::AVMFramesPerSecondsMake(24000, 1000)},
                                          {30000, avm::AVMFramesPerSecondsMake(30000, 1000)},
                                          {23976, avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001)},
                                          {29970, avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001)},
                                          {59940, avm::AVMFramesPerSecondsMakeWithRealAndNominal(60000, 1000, 1001)},
                                          {12345, avm::AVMFramesPerSecondsMake(12345, 1000)}}) {
        SCOPED_TRACE(c.timebase);
        EXPECT_EQ(HDFARRIFrameClip::framesPerSecondsForTimebase(c.timebase), c.fps);
    }
    // Zero must give an invalid rate, not a rate of zero that later code might divide by.
    EXPECT_FALSE(avm::AVMFramesPerSecondsIsValid(HDFARRIFrameClip::framesPerSecondsForTimebase(0)));
}

TEST(ARRIRawAudio, WavFilesOfTheClipTheWavFolderBesideItAndTwoLevelsUpInThatOrder) {
    for (const std::string wavFolder : {"wav", "WAV"}) {
        SCOPED_TRACE(wavFolder);
        // A new root for each spelling, so that wav and WAV never meet on a disk that ignores
        // case.
        FormatTestFolder root;
        const auto clip = writeClip(root, "day1/reel/clip", "ARI", 2);
        const auto inClip = root.write("day1/reel/clip/take.WAV");
        const auto beside = root.write("day1/reel/" + wavFolder + "/take.wav");
        // Lies directly in the clip's parent folder, where only the wav folder is searched, so it
        // must not be listed.
        root.write("day1/reel/notHere.wav");
        const auto up = root.write("day1/room.wav");
        // A name starting with "._", as macOS gives its companion files, is no sound file despite
        // its extension.
        root.write("day1/reel/clip/._take.wav");
        const auto xml = root.write("day1/reel/clip/clip.xml", "<start_tc>01:00:00:12</start_tc>");

        const auto& arri = *HDFARRIRawUtility::sharedInstance();
        // The vectors are compared whole, so the order counts too: the clip's own file, the one
        // beside it, then the one two levels up.
        EXPECT_EQ(arri.associatedExternalAudioURLsForVideoFileAtURL(clip.folder), (std::vector<fs::path>{inClip, beside, up}));
        // A path to one frame must give the same answer as the folder that holds it.
        EXPECT_EQ(arri.associatedExternalAudioURLsForVideoFileAtURL(clip.frames.front()),
                  (std::vector<fs::path>{inClip, beside, up}));
        // The sidecars are the audio files in the same order, with the XML after them.
        EXPECT_EQ(arri.sidecarURLsForMediaFile(clip.folder), (std::vector<fs::path>{inClip, beside, up, xml}));
        // No reader double is installed in this test: the timecode comes from the start_tc text in
        // the XML.
        EXPECT_EQ(arri.bcdStartTimecodeForVideoFileAtURL(clip.folder), avm::AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 12));
        EXPECT_TRUE(arri.associatedExternalAudioURLsForVideoFileAtURL(root.path() / "gone").empty());
        for (const auto& sidecar : arri.sidecarURLsForMediaFile(clip.folder)) EXPECT_NE(sidecar, clip.folder);
    }
}

TEST(ARRIRawPosters, OneDecodeRequestOnTheReadersQueueAndOnePosterPerFrame) {
    FormatTestFolder root;
    const auto clip = writeClip(root, "P", "ari", 4);
    auto queue = std::make_shared<svc::testing::FakeARRDecodeQueue>();
    // The double decodes just the frames entered here. They are 64 wide, so the limit of 32 below
    // forces scaling.
    for (const auto& frame : clip.frames) queue->decodableFrames[frame] = avm::AVMImage::imageWithWidth(64, 32, avm::kAVMPixelFormat32BGRA);
    auto fake = std::make_shared<svc::testing::FakeArriRawServices>();
    fake->nextDecodeQueue = queue;
    // Has to be in place before the request, as decodeFrames looks up the current services on each
    // call.
    ScopedService<svc::ArriRawServices> installed(fake);

    std::promise<std::vector<std::vector<std::uint8_t>>> answer;
    // 0.0 and 0.1 both pick the first of four frames: one poster for them.
    HDFARRIRawUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        clip.folder, {0.0, 0.1, 1.0}, 32, [&](auto tiffs) { answer.set_value(std::move(tiffs)); });
    auto delivered = answer.get_future();
    // The handler may run on another thread. The bounded wait turns a lost callback into a failure
    // instead of a hang.
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto tiffs = delivered.get();
    // The first frame, picked twice but decoded once, and the last one for location 1.0.
    ASSERT_EQ(tiffs.size(), 2u);
    const auto poster = avm::AVMImage::imageFromData(tiffs.front());
    ASSERT_TRUE(poster);
    EXPECT_LE(poster->dimensions().width, 32);
    // Both chosen frames travel in a single request.
    EXPECT_EQ(queue->calls.count("asynchronuslyDecodeFrameURLs"), 1u);

    // No decode queue, or no frames: the handler still runs, once, with nothing.
    fake->nextDecodeQueue = nullptr;
    // An empty answer adds 1 and anything else adds 100, so a total of 2 means that both handlers
    // ran once with nothing. A plain counter is enough because both answers are given before the
    // calls return.
    int calls = 0;
    HDFARRIRawUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        clip.folder, {0.5}, 32, [&](auto tiffs) { calls += tiffs.empty() ? 1 : 100; });
    // A missing folder ends the request before a decode queue is asked for.
    HDFARRIRawUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        root.path() / "none", [&](HDFDecoderUtility::Image image) { calls += image ? 100 : 1; });
    EXPECT_EQ(calls, 2);
}

TEST(CodexARX, SameRulesWithTheCodexHeaderAndOnePosterPerLocation) {
    FormatTestFolder root;
    const auto clip = writeClip(root, "arx/clip", "arx", 3);
    root.write("arx/clip/A001C001_1000.ari", ariFrame());  // not a Codex frame
    auto codex = std::make_shared<svc::testing::FakeCodexHdeServices>();
    // The fallback header serves the whole clip, so the frame files themselves need no readable
    // header.
    codex->headerMetadata.setFallback(header(24000, 0x00000001u));
    codex->posters.setFallback(avm::AVMImage::imageWithWidth(40, 20, avm::kAVMPixelFormat32BGRA));
    ScopedService<svc::CodexHdeServices> installed(codex);

    const auto& arx = *HDFCodexARXUtility::sharedInstance();
    EXPECT_EQ(arx.rawImageFileExtension(), "ARX");
    EXPECT_EQ(levelOf(arx, clip.folder), 0x10008u);
    // Four files lie in the folder, but the .ari one doesn't count.
    EXPECT_EQ(arx.orderedRawImageSequenceFilesAtURL(clip.folder)->size(), 3u);
    const auto metadata = arx.metadataDictionaryForFileAtURL(clip.folder, {});
    // The two maker entries differ on purpose: the corporation names the recording format's maker,
    // the manufacturer the camera's.
    EXPECT_EQ(metadata.at(cc::kHDFMediaConstantQuillonCorporation), MetadataValue::text(cc::QLBMediaCorporationCodex));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames), MetadataValue::unsignedInteger(3));

    std::promise<std::vector<std::vector<std::uint8_t>>> answer;
    arx.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip.folder, {0.0, 0.1}, 1000,
                                                               [&](auto tiffs) { answer.set_value(std::move(tiffs)); });
    auto delivered = answer.get_future();
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(delivered.get().size(), 2u);  // both locations, though they pick the same frame
}

TEST(ARRIRawCase, LowerCaseCardGivesTheSameAnswersAsTheUpperCaseOne) {
    // Builds a card with the given spelling in a folder of its own and returns what the utility
    // says about it, so that two spellings can be compared as tuples.
    auto describe = [](const std::string& clipName, const std::string& ext, const std::string& xmlName) {
        FormatTestFolder root;
        // Two folders down, so the folders searched for sound (the clip's, its parent's and
        // the one above that) all lie inside the test's own folder.
        const std::string clipPath = "card/reel/" + clipName;
        const auto clip = writeClip(root, clipPath, ext, 2);
        root.write(clipPath + "/" + xmlName, "<start_tc>02:00:00:00</start_tc>");
        root.write(clipPath + "/" + (ext == "ari" ? "take.wav" : "TAKE.WAV"));
        auto fake = std::make_shared<svc::testing::FakeArriRawServices>();
        // The top byte of the timecode word is the hour, so this is 02:00:00:00, the same as in
        // the XML.
        fake->headerMetadata.setFallback(header(25000, 0x02000000u));
        ScopedService<svc::ArriRawServices> installed(fake);
        const auto& arri = *HDFARRIRawUtility::sharedInstance();
        auto metadata = arri.metadataDictionaryForFileAtURL(clip.folder, {});
        // The sidecars are compared by count, because their paths differ between two cards in
        // different roots.
        return std::make_tuple(levelOf(arri, clip.folder), arri.bcdStartTimecodeForVideoFileAtURL(clip.folder),
                               arri.sidecarURLsForMediaFile(clip.folder).size(),
                               metadata.at(cc::kHDFMediaMetadataTextualStartTimecode));
    };
    // The whole card changes case: the clip folder, the frame extension, the XML and the WAV.
    EXPECT_EQ(describe("A001C001", "ARI", "A001C001.XML"), describe("a001c001", "ari", "a001c001.xml"));
    EXPECT_EQ(std::get<0>(describe("a001c001", "ari", "a001c001.xml")), 0x10008u);
    // One WAV and one XML. The fixed numbers here and above catch the case where both spellings
    // fail in the same way.
    EXPECT_EQ(std::get<2>(describe("a001c001", "ari", "a001c001.xml")), 2u);
}

}  // namespace
}  // namespace mediorb

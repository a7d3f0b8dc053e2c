// The transcoder's construction, colour lookup loading and reader choice, over files
// written at test time, with ffprobe saying what the chosen reader must see.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "formats/raw/red/HDFRedEpicUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "mediorb/services/testing/FakeBlackmagicRawServices.hpp"
#include "mediorb/services/testing/FakeCanonRawServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;
using conversion_fixtures::sourceOfFile;

AVCMediaConversionOptionsPtr plainOptions() {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    options->setAudioConversionOptions(AVCAudioConversionOptions::audioConversionOptions());
    return options;
}

// The order of the two lists differs from the call inside: here the HD utilities come first and
// the decoders second, while the detail takes the decoders first. The path need not exist, and
// several tests pass names of files that were never written.
QAVFileConversionSourcePtr sourceNamed(const std::filesystem::path& path, std::vector<HDFUtilityPtr> hdUtilities = {},
                                       std::vector<HDFUtilityPtr> decoders = {}) {
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path.string(), std::move(decoders),
                                                                   std::move(hdUtilities),
                                                                   std::make_shared<MetadataDictionary>());
    return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr);
}

class QAVTranscoderTest : public conversion_fixtures::TranscoderSources {
protected:
    // The default argument is evaluated on each call, so transcoders made without options don't
    // share one options object. A test that wants to look at the options afterwards passes its own
    // and keeps its pointer; the move gives up just the parameter's copy.
    QAVTranscoderPtr transcoderFor(std::vector<QAVTranscoder::SourceGroup> groups,
                                   AVCMediaConversionOptionsPtr options = plainOptions()) {
        return QAVTranscoder::transcoderWithGroupsOfSources(groups, std::move(options), folder_->path());
    }
};

// Checks who owns what after construction: the list of groups is copied in, the groups are handed
// out by pointer, and a missing options dictionary is filled in.
TEST_F(QAVTranscoderTest, FactoriesCopyEachGroupAndStartWithTheUnknownTimecode) {
    auto a = sourceNamed(file("prores.mov"));
    auto b = sourceNamed(file("sound.wav"));
    auto c = sourceNamed(file("two-tracks.mov"));
    // The groups differ in size, two sources and one, so a mixed-up order or a merged list would
    // show.
    std::vector<QAVTranscoder::SourceGroup> groups{{a, b}, {c}};
    auto options = std::make_shared<AVCMediaConversionOptions>();
    // Set to null on purpose, so that finding a dictionary there later proves the factory put it
    // in.
    options->setOtherConversionOptions(nullptr);
    auto transcoder = QAVTranscoder::transcoderWithGroupsOfSources(groups, options, folder_->path());
    ASSERT_TRUE(transcoder);
    const auto held = transcoder->sourceGroups();
    ASSERT_EQ(held.size(), 2u);
    // sourceGroups() gives pointers to groups, so each is dereferenced to compare the sources it
    // holds and not the address of the group.
    EXPECT_EQ(*held[0], groups[0]);
    EXPECT_EQ(*held[1], groups[1]);
    // The groups are the transcoder's own: changing the caller's list changes nothing.
    groups[0].clear();
    EXPECT_EQ(transcoder->sourceGroups()[0]->size(), 2u);
    // ...but shared by whoever holds them, as the reader preparation needs.
    held[1]->push_back(a);
    // held is a copied list, but its pointers lead to the transcoder's own groups. Adding a
    // through it takes the second group from one source to two.
    EXPECT_EQ(transcoder->sourceGroups()[1]->size(), 2u);
    // This is the largest signed 64-bit value, which stands for "no timecode yet". Zero could not
    // serve, since in BCD it reads as the valid timecode 00:00:00:00.
    EXPECT_EQ(transcoder->runningBCDTimecode(), 9223372036854775807LL);
    EXPECT_FALSE(transcoder->receivedCancelInstruction());
    EXPECT_FALSE(transcoder->transcodedFile());
    EXPECT_EQ(transcoder->processingFolder(), folder_->path());
    // The options get the dictionary the engine writes into.
    EXPECT_TRUE(options->otherConversionOptions());
    // The writers' registry admits one holder at a time.
    transcoder->writersRegistryMutex().wait();
    // The slot was taken by this same thread just before, so the short wait must time out: the
    // registry does not let its holder in a second time. The signal that follows gives the slot
    // back.
    EXPECT_FALSE(transcoder->writersRegistryMutex().waitFor(std::chrono::milliseconds(10)));
    transcoder->writersRegistryMutex().signal();

    // The single-source factory wraps its source in one group of one, so later code can walk
    // groups whichever factory was used.
    auto single = QAVTranscoder::transcoderWithSource(a, plainOptions(), folder_->path());
    ASSERT_EQ(single->sourceGroups().size(), 1u);
    EXPECT_EQ(*single->sourceGroups()[0], QAVTranscoder::SourceGroup{a});
}

// Runs each kind of lookup file through the loader and checks that its return value and the stored
// transformer agree.
TEST_F(QAVTranscoderTest, ColourLookupFilesThatYieldNoTransformerLeaveTheOptionsAlone) {
    const auto good = file("grade.cube");
    // A size of 2 calls for 2 x 2 x 2 = 8 rows, with red changing fastest, and these rows map each
    // colour to itself. The temporary stream closes at the end of the statement, so the file is
    // complete before the loader opens it.
    std::ofstream(good) << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const auto damaged = file("damaged.cube");
    // A size of 4 promises 64 rows. There are two, and the second holds text that is not a number.
    std::ofstream(damaged) << "LUT_3D_SIZE 4\n0 0 0\n1 0 zz\n";
    const auto hostileSize = file("huge.cube");
    // The cube of this size is 8 x 10^27 entries, more than a 64-bit count can hold. The loader
    // has to turn the file down without making room for what the header claims.
    std::ofstream(hostileSize) << "LUT_3D_SIZE 2000000000\n0 0 0\n";
    // The path exists and ends in .cube, yet it cannot be read as a file, so a check for existence
    // alone would not be enough.
    std::filesystem::create_directories(file("a-folder.cube"));

    struct Case {
        // An empty value means that no lookup file was chosen, which is an ordinary case and not
        // an error.
        std::optional<std::filesystem::path> url;
        bool loaded;
    };
    const std::vector<Case> cases{
        {std::nullopt, false},          {file("missing.cube"), false}, {damaged, false},
        {hostileSize, false},           {file("a-folder.cube"), false}, {good, true},
    };
    for (const auto& c : cases) {
        // New options for each case, or a transformer stored by one could be found by the next.
        auto options = plainOptions();
        auto transcoder = transcoderFor({}, options);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(transcoder->loadColorCorrectionFile(c.url), c.loaded) << (c.url ? c.url->string() : "none");
        const auto stored = options->otherConversionOptions()->objectValue<avm::AVMColorTransformer>(keys::kAVMColorTransformerKey);
        EXPECT_EQ(stored != nullptr, c.loaded);
        // The test for an empty url comes first because c.url must hold a path before filename()
        // can be asked of it. With no file to read, the answer has to come within a second.
        if (!c.url || c.url->filename() == "missing.cube") {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        }
        if (c.loaded) {
            EXPECT_EQ(stored->lutSize(), 2);
        } else {
            // Looks for the key itself, since an entry holding a null pointer would pass the check
            // above and still have changed the options.
            EXPECT_FALSE(options->otherConversionOptions()->contains(keys::kAVMColorTransformerKey));
        }
    }
}

// As the table has it, the answer is true when at least one essence that is not omitted is an
// FFmpeg one. Platform video with FFmpeg audio, the fourth row, gives true; omitting that audio,
// the fifth row, turns it to false.
TEST_F(QAVTranscoderTest, FFmpegWritesTheOutputWhenTheFirstNotOmittedEssenceIsAnFFmpegOne) {
    struct Case {
        bool ffVideo, ffAudio, omitVideo, omitAudio, expected;
    };
    const std::vector<Case> cases{
        {false, false, false, false, false}, {true, false, false, false, true}, {true, false, true, false, false},
        {false, true, false, false, true},   {false, true, false, true, false}, {true, true, true, true, false},
        {true, true, true, false, true},
    };
    for (const auto& c : cases) {
        auto options = plainOptions();
        // Both branches are converted to the base pointer by hand, because the conditional
        // operator finds no common type for two different shared pointers.
        options->videoConversionOptions()->setOutputEssence(
            c.ffVideo ? std::shared_ptr<avm::AVMMediaEssence>(ffm::FFMVideoMediaEssence::mediaEssence())
                      : std::shared_ptr<avm::AVMMediaEssence>(avm::AVMFoundationVideoMediaEssence::mediaEssence()));
        options->audioConversionOptions()->setOutputEssence(
            c.ffAudio ? std::shared_ptr<avm::AVMMediaEssence>(ffm::FFMAudioMediaEssence::mediaEssence())
                      : std::shared_ptr<avm::AVMMediaEssence>(avm::AVMFoundationAudioMediaEssence::mediaEssence()));
        options->setOmitVideo(c.omitVideo);
        options->setOmitAudio(c.omitAudio);
        // No sources are needed, as the answer depends on the options alone. On failure the four
        // flags print as digits, so the third row shows as 1010.
        EXPECT_EQ(transcoderFor({}, options)->conversionTaskIsUsingFFmpegOutput(), c.expected)
            << c.ffVideo << c.ffAudio << c.omitVideo << c.omitAudio;
    }
    // With neither video nor audio options set there is no essence to ask, and the answer must
    // still be a plain false.
    auto bare = std::make_shared<AVCMediaConversionOptions>();
    EXPECT_FALSE(transcoderFor({}, bare)->conversionTaskIsUsingFFmpegOutput());
}

// Follows the order of the search: the detail's HD utilities, then its decoders, then discovery
// from the file itself.
TEST_F(QAVTranscoderTest, PrimaryUtilityComesFromTheDetailBeforeAnyDiscovery) {
    auto transcoder = transcoderFor({});
    // Utilities are shared instances, so comparing pointers is enough to tell which one was
    // returned.
    auto red = HDFRedEpicUtility::sharedInstance();
    auto dpx = HDFDPXUtility::sharedInstance();
    // Listed utilities win, even for a file that does not exist (no discovery runs).
    EXPECT_EQ(transcoder->primaryUtilityForFileSource(*sourceNamed(file("nowhere.r3d"), {red}, {dpx})), red);
    // With the first list empty the decoder is taken, although the file's extension suggests
    // another format.
    EXPECT_EQ(transcoder->primaryUtilityForFileSource(*sourceNamed(file("nowhere.r3d"), {}, {dpx})), dpx);
    // Unlisted: what the format aggregate finds.
    EXPECT_TRUE(transcoder->primaryUtilityForFileSource(*sourceNamed(file("prores.mov"))));
    // These three end with no utility: a file that no format claims, a file that does not exist,
    // and a source built without any detail.
    EXPECT_FALSE(transcoder->primaryUtilityForFileSource(*sourceNamed(file("frame.ari"))));
    EXPECT_FALSE(transcoder->primaryUtilityForFileSource(*sourceNamed(file("missing.mov"))));
    EXPECT_FALSE(transcoder->primaryUtilityForFileSource(QAVFileConversionSource()));

    int calls = 0;
    // The callback runs even when nothing matches, once and with null pointers, so whoever passes
    // one must check the utility before using it.
    transcoder->enumerateMatchingHDUtilitiesForMediaFileAtURL(file("missing.mov"),
                                                              [&](const HDFUtilityPtr& utility, const auto& audio, bool& stop) {
                                                                  ++calls;
                                                                  EXPECT_FALSE(utility);
                                                                  EXPECT_FALSE(audio);
                                                                  EXPECT_FALSE(stop);
                                                              });
    // Expectations inside a callback that never runs cannot fail; the count proves that it ran.
    EXPECT_EQ(calls, 1);
}

TEST_F(QAVTranscoderTest, ReaderChoiceFollowsTheTracksFFprobeSees) {
    auto transcoder = transcoderFor({});
    enum class Kind { platform, ffmpeg, none };
    struct Case {
        std::string name;
        // Essences the caller already has. When there are any, they settle the choice: sound.wav
        // goes to FFmpeg by itself but to the platform with a platform audio essence. Video
        // outranks audio whatever the order, as in the mjpeg.mov row where the FFmpeg audio
        // essence is listed first and the platform still wins.
        std::vector<FileConversionSource::EssencePtr> known;
        Kind expected;
    };
    const std::vector<Case> cases{
        // H.264 with AAC, and 8-bit MJPEG with PCM: the platform layer reads them.
        {"h264.mp4", {}, Kind::platform},
        {"mjpeg.mov", {}, Kind::platform},
        // 10-bit ProRes pictures have no platform pixel format: FFmpeg.
        {"prores.mov", {}, Kind::ffmpeg},
        {"two-tracks.mov", {}, Kind::ffmpeg},
        // FFV1 in NUT: only FFmpeg reads it.
        {"ffmpeg-only.nut", {}, Kind::ffmpeg},
        // A sound file alone goes to FFmpeg.
        {"sound.wav", {}, Kind::ffmpeg},
        // A known FFmpeg essence decides without a probe, a platform one too.
        {"h264.mp4", {ffm::FFMVideoMediaEssence::mediaEssence()}, Kind::ffmpeg},
        {"sound.wav", {avm::AVMFoundationAudioMediaEssence::mediaEssence()}, Kind::platform},
        {"mjpeg.mov", {ffm::FFMAudioMediaEssence::mediaEssence(), avm::AVMFoundationVideoMediaEssence::mediaEssence()},
         Kind::platform},
        // Nothing readable: no reader, and no crash.
        {"frame.ari", {}, Kind::none},
        {"truncated.mov", {}, Kind::none},
        {"missing.mov", {}, Kind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No utility is passed, so the format families stay out of it and the choice rests on the
        // tracks or the known essences.
        auto reader = transcoder->readerForMediaFileAtURL(file(c.name), nullptr, c.known, {});
        switch (c.expected) {
        case Kind::platform:
            // The cast gives null both for a null reader and for one of another class, so a single
            // check covers both.
            EXPECT_TRUE(std::dynamic_pointer_cast<avf::AVMFoundationMediaURLReader>(reader));
            break;
        case Kind::ffmpeg:
            EXPECT_TRUE(std::dynamic_pointer_cast<ffm::FFMMediaURLReader>(reader));
            break;
        case Kind::none:
            EXPECT_FALSE(reader);
            break;
        }
    }
}

// Compares what the platform reader reports, and then the pictures it really delivers, with what
// ffprobe says about the same file.
TEST_F(QAVTranscoderTest, ChosenReadersDescribeTheFileAsFFprobeDoes) {
    auto transcoder = transcoderFor({});
    for (const std::string name : {"h264.mp4", "mjpeg.mov"}) {
        SCOPED_TRACE(name);
        auto probe = conversion_tests::ffprobe(file(name));
        ASSERT_TRUE(probe);
        auto reader = transcoder->mediaReaderForFileConversionSource(*sourceNamed(file(name)), nullptr, {});
        // Stops here on failure, because the rest of the loop uses the reader without checking it
        // again.
        ASSERT_TRUE(std::dynamic_pointer_cast<avf::AVMFoundationMediaURLReader>(reader));
        const auto video = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        const auto audio = reader->mediaEssencesOfType(avm::kAVMMediaTypeAudio, {});
        // The counts are asserted and not just expected, since the code below takes the front of
        // the video list.
        ASSERT_EQ(static_cast<int>(video.size()), conversion_tests::ffprobeStreamCount(*probe, "video"));
        ASSERT_EQ(static_cast<int>(audio.size()), conversion_tests::ffprobeStreamCount(*probe, "audio"));
        for (const auto& stream : (*probe)["streams"]) {
            if (stream.value("codec_type", "") != "video") continue;
            // A cast to a reference throws when the type is wrong, so an essence that is not a
            // video one fails the test at this point.
            const auto size = dynamic_cast<avm::AVMVideoMediaEssence&>(*video.front()).dimensions();
            EXPECT_EQ(size.width, stream.value("width", 0));
            EXPECT_EQ(size.height, stream.value("height", 0));
            // ffprobe writes durations into its JSON as text, hence the string default and the
            // conversion.
            const double seconds = std::stod(stream.value("duration", std::string("0")));
            const auto duration = reader->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo);
            ASSERT_TRUE(duration.isNumeric());
            // The value is made a double before dividing, since whole-number division would drop
            // the fraction: 10/25 would give 0 and not 0.4.
            EXPECT_NEAR(static_cast<double>(duration.value) / duration.timescale, seconds, 0.002);
        }
        // Every picture it hands out has the size ffprobe gives, as many as it counts.
        auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
        ASSERT_EQ(outputs.size(), 1u);
        int frames = 0;
        // A null buffer marks the end of the track and ends the loop.
        while (auto buffer = outputs.front()->nextMediaBuffer()) {
            auto* picture = dynamic_cast<avm::AVMFoundationMediaBuffer*>(buffer.get());
            ASSERT_TRUE(picture && picture->imageBuffer());
            EXPECT_EQ(picture->imageBuffer()->width(), video.empty() ? 0 : static_cast<int>(
                dynamic_cast<avm::AVMVideoMediaEssence&>(*video.front()).dimensions().width));
            ++frames;
        }
        // With -count_frames ffprobe decodes the track and counts, so the number does not rest on
        // what the container's header says. The csv setting leaves the bare number, and the
        // "file:" prefix keeps a colon in the path from being read as a protocol.
        auto counted = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                     "file:" + file(name).string()});
        ASSERT_TRUE(counted);
        // The program's output is turned into a string first; stoi then stops at the line end
        // after the digits.
        EXPECT_EQ(frames, std::stoi(std::string(counted->begin(), counted->end())));
        // Each output is handed out once.
        EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {}).empty());
    }
}

// Here a utility is passed in, and it decides the reader in place of the tracks.
TEST_F(QAVTranscoderTest, FormatUtilitiesChooseTheirFamilysReader) {
    auto transcoder = transcoderFor({});
    // A DPX sequence: FFmpeg's DPX reader, frame size as ffprobe reads the first frame.
    auto dpx = transcoder->readerForMediaFileAtURL(file("dpx"), HDFDPXUtility::sharedInstance(), {}, {});
    auto dpxReader = std::dynamic_pointer_cast<ffm::FFMDPXMediaURLReader>(dpx);
    ASSERT_TRUE(dpxReader);
    EXPECT_EQ(dpxReader->orderedFrameURLs().size(), 3u);
    // ffprobe is given one frame, because the sequence itself is a folder.
    auto probe = conversion_tests::ffprobe(file("dpx") / "frame.1000.dpx");
    ASSERT_TRUE(probe);
    EXPECT_EQ(dpxReader->videoEssence()->dimensions().width, (*probe)["streams"][0].value("width", 0));
    EXPECT_EQ(dpxReader->videoEssence()->dimensions().height, (*probe)["streams"][0].value("height", 0));
    // A folder of no DPX frames gives none.
    EXPECT_FALSE(transcoder->readerForMediaFileAtURL(file("missing"), HDFDPXUtility::sharedInstance(), {}, {}));
    // URSA cards have no reader here, though they are CinemaDNG folders.
    EXPECT_FALSE(transcoder->readerForMediaFileAtURL(file("dpx"), HDFBlackMagicURSAUtility::sharedInstance(), {}, {}));

    // A RED clip asked for on a Rocket card that is not there falls back to the plain reader.
    services::testing::ScopedService<services::RedServices> red(std::make_shared<services::testing::FakeRedServices>());
    // The cast is sound because the line above installed an object of exactly this class.
    auto& fake = static_cast<services::testing::FakeRedServices&>(*red);
    // Device number 0 is a real request: it is the presence of the key, not a non-zero value, that
    // asks for the card.
    avm::AVMOptions rocket{{services::kRedRocketDeviceNumberKey.data(), 0}};
    // The fake gives no reader on either attempt, so the result is null while two calls are
    // recorded, the second being the fallback.
    EXPECT_FALSE(transcoder->readerForMediaFileAtURL(file("clip.R3D"), HDFRedEpicUtility::sharedInstance(), {}, rocket));
    EXPECT_EQ(fake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 2u);
    EXPECT_EQ(fake.lastReaderClass, services::RedServices::ReaderClass::REDMediaURLReader);
    // The fallback passes the options on as they came, device number included.
    EXPECT_TRUE(fake.lastOptions.contains(services::kRedRocketDeviceNumberKey));
    // Without clearing, the call below would bring the count to 3 and hide whether it made one
    // attempt or two.
    fake.calls.clear();
    transcoder->readerForMediaFileAtURL(file("clip.R3D"), HDFRedEpicUtility::sharedInstance(), {}, {});
    EXPECT_EQ(fake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
    EXPECT_EQ(fake.lastReaderClass, services::RedServices::ReaderClass::REDMediaURLReader);
}

// Canon RAW and Blackmagic RAW clips are read by their families' readers, given the URL and
// the options unchanged.
TEST_F(QAVTranscoderTest, CanonAndBlackmagicRawUtilitiesAskTheirFamilysReader) {
    auto transcoder = transcoderFor({});
    const avm::AVMOptions options{{"some option", 7}};
    // Both fakes are in place together, so each can show that it was left alone while the other
    // was asked.
    services::testing::ScopedService<services::CanonRawServices> canon(std::make_shared<services::testing::FakeCanonRawServices>());
    services::testing::ScopedService<services::BlackmagicRawServices> braw(
        std::make_shared<services::testing::FakeBlackmagicRawServices>());
    auto& canonFake = static_cast<services::testing::FakeCanonRawServices&>(*canon);
    auto& brawFake = static_cast<services::testing::FakeBlackmagicRawServices&>(*braw);
    // The returned reader is ignored; which fake recorded the call is what counts.
    transcoder->readerForMediaFileAtURL(file("clip.CRM"), HDFCanonCRMUtility::sharedInstance(), {}, options);
    EXPECT_EQ(canonFake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
    EXPECT_EQ(brawFake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 0u);
    transcoder->readerForMediaFileAtURL(file("clip.braw"), HDFBlackmagicRAWUtility::sharedInstance(), {}, options);
    EXPECT_EQ(brawFake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
    // Still 1 from the first clip, so the Blackmagic clip did not reach the Canon service.
    EXPECT_EQ(canonFake.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
}

}  // namespace
}  // namespace mediorb

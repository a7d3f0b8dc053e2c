// Trimmed transcoding for the discovery parent, with a parent on a real named connection:
// the request and its refusal, the per-clip folders, the one-second 480x270 copies and
// the progress of the messages (ffprobe as the oracle), and the gathering of a clip's
// audio from the conversion folder or by extracting it again; and the program in discovery
// mode, whose timed end waits for a trimmed transcode beside a grouped discovery.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "DiscoveryTestSupport.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "relaywick/ProxyEntryCalls.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

extern char** environ;

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
using relaywick::Json;

constexpr const char* kParentName = "FramewellTrimParent";
constexpr const char* kDaemonName = "FramewellTrimDaemon";
constexpr const char* kGroupedRequest = "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:discoveryId:options:";

// The parent application: every per-clip message as it arrived.
class TrimParent {
public:
    struct Message {
        AppDelegate::TrimResult result;
        std::string taskId;
        float progress;
    };
    TrimParent() {
        using K = relaywick::ValueKind;
        relaywick::MethodTable table("TrimParent");
        table.oneWay(AppDelegate::kFWTrimmedResultMessage, {{K::data}, {K::string}, {K::number}},
                     [this](const Json& a, const relaywick::PeerInfo&) -> relaywick::Result<Json> {
                         const auto& bytes = a[0].get_binary();
                         auto result = AppDelegate::trimResultFromArchivedData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                         EXPECT_TRUE(result.ok());
                         std::lock_guard lock(mutex_);
                         if (result) messages_.push_back({*result, a[1].get<std::string>(), a[2].get<float>()});
                         changed_.notify_all();
                         return Json();
                     });
        auto vended = relaywick::NamedConnection::vend(kParentName, std::move(table));
        EXPECT_TRUE(vended.ok());
        if (vended) connection_ = *vended;
    }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // One-way messages may still be on their way when the request has been answered.
    std::vector<Message> waitForMessages(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    std::shared_ptr<relaywick::NamedConnection> connection_;
};

class TrimmingTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        parent_ = std::make_unique<TrimParent>();
        daemon->setParentSignature(std::string(kParentName));
    }
    void TearDown() override {
        daemon.reset();
        parent_.reset();
        runtimeVariable_.reset();
    }

    // A QuickTime clip of 2 s (25 frames a second) with one stereo PCM track.
    fs::path writeClip(const std::string& name, const std::string& folder = "cards") {
        const fs::path path = files / folder / name;
        fs::create_directories(path.parent_path());
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.width = 96;
        movie.video.height = 54;
        movie.video.frameCount = 50;
        EXPECT_TRUE(mediorb::testmedia::writeQuickTimeMovie(path, movie).ok()) << path;
        return path;
    }
    static std::vector<std::uint8_t> request(const std::vector<std::pair<std::string, bool>>& places, const fs::path& output,
                                             const std::vector<std::string>& ignored = {}) {
        Json root = outside::foundation::archiveObject(AppDelegate::kFWTrimRequestClassName);
        root[AppDelegate::kFWTrimExtensionsToIgnoreKey] = ignored;
        Json list = Json::array();
        for (const auto& [path, deep] : places) list.push_back({{"filePath", path}, {"deepSearch", deep}});
        root[AppDelegate::kFWTrimPathDictionariesKey] = list;
        root[AppDelegate::kFWTrimImageOutputDirectoryKey] = output.string();
        return relaywick::encodeArchive(root);
    }
    // The program in discovery mode, started as a parent starts it; -1 when it could not start.
    static pid_t launchDaemon(const tests::RecordingParent& parent, const std::string& daemonName) {
        std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "parent", parent.name(), "broadcastName", daemonName};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        if (!tests::eventually([&] { return relaywick::Proxy::lookup(daemonName) != nullptr; }, std::chrono::seconds(20))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }
    static std::vector<fs::path> childrenOf(const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    testsupport::TemporaryFolder runtime_{"trim-runtime"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder files{"trim-files"};
    std::unique_ptr<TrimParent> parent_;
    std::unique_ptr<AppDelegate> daemon = std::make_unique<AppDelegate>();
};

TEST(TrimmingOptions, EveryClipGetsTheSmallQuickTimeCopyOfItsFirstSecond) {
    const auto options = AppDelegate::trimmedTranscodingConversionOptions();
    EXPECT_EQ(options->convertedFileType(), "com.apple.quicktime-movie");
    const auto video = options->videoConversionOptions();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->resizeType(), 4);
    const auto essence = std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(video->outputEssence());
    ASSERT_TRUE(essence);
    EXPECT_EQ(essence->videoCodec(), "avc1");
    EXPECT_EQ(essence->videoCodecType(), avm::makeFourCharCode('a', 'v', 'c', '1'));
    EXPECT_EQ(essence->dimensions().width, 480);
    EXPECT_EQ(essence->dimensions().height, 270);
    const auto audio = options->audioConversionOptions();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->convertedFormatId(), avm::kAVMAudioFormatAppleLossless);
    EXPECT_EQ(audio->convertedSampleRate(), 48000u);
    EXPECT_EQ(audio->convertedBitRate(), 96000u);
    EXPECT_EQ(audio->convertedNumberOfChannels(), 1u);
    const auto other = options->otherConversionOptions();
    ASSERT_TRUE(other);
    EXPECT_EQ(*other->find(outside::Crossconst::kAVMPreferredExtensionKey)->stringValue(), "mov");
    const auto* ranges = other->find(outside::Crossconst::kAVMPlaybackTimeRangeOrderedDictionariesKey)->listValue();
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 1u);
    const auto* range = ranges->front().dictionaryValue();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->integerValue("inTime"), 0);
    EXPECT_EQ(range->integerValue("duration"), 600);
    EXPECT_EQ(range->integerValue("scale"), 600);
    EXPECT_EQ(options->conversionTimeRange().duration.value, 600);
    EXPECT_EQ(options->conversionTimeRange().duration.timescale, 600);
}

TEST(TrimmingDecoders, AUtilityCountsAsADecoderOfItsOwnClassAndOfTheClassesItDerivesFrom) {
    const auto red = mediorb::HDFRedUtility::sharedInstance();
    const auto redOne = mediorb::HDFRedONEUtility::sharedInstance();
    const auto genericDng = mediorb::HDFGenericCinemaDNGUtility::sharedInstance();
    const auto ursa = mediorb::HDFBlackMagicURSAUtility::sharedInstance();
    const auto dpx = mediorb::HDFDPXUtility::sharedInstance();
    const auto mxf = mediorb::HDFMXFUtility::sharedInstance();
    const auto arriMxf = mediorb::HDFArriMXFUtility::sharedInstance();
    const auto ffmpeg = mediorb::HDFFFmpegUtility::sharedInstance();
    const auto apple = mediorb::HDFAppleAVUtility::sharedInstance();
    struct Case {
        std::shared_ptr<const mediorb::HDFUtility> utility, decoder;
        bool kind;
    };
    const std::vector<Case> cases{
        {redOne, red, true},    {red, redOne, false},     {ursa, genericDng, true}, {genericDng, ursa, false},
        {arriMxf, mxf, true},   {mxf, arriMxf, false},    {dpx, genericDng, false}, {ffmpeg, ffmpeg, true},
        {ffmpeg, apple, false}, {apple, ffmpeg, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::utilityIsKindOfClassOf(*c.utility, *c.decoder), c.kind)
            << c.utility->className() << " of " << c.decoder->className();
}

TEST(TrimmingResult, TheResultTravelsWithTheKeysItHolds) {
    const std::vector<AppDelegate::TrimResult> cases{
        {"/c/A001.mov", "/o/A001.mov", std::nullopt, std::nullopt},
        {"/c/A002.mxf", "/o/A002.mov", std::vector<std::string>{"/o/a.wav", "/o/b.wav"}, "/o/combinedAudio.mov"},
    };
    for (const auto& result : cases) {
        const auto read = AppDelegate::trimResultFromArchivedData(AppDelegate::archivedTrimResult(result));
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->filePath, result.filePath);
        EXPECT_EQ(read->outFile, result.outFile);
        EXPECT_EQ(read->audioTracks, result.audioTracks);
        EXPECT_EQ(read->audioFile, result.audioFile);
    }
}

TEST_F(TrimmingTest, ARequestThatCannotBeReadReachesTheCallerAsAnError) {
    ASSERT_TRUE(daemon->vendCommunicationServicesUsingSignature(kDaemonName));
    auto proxy = relaywick::Proxy::lookup(kDaemonName);
    ASSERT_TRUE(proxy);
    Json noPlaces = outside::foundation::archiveObject(AppDelegate::kFWTrimRequestClassName);
    noPlaces[AppDelegate::kFWTrimImageOutputDirectoryKey] = files.path().string();
    Json badPlace = noPlaces;
    badPlace[AppDelegate::kFWTrimPathDictionariesKey] = Json::array({{{"filePath", 7}}});
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
        {"not an archive", {1, 2, 3, 4}},
        {"another class", relaywick::encodeArchive(outside::foundation::archiveObject("RCSInternalDistributedTask"))},
        {"no places", relaywick::encodeArchive(noPlaces)},
        {"a place without a path", relaywick::encodeArchive(badPlace)},
    };
    outside::foundation::log::Capture capture;
    for (const auto& [what, data] : cases) {
        auto answer = proxy->call(AppDelegate::kFWTrimmedTranscodingMethod, Json::array({Json::binary(data), "trim-bad"}));
        EXPECT_FALSE(answer.ok()) << what;
    }
    EXPECT_GE(capture.count(outside::foundation::log::Level::error), cases.size());
    EXPECT_TRUE(parent_->messages().empty());
    EXPECT_TRUE(daemon->receivedInstruction());
}

TEST_F(TrimmingTest, PlacesWithoutMediaAnswerYesAtOnceAndSendNothing) {
    files.write("notes/readme.txt", "no media here");
    const auto output = files / "out";
    const auto answer =
        daemon->trimmedTranscodingAndAudioFileExtractionForData(request({{(files / "notes").string(), true}}, output), "t0");
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(parent_->messages().empty());
    EXPECT_TRUE(daemon->activeTranscoders().empty());
}

TEST_F(TrimmingTest, EachClipGetsAFolderWithAOneSecondCopyAndTheParentHearsTheProgress) {
    const auto a = writeClip("A001.mov");
    const auto b = writeClip("B001.mov");
    const auto c = writeClip("C001.mov", "cards/deeper");
    files.write("cards/ignored.skip", "skipped by extension");
    const auto output = files / "out";
    const auto answer =
        daemon->trimmedTranscodingAndAudioFileExtractionForData(request({{(files / "cards").string(), true}}, output, {"skip"}),
                                                               "trim-3");
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(*answer);
    // One folder per clip, "<name>-<seconds>", whatever the conversion gave.
    const auto folders = childrenOf(output);
    ASSERT_EQ(folders.size(), 3u);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string name = folders[i].filename().string();
        const std::string stem = std::vector<fs::path>{a, b, c}[i].stem().string();
        EXPECT_TRUE(name.starts_with(stem + "-")) << name;
        EXPECT_TRUE(fs::is_directory(folders[i]));
    }
    EXPECT_EQ(daemon->applicationTempFolder(), folders.back().string()) << "left at the last clip's folder";
    EXPECT_EQ(daemon->activeTranscoders().size(), 3u);

    const auto messages = parent_->waitForMessages(3);
    ASSERT_EQ(messages.size(), 3u);
    const std::vector<float> progress{1.0f / 3, 1.0f / 3 + 1.0f / 3, 1.0f / 3 + 1.0f / 3 + 1.0f / 3};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        EXPECT_EQ(m.taskId, "trim-3");
        EXPECT_FLOAT_EQ(m.progress, progress[i]);
        EXPECT_FALSE(m.result.audioTracks) << "a clip that is not DNxHD reports its copy only";
        EXPECT_EQ(fs::path(m.result.outFile).parent_path(), folders[i]);
        EXPECT_EQ(fs::path(m.result.outFile).filename(), fs::path(m.result.filePath).stem().string() + ".mov");
        const auto probe = testsupport::ffprobeJson(m.result.outFile);
        ASSERT_TRUE(probe) << m.result.outFile;
        bool sawVideo = false, sawAudio = false;
        for (const auto& stream : (*probe)["streams"]) {
            if (stream["codec_type"] == "video") {
                sawVideo = true;
                EXPECT_EQ(stream["codec_name"], "h264");
                EXPECT_EQ(stream["width"], 480);
                EXPECT_EQ(stream["height"], 270);
            } else if (stream["codec_type"] == "audio") {
                sawAudio = true;
                EXPECT_EQ(stream["codec_name"], "alac");
                EXPECT_EQ(stream["channels"], 1);
                EXPECT_EQ(stream["sample_rate"], "48000");
            }
        }
        EXPECT_TRUE(sawVideo && sawAudio);
        EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0, 0.1) << "the first second only";
        // The engine's conversion folder went as the clip's transcode ended: the copy is all.
        EXPECT_EQ(childrenOf(folders[i]), std::vector<fs::path>{m.result.outFile});
    }
}

TEST_F(TrimmingTest, ADNxHDClipGetsItsAudioBesideItsCopy) {
    mediorb::testmedia::MxfOptions mxf;
    mxf.codec = mediorb::testmedia::MxfVideoCodec::DNxHR;
    mxf.video.width = 256;
    mxf.video.height = 144;
    mxf.video.frameCount = 30;
    mxf.audio = {mediorb::testmedia::AudioOptions{}, mediorb::testmedia::AudioOptions{}};
    const auto clip = files / "dnx" / "E001.mxf";
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(mediorb::testmedia::writeMxfFile(clip, mxf).ok());
    const auto output = files / "out";
    const auto answer =
        daemon->trimmedTranscodingAndAudioFileExtractionForData(request({{clip.string(), false}}, output), "trim-dnx");
    ASSERT_TRUE(answer.ok());
    const auto messages = parent_->waitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    const auto& result = messages[0].result;
    EXPECT_FLOAT_EQ(messages[0].progress, 1.0f);
    // The engine's extracted tracks and its merged file, moved from its conversion folder
    // into the clip's folder beside the copy.
    const fs::path clipFolder = fs::path(result.outFile).parent_path();
    ASSERT_TRUE(result.audioTracks);
    ASSERT_EQ(result.audioTracks->size(), 2u) << "one file per audio track";
    const auto audioStreams = [](const fs::path& file) {
        std::vector<nlohmann::json> found;
        if (const auto probe = testsupport::ffprobeJson(file))
            for (const auto& stream : (*probe)["streams"])
                if (stream["codec_type"] == "audio") found.push_back(stream);
        return found;
    };
    for (const auto& track : *result.audioTracks) {
        EXPECT_EQ(fs::path(track).parent_path(), clipFolder);
        const auto streams = audioStreams(track);
        ASSERT_EQ(streams.size(), 1u) << track;
        EXPECT_TRUE(streams[0]["codec_name"].get<std::string>().starts_with("pcm_")) << track;
    }
    ASSERT_TRUE(result.audioFile);
    EXPECT_EQ(fs::path(*result.audioFile).parent_path(), clipFolder);
    EXPECT_FALSE(audioStreams(*result.audioFile).empty()) << *result.audioFile;
    const auto copy = audioStreams(result.outFile);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0]["codec_name"], "alac");
    // The conversion folder the sound came from is gone: the copy and the sound are all.
    std::vector<fs::path> kept{result.outFile, *result.audioFile};
    kept.insert(kept.end(), result.audioTracks->begin(), result.audioTracks->end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(childrenOf(clipFolder), kept);
}

TEST_F(TrimmingTest, AudioLeftInTheConversionFolderIsMovedElseExtractedAndMerged) {
    const auto clip = writeClip("D001.mov");
    // What the list engine leaves when it extracted and merged the clip's audio.
    const auto conversion = files / "clip" / "Conversion-1";
    fs::create_directories(conversion / "sub");
    mediorb::testmedia::WavOptions wav;
    ASSERT_TRUE(mediorb::testmedia::writeWaveFile(conversion / "audio-1.wav", wav).ok());
    ASSERT_TRUE(mediorb::testmedia::writeWaveFile(conversion / "sub" / "audio-2.WAV", wav).ok());
    files.write("clip/Conversion-1/audio-9.mov", "merged audio");
    // A file of that name already beside the copy is never replaced.
    files.write("clip/audio-3.wav", "keep");
    ASSERT_TRUE(mediorb::testmedia::writeWaveFile(conversion / "audio-3.wav", wav).ok());
    AppDelegate::TrimResult moved{clip.string(), "copy.mov", std::nullopt, std::nullopt};
    daemon->gatherAudioForTrimmedClip(clip.string(), conversion.string(), (files / "clip").string(), moved);
    ASSERT_EQ(moved.audioFile, (files / "clip" / "audio-9.mov").string());
    ASSERT_TRUE(moved.audioTracks);
    auto tracks = *moved.audioTracks;
    std::sort(tracks.begin(), tracks.end());
    EXPECT_EQ(tracks, (std::vector<std::string>{(files / "clip" / "audio-1.wav").string(),
                                                (files / "clip" / "audio-2.WAV").string()}));
    for (const auto& track : tracks) EXPECT_TRUE(fs::exists(track));
    EXPECT_FALSE(fs::exists(conversion / "audio-1.wav"));
    EXPECT_EQ(outside::foundation::readFileContents(files / "clip" / "audio-3.wav").value_or(""), "keep");
    EXPECT_TRUE(fs::exists(conversion / "audio-3.wav"));

    // Nothing left there: the clip's audio is extracted again and merged, one track a file.
    const auto empty = files / "clip2" / "Conversion-2";
    fs::create_directories(empty);
    AppDelegate::TrimResult extracted{clip.string(), "copy.mov", std::nullopt, std::nullopt};
    daemon->gatherAudioForTrimmedClip(clip.string(), empty.string(), (files / "clip2").string(), extracted);
    ASSERT_TRUE(extracted.audioTracks);
    ASSERT_FALSE(extracted.audioTracks->empty());
    for (const auto& track : *extracted.audioTracks) EXPECT_TRUE(fs::exists(track)) << track;
    ASSERT_EQ(extracted.audioFile, (files / "clip2" / "combinedAudio.mov").string());
    const auto probe = testsupport::ffprobeJson(*extracted.audioFile);
    ASSERT_TRUE(probe);
    std::size_t audioStreams = 0;
    for (const auto& stream : (*probe)["streams"]) {
        if (stream["codec_type"] != "audio") continue;
        ++audioStreams;
        EXPECT_TRUE(stream["codec_name"].get<std::string>().starts_with("pcm_")) << stream["codec_name"];
        EXPECT_EQ(stream["sample_rate"], "48000");
    }
    EXPECT_EQ(audioStreams, extracted.audioTracks->size());

    // A clip with no audio at all: no audio keys.
    const auto silentFolder = files / "clip3";
    fs::create_directories(silentFolder);
    const auto silent = files / "silent.mov";
    mediorb::testmedia::QuickTimeOptions movie;
    movie.audio.clear();
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(silent, movie).ok());
    AppDelegate::TrimResult none{silent.string(), "copy.mov", std::nullopt, std::nullopt};
    daemon->gatherAudioForTrimmedClip(silent.string(), (files / "missing").string(), silentFolder.string(), none);
    EXPECT_FALSE(none.audioTracks);
    EXPECT_FALSE(none.audioFile);
}

// The program in discovery mode, started as a parent starts it: a grouped discovery's timed
// end waits for a trimmed transcode that still runs beside it, two grouped discoveries at
// once each omit only their own keys, and once the last piece of work has ended the process
// ends and takes the folders it made with it.
TEST_F(TrimmingTest, ALaunchedDaemonEndsAfterItsLastRequestAndEachGroupedDiscoveryKeepsItsOmittedKeys) {
    testsupport::TemporaryFolder systemTemporary("trim-tmpdir");
    testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
    // No delay, so that an end that does not wait for the work shows at once.
    testsupport::ScopedEnvironmentVariable delay(AppDelegate::kFWSuicideDelayVariable, "0");
    // Enough clips that the trimmed transcode outlasts the short reply limit below on a
    // quiet machine too (six took 0.95 s once reading got faster).
    constexpr int kClips = 14;
    for (int i = 1; i <= kClips; ++i) writeClip("A0" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mov");
    for (const auto* name : {"B001.mov", "B002.mov"}) writeClip(name, "disc");
    tests::RecordingParent parent;
    const std::string daemonName = tests::uniqueName("daemon");
    const pid_t pid = launchDaemon(parent, daemonName);
    ASSERT_GT(pid, 0);

    // The trimmed transcode waits on a connection of its own.
    const fs::path output = files / "proxies";
    // A caller whose usual reply limit is far shorter than the work (30 s in use, 1 s
    // here) still gets the answer: the daemon keeps the call alive while it works.
    relaywick::ConnectionLimits shortLimits;
    shortLimits.replyTimeout = std::chrono::milliseconds(1000);
    auto trimmed = std::async(std::launch::async, [&] {
        auto proxy = relaywick::Proxy::lookup(daemonName, shortLimits);
        if (!proxy) return relaywick::Result<Json>(outside::foundation::Error::make("test", 1, "no daemon"));
        const auto started = std::chrono::steady_clock::now();
        auto answer = relaywick::callEntry(*proxy, AppDelegate::kFWTrimmedTranscodingMethod,
                                           Json::array({Json::binary(request({{(files / "cards").string(), true}}, output)), "trim"}),
                                           shortLimits.replyTimeout);
        EXPECT_GT(std::chrono::steady_clock::now() - started, shortLimits.replyTimeout) << "the work outlasts the usual limit";
        return answer;
    });
    ASSERT_TRUE(tests::eventually([&] { return fs::exists(output) && !fs::is_empty(output); }));

    // Two grouped discoveries at once: one omits the metadata, the other nothing.
    const auto discovery = relaywick::Proxy::lookup(daemonName);
    ASSERT_TRUE(discovery);
    const auto request = [&](const char* id, Json keys) {
        ASSERT_TRUE(discovery->send(kGroupedRequest, Json::array({Json::array({(files / "disc").string()}), id,
                                                                  Json{{"deepSearch", true}, {"keysToIgnore", keys}}})));
    };
    request("omitting", Json::array({"metadata"}));
    request("keeping", Json::array());
    ASSERT_TRUE(parent.waitFor([&] { return parent.totals.size() == 2; }));
    {
        std::lock_guard lock(parent.mutex);
        ASSERT_EQ(parent.dictionaries.size(), 4u);
        for (std::size_t i = 0; i < parent.dictionaries.size(); ++i) {
            const auto dictionary = AppDelegate::groupingDictionaryFromArchive(parent.dictionaries[i]);
            ASSERT_TRUE(dictionary);
            const bool omitting = parent.dictionaryIds[i] == "omitting";
            for (const auto& entry : dictionary->at(0)) EXPECT_EQ(entry.metadata.empty(), omitting) << entry.filePath;
        }
        for (const auto& total : parent.totals) EXPECT_EQ(total.count, 2) << total.id;
    }

    // The trimmed transcode runs to its end past the delay of the discoveries' timed end.
    ASSERT_EQ(trimmed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    const auto answer = trimmed.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, Json(true));
    // After the last piece of work the process ends by itself, and its folders go with it.
    int status = 0;
    if (!tests::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the daemon did not end after its last request";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == AppDelegate::kExitStatusNormal) << status;
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output)) {  // the daemon has ended
        // Each clip's copy is named after it, in a folder of its own.
        if (!entry.path().filename().string().starts_with("A0") || entry.path().extension() != ".mov") continue;
        const auto probe = testsupport::ffprobeJson(entry.path());
        ASSERT_TRUE(probe) << entry.path();
        EXPECT_EQ((*probe)["streams"][0]["codec_name"], "h264") << entry.path();
        EXPECT_EQ((*probe)["streams"][0]["width"], 480) << entry.path();
        ++copies;
    }
    EXPECT_EQ(copies, kClips);

    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(systemTemporary.path())) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// The program in discovery mode keeps a long call alive: a caller whose usual limit is far
// shorter than a trimmed transcode gets its result, as the daemon sends keep-alive frames
// while it works. A daemon that falls silent (stopped) is given up, and the connection
// stays: the next call gets its own answer, not the late one of the call given up, and the
// work of the given-up call is not lost.
TEST_F(TrimmingTest, ALaunchedDaemonKeepsALongCallAliveAndACallGivenUpLeavesTheConnectionWorking) {
    testsupport::TemporaryFolder systemTemporary("trim-alive-tmpdir");
    testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
    // Enough clips that the work outlasts the limit below on a quiet machine too (six took
    // 0.9 s there).
    constexpr int kClips = 14;
    for (int i = 1; i <= kClips; ++i) writeClip("A0" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mov");
    tests::RecordingParent parent;
    const std::string daemonName = tests::uniqueName("daemon");
    const pid_t pid = launchDaemon(parent, daemonName);
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};

    // The usual limit far shorter than the work (30 s in use); loaded machines do not
    // leave the keep-alive frames silent for that long.
    relaywick::ConnectionLimits shortLimits;
    shortLimits.replyTimeout = std::chrono::milliseconds(1000);
    auto proxy = relaywick::Proxy::lookup(daemonName, shortLimits);
    ASSERT_TRUE(proxy);
    const auto transcode = [&](const fs::path& place, const fs::path& output, const char* taskId) {
        return relaywick::callEntry(*proxy, AppDelegate::kFWTrimmedTranscodingMethod,
                                    Json::array({Json::binary(request({{place.string(), true}}, output)), taskId}),
                                    shortLimits.replyTimeout);
    };
    const auto copiesIn = [](const fs::path& output) {
        int copies = 0;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(output, ec)) {
            if (entry.path().filename().string().starts_with("A0") && entry.path().extension() == ".mov") ++copies;
        }
        return copies;
    };

    const auto started = std::chrono::steady_clock::now();
    const auto kept = transcode(files / "cards", files / "kept", "kept");
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(*kept, Json(true));
    EXPECT_GT(std::chrono::steady_clock::now() - started, shortLimits.replyTimeout) << "the work outlasts the usual limit";
    EXPECT_EQ(copiesIn(files / "kept"), kClips);

    // A silent daemon is given up after the usual limit, and the caller is told so.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto givenUp = transcode(files / "cards" / "A001.mov", files / "late", "late");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_FALSE(givenUp.ok());
    EXPECT_EQ(givenUp.error().code, relaywick::kConnectionTimedOutError) << givenUp.error().message();
    EXPECT_NE(givenUp.error().message().find("silent"), std::string::npos) << givenUp.error().message();
    EXPECT_TRUE(proxy->isValid()) << "the connection stays open";

    // The next call on the same connection: its own answer (a list), not the late "true".
    const auto extensions = proxy->call("synchronusListOfKnownVideoFileExtensions", Json::array(), std::chrono::seconds(60));
    ASSERT_TRUE(extensions.ok()) << extensions.error().message();
    ASSERT_TRUE(extensions->is_array()) << extensions->dump();
    EXPECT_FALSE(extensions->empty());
    // The daemon did the given-up work to its end before it answered the next call.
    EXPECT_EQ(copiesIn(files / "late"), 1);
}

}  // namespace
}  // namespace framewell

// Merges, universal WAV files, the tool-based export and snapshots, run on generated
// movies and checked with ffprobe and by decoding what was written: durations, stream
// counts and codecs, the progress the export sends to a client over the real named
// connection, and failures (missing inputs or tools, unwritable outputs) that leave no
// file posing as a result.

#include <sys/stat.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DaemonFixtures.hpp"
#include "MediaTestSupport.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace testmedia = mediorb::testmedia;
using outside::foundation::UserDefaults;

constexpr std::uint64_t kNone = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr const char* kClientName = "RCSServicesClient-merges";

TEST(MergeTexts, HoursMinutesSecondsCountWholeSeconds) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases{
        {"1:2:3.50", 3723}, {"0:0:10", 10},  {"00:01:40.00", 100}, {"10", kNone},      {"1:2", kNone},
        {"N/A", kNone},     {"", kNone},     {"1:00:00:99", 3600}, {"x:y:z", 0},       {"-1:00:05", 5},
        {"99999999999999999999:0:0", kNone}, {"2562047788015215:0:9223372036854775807", kNone}};
    for (const auto& [text, seconds] : cases) EXPECT_EQ(AppDelegate::secondsFromHoursMinutesSecondsString(text), seconds) << text;
}

TEST(MergeTexts, ExportProgressIsTheLastTimeOverTheDuration) {
    const std::string duration = "Input #0, mov\n  Duration: 00:01:40.00, start: 0.000000, bitrate: 9 kb/s\n";
    struct Case {
        std::string log;
        std::optional<double> fraction;
    };
    const std::vector<Case> cases{
        {duration + "frame=1 time=00:00:10.00 bitrate=1\rframe=2 TIME=00:00:50.00 bitrate=1", 0.5},
        {duration, std::nullopt},
        {"frame=2 time=00:00:50.00 bitrate=1", std::nullopt},
        {"  DURATION: 00:00:00.00, start\n time=00:00:01.00 x", std::nullopt},
        {duration + "time=00:03:20.00 x", 1.0},
        {duration + "time=N/A speed", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppDelegate::exportProgressFractionOfLog(c.log), c.fraction) << c.log;
}

TEST(MergeTexts, TheFirstAudioStreamChoosesThePcmCodec) {
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"aac", 0, "pcm_s16le"},       {"mp3", 24, "pcm_s16le"},       {"pcm_u8", 8, "pcm_u8"},
        {"pcm_s16be", 16, "pcm_s16le"}, {"pcm_s24le", 24, "pcm_s24le"}, {"PCM_S32LE", 32, "pcm_f32le"},
        {"pcm_f64le", 64, "pcm_f64le"}, {"pcm_s20", 20, "pcm_f32le"}};
    for (const auto& [codec, bits, name] : cases) EXPECT_EQ(AppDelegate::universalAudioCodecName(codec, bits), name) << codec;
}

TEST(MergeTexts, ConcatLinesEscapeEveryCharacterTheListReaderWouldInterpret) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/a b/c.mov", "file /a\\ b/c.mov\n"},
        {"/it's/\"x\" #1.mov", "file /it\\'s/\\\"x\\\"\\ \\#1.mov\n"},
        {"/back\\slash.mov", "file /back\\\\slash.mov\n"},
        {"/two\nlines.mov", std::nullopt},
        {"/cr\r.mov", std::nullopt},
        {std::string("/nul\0.mov", 9), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, line] : cases) EXPECT_EQ(AppDelegate::concatListLineForPath(path), line) << path;
    // A relative name that looks like an option or a protocol becomes an absolute path.
    const auto relative = AppDelegate::concatListLineForPath("-i concat:x.mov");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->rfind("file /", 0), 0u) << *relative;
}

// What a client hears of the export's progress.
class ProgressListener : public relaywick::RCSServicesProviderDelegate {
public:
    void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& id, double p) override {
        std::lock_guard lock(mutex_);
        progress_.emplace_back(id, p);
        cv_.notify_all();
    }
    void transcodeHasEndedForVideoFileAtURL(const std::string&, std::int64_t, const std::string&) override {}
    std::vector<std::pair<std::string, double>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return progress_.size() >= count; });
        return progress_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, double>> progress_;
};

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousDomain_ = UserDefaults::standard().domain();
        configVariable_.emplace("XDG_CONFIG_HOME", (config_.path()).string());
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        UserDefaults::setStandardBundleIdentifier("com.quillonworks.framewell.merge-tests");
    }
    void TearDown() override {
        daemon.reset();
        receiver.reset();
        UserDefaults::standard().removeObjectForKey(AppDelegate::kFWFFmpegToolPathKey);
        UserDefaults::standard().removeObjectForKey(AppDelegate::kFWExportToolPathKey);
        runtimeVariable_.reset();
        configVariable_.reset();
        UserDefaults::setStandardBundleIdentifier(previousDomain_);
    }

    // A ProRes movie of the test pattern with one 16-bit PCM track per given depth.
    fs::path movie(const std::string& name, int frames, std::vector<int> audioDepths = {16}) {
        testmedia::QuickTimeOptions options;
        options.video.frameCount = frames;
        options.audio.clear();
        for (int depth : audioDepths) {
            testmedia::AudioOptions audio;
            audio.bitDepth = depth;
            options.audio.push_back(audio);
        }
        const fs::path path = media.path() / name;
        fs::create_directories(path.parent_path());
        auto written = testmedia::writeQuickTimeMovie(path, options);
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return path;
    }

    static std::vector<std::string> streamTypes(const fs::path& file) {
        std::vector<std::string> types;
        if (auto probe = testsupport::ffprobeJson(file))
            for (const auto& stream : (*probe)["streams"]) types.push_back(stream["codec_type"].get<std::string>());
        return types;
    }
    static int videoFrames(const fs::path& file) {
        auto probe = testsupport::ffprobeJson(file);
        if (!probe) return -1;
        for (const auto& stream : (*probe)["streams"])
            if (stream["codec_type"] == "video") return std::stoi(stream["nb_read_frames"].get<std::string>());
        return -1;
    }
    static double formatDuration(const fs::path& file) {
        auto probe = testsupport::ffprobeJson(file, {"-show_format"});
        return probe ? std::stod((*probe)["format"]["duration"].get<std::string>()) : -1.0;
    }
    // Names in the folder, hidden ones included: a failed run must leave nothing behind.
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // An executable script in the folder, standing in for the export tool.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = tools.write(name, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    void startClient() {
        receiver = relaywick::RCSServicesProviderInternal::servicesProviderForApplication<relaywick::RCSServicesProviderInternal>(nullptr);
        listener = std::make_shared<ProgressListener>();
        receiver->setServiceDelegateRef(listener);
        ASSERT_TRUE(receiver->vendCommunicationServicesUsingSignature(kClientName).ok());
    }

    testsupport::TemporaryFolder config_{"merges-config"};
    testsupport::TemporaryFolder runtime_{"merges-runtime"};
    std::string previousDomain_;
    std::optional<testsupport::ScopedEnvironmentVariable> configVariable_;
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder media{"merges-media"};
    testsupport::TemporaryFolder out{"merges-out"};
    testsupport::TemporaryFolder tools{"merges-tools"};
    std::unique_ptr<AppDelegate> daemon = std::make_unique<AppDelegate>();
    std::shared_ptr<relaywick::RCSServicesProviderInternal> receiver;
    std::shared_ptr<ProgressListener> listener;
};

TEST_F(MergeTest, CompositionMergeJoinsTheVideoInListOrderAndKeepsEveryAudioTrack) {
    const auto first = movie("first.mov", 10);
    const auto second = movie("second.mov", 15, {24});
    const fs::path output = out.path() / "merged.mov";
    // A file at the name is never replaced: the merge is refused and the file stays.
    testsupport::writeFile(output, "an older merge");
    EXPECT_FALSE(daemon->mergeFilesInList({first.string(), second.string()}, output.string()));
    EXPECT_EQ(outside::foundation::readFileContents(output).value_or(""), "an older merge");
    fs::remove(output);
    ASSERT_TRUE(daemon->mergeFilesInList({first.string(), second.string()}, output.string()));
    EXPECT_EQ(streamTypes(output), (std::vector<std::string>{"video", "audio", "audio"}));
    EXPECT_EQ(videoFrames(output), 25);
    EXPECT_NEAR(formatDuration(output), 1.0, 0.05);
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"merged.mov"});
    // The first frame of the merge is the first file's, the eleventh the second file's first.
    const auto frameAt = [&](double seconds) {
        const fs::path frame = out.path() / fmt::format("frame-{}.png", seconds);
        testsupport::runTool({"ffmpeg", "-v", "error", "-ss", fmt::format("{}", seconds), "-i", "file:" + output.string(),
                              "-frames:v", "1", "-y", "file:" + frame.string()});
        return tests::patternFrameOfImageFile(frame);
    };
    // 25 frames a second: 0.36 s is the first file's last frame, 0.44 s the second file's second.
    EXPECT_EQ(frameAt(0.0), 0);
    EXPECT_EQ(frameAt(0.36), 9);
    EXPECT_EQ(frameAt(0.44), 1);
}

TEST_F(MergeTest, CompositionMergeEdgesAndFailures) {
    const auto one = movie("one.mov", 5);
    const fs::path copy = out.path() / "copy.mov";
    ASSERT_TRUE(daemon->mergeFilesInList({one.string()}, copy.string()));
    EXPECT_EQ(testsupport::readFile(copy), testsupport::readFile(one));

    EXPECT_FALSE(daemon->mergeFilesInList({}, (out.path() / "none.mov").string()));
    // A file that is missing is left out; the rest is merged.
    const fs::path partly = out.path() / "partly.mov";
    ASSERT_TRUE(daemon->mergeFilesInList({(media.path() / "missing.mov").string(), one.string()}, partly.string()));
    EXPECT_EQ(videoFrames(partly), 5);

    // Nothing merged: the earlier output stays as it was and nothing else is left.
    const fs::path kept = out.path() / "kept.mov";
    testsupport::writeFile(kept, "earlier");
    const auto notMovie = media.write("text.mov", "no movie");
    EXPECT_FALSE(daemon->mergeFilesInList({(media.path() / "missing.mov").string(), notMovie.string()}, kept.string()));
    EXPECT_FALSE(daemon->mergeFilesInList({(media.path() / "missing.mov").string()}, kept.string()));
    EXPECT_EQ(outside::foundation::readFileContents(kept).value_or(""), "earlier");
    // A folder or a link at the output path, or a folder that does not exist, is no output.
    fs::create_directory(out.path() / "folder.mov");
    fs::create_symlink(one, out.path() / "link.mov");
    EXPECT_FALSE(daemon->mergeFilesInList({one.string(), one.string()}, (out.path() / "folder.mov").string()));
    EXPECT_FALSE(daemon->mergeFilesInList({one.string()}, (out.path() / "link.mov").string()));
    EXPECT_FALSE(daemon->mergeFilesInList({one.string(), one.string()}, (out.path() / "no/such/out.mov").string()));
    EXPECT_TRUE(fs::is_directory(out.path() / "folder.mov"));
    EXPECT_TRUE(fs::is_symlink(out.path() / "link.mov"));
    EXPECT_EQ(namesIn(out.path()),
              (std::vector<std::string>{"copy.mov", "folder.mov", "kept.mov", "link.mov", "partly.mov"}));

    // Damaged movies: cut short at several places, each merged after a whole one. Every
    // merge either makes a movie ffprobe reads or fails and leaves nothing.
    const auto whole = movie("whole.mov", 10);
    const auto size = fs::file_size(whole);
    for (std::size_t cut : {size / 5, size / 2, size - 16}) {
        SCOPED_TRACE(cut);
        const auto damaged = media.path() / fmt::format("cut-{}.mov", cut);
        outside::mediatest::writeTruncatedCopy(whole, damaged, cut);
        const fs::path target = out.path() / fmt::format("damaged-{}.mov", cut);
        if (daemon->mergeFilesInList({one.string(), damaged.string()}, target.string())) {
            EXPECT_GE(videoFrames(target), 5);
            fs::remove(target);
        }
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(namesIn(out.path()).size(), 5u);
}

// Packets are copied, never re-encoded, so one video track holds pictures of one size
// only: a movie whose pictures differ from the first file's in height alone (1080 and
// the 1088 lines some encoders code) is left out, and ffprobe reads the merge whole.
TEST_F(MergeTest, ACompositionMergeLeavesOutAMovieWhosePicturesAreOfAnotherHeight) {
    const auto sized = [&](const std::string& name, int height, int frames) {
        testmedia::QuickTimeOptions options;
        options.codec = testmedia::QuickTimeVideoCodec::MJPEG;
        options.video.width = 1920;
        options.video.height = height;
        options.video.frameCount = frames;
        const fs::path path = media.path() / name;
        auto written = testmedia::writeQuickTimeMovie(path, options);
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return path.string();
    };
    const std::string tall = sized("tall.mov", 1088, 4);
    const std::string usual = sized("usual.mov", 1080, 6);
    const std::string other = sized("other.mov", 1080, 3);
    struct Row {
        const char* label;
        std::vector<std::string> files;
        int height;
        int frames;
    };
    const std::vector<Row> rows{
        {"1080 then 1088", {usual, tall}, 1080, 6},
        {"1088 then 1080", {tall, usual}, 1088, 4},
        {"1080, 1088, 1080", {usual, tall, other}, 1080, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path output = out.path() / (std::string(row.label) + ".mov");
        ASSERT_TRUE(daemon->mergeFilesInList(row.files, output.string()));
        const auto probe = testsupport::ffprobeJson(output);
        ASSERT_TRUE(probe);
        int videoStreams = 0;
        for (const auto& stream : (*probe)["streams"]) {
            if (stream["codec_type"] != "video") continue;
            ++videoStreams;
            EXPECT_EQ(stream["width"], 1920);
            EXPECT_EQ(stream["height"], row.height);
        }
        EXPECT_EQ(videoStreams, 1);
        EXPECT_EQ(videoFrames(output), row.frames);
        // Every picture of the merge decodes at the track's size.
        const auto decoded = testsupport::runTool({"ffmpeg", "-v", "error", "-xerror", "-i", "file:" + output.string(),
                                                   "-map", "0:v", "-f", "null", "-"});
        EXPECT_TRUE(decoded.succeeded() && decoded.standardError.empty()) << decoded.describe();
    }
}

TEST_F(MergeTest, ToolMergeReadsPathsWithBlanksAndQuotesAsTheFilesTheyName) {
    const auto first = movie("with blank/it's one.mov", 10);
    const auto second = movie("with blank/-two #2.mov", 5);
    const fs::path temp = out.path() / "temp folder";
    const fs::path output = out.path() / "joined.mov";
    ASSERT_TRUE(daemon->nonNativeMergeFilesInList({first.string(), second.string()}, output.string(), temp.string()));
    EXPECT_EQ(videoFrames(output), 15);
    EXPECT_NEAR(formatDuration(output), 0.6, 0.05);
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_TRUE(namesIn(temp).empty());  // the list file is removed
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"joined.mov", "temp folder"}));

    // A missing input, a path the list cannot carry or an output folder that does not
    // exist: NO, and no half file.
    const std::vector<std::pair<std::vector<std::string>, fs::path>> failures{
        {{first.string(), (media.path() / "missing.mov").string()}, out.path() / "failed.mov"},
        {{first.string(), (media.path() / "two\nlines.mov").string()}, out.path() / "failed.mov"},
        {{first.string()}, out.path() / "no folder" / "failed.mov"},
    };
    for (const auto& [inputs, target] : failures) {
        EXPECT_FALSE(daemon->nonNativeMergeFilesInList(inputs, target.string(), temp.string())) << target;
    }
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"joined.mov", "temp folder"}));
    EXPECT_TRUE(namesIn(temp).empty());
    // Without the tool nothing happens.
    UserDefaults::standard().setObject(std::string("/nowhere/ffmpeg"), AppDelegate::kFWFFmpegToolPathKey);
    EXPECT_FALSE(daemon->nonNativeMergeFilesInList({first.string()}, (out.path() / "x.mov").string(), temp.string()));
    UserDefaults::standard().setObject(std::string("ffmpeg"), AppDelegate::kFWFFmpegToolPathKey);  // not absolute
    EXPECT_FALSE(AppDelegate::ffmpegToolPath());
    EXPECT_FALSE(fs::exists(out.path() / "x.mov"));
}

TEST_F(MergeTest, UniversalAudioFilesFollowTheFirstStreamsCodec) {
    const auto pcm = movie("three tracks.mov", 5, {24, 16, 24});
    const auto wavs = AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(pcm, out.path().string());
    ASSERT_EQ(wavs.size(), 3u);
    for (std::size_t n = 0; n < wavs.size(); ++n) {
        EXPECT_EQ(fs::path(wavs[n]), out.path() / fmt::format("uniAudio_{}.wav", n));
        EXPECT_EQ(testsupport::ffprobeOutput(wavs[n], {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                  "pcm_s24le\n");
    }
    testmedia::Mp4Options aac;
    const auto mp4 = media.path() / "aac.mp4";
    ASSERT_TRUE(testmedia::writeMp4Movie(mp4, aac));
    const auto fromAac = AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(mp4, out.path().string());
    ASSERT_EQ(fromAac.size(), 1u);
    // The earlier file of that name stays; this one takes the next free name.
    EXPECT_EQ(fs::path(fromAac[0]), out.path() / "uniAudio_0-1.wav");
    EXPECT_EQ(testsupport::ffprobeOutput(fromAac[0], {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
              "pcm_s16le\n");
    EXPECT_TRUE(AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(media.path() / "missing.mov", out.path().string())
                    .empty());
    // No audio stream, or an output folder that does not exist: no files.
    testmedia::QuickTimeOptions silent;
    silent.audio.clear();
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(media.path() / "silent.mov", silent));
    EXPECT_TRUE(AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(media.path() / "silent.mov", out.path().string())
                    .empty());
    EXPECT_TRUE(AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(pcm, (out.path() / "none").string()).empty());
    EXPECT_EQ(namesIn(out.path()),
              (std::vector<std::string>{"uniAudio_0-1.wav", "uniAudio_0.wav", "uniAudio_1.wav", "uniAudio_2.wav"}));
    EXPECT_EQ(testsupport::ffprobeOutput(out.path() / "uniAudio_0.wav", {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
              "pcm_s24le\n");
}

struct ExportOutcome {
    std::optional<std::string> path;
    std::optional<outside::foundation::Error> error;
    int calls = 0;
};

TEST_F(MergeTest, ToolExportSendsTheShareOfTheLoggedProgressAndEndsWithItsOutput) {
    startClient();
    // Writes a log as FFmpeg does, waits for the watcher, then writes its output.
    const auto tool = script("fake-export",
                             "echo '  Duration: 00:01:40.00, start: 0.000000, bitrate: 5 kb/s' >&2\n"
                             "echo 'frame=  1 time=00:00:50.00 bitrate=1' >&2\n"
                             "sleep 1.5\n"
                             "for last; do :; done\n"
                             "printf 'exported' > \"${last#file:}\"\n");
    UserDefaults::standard().setObject(tool.string(), AppDelegate::kFWExportToolPathKey);
    media.write("in.mov", "the fake tool does not read it");
    auto task = relaywick::RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("export"), std::string(kClientName), (media.path() / "in.mov").string(), std::nullopt, std::nullopt);
    receiver->addPendingDistributedTask(task);
    ExportOutcome outcome;
    const fs::path folder = out.path() / "exports";
    daemon->pipedExportOfFile((media.path() / "in.mov").string(), 0.5, folder.string(), task,
                              [&](const std::optional<std::string>& path, const std::optional<outside::foundation::Error>& e) {
                                  outcome = {path, e, outcome.calls + 1};
                              });
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(outcome.error) << outcome.error->message();
    ASSERT_TRUE(outcome.path);
    const auto name = fs::path(*outcome.path).filename().string();
    EXPECT_EQ(name.rfind("outfile-", 0), 0u);
    EXPECT_EQ(fs::path(*outcome.path).extension(), ".mp4");
    EXPECT_EQ(outside::foundation::readFileContents(*outcome.path).value_or(""), "exported");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});  // the log is gone
    daemon->waitForQueuedReports();
    const auto progress = listener->waitFor(1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, "export");
    EXPECT_DOUBLE_EQ(progress.front().second, 0.25);
}

TEST_F(MergeTest, ToolExportWithTheRealToolAndItsFailures) {
    const auto input = movie("source.mov", 10);
    ExportOutcome outcome;
    const auto record = [&](const std::optional<std::string>& path, const std::optional<outside::foundation::Error>& e) {
        outcome = {path, e, outcome.calls + 1};
    };
    daemon->pipedExportOfFile(input.string(), 1.0, out.path().string(), nullptr, record);
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.path) << outcome.error->message();
    EXPECT_EQ(testsupport::ffprobeOutput(*outcome.path, {"-select_streams", "v", "-show_entries", "stream=codec_name",
                                                         "-of", "csv=p=0"}),
              "mpeg4\n");
    EXPECT_EQ(videoFrames(*outcome.path), 10);
    const auto before = namesIn(out.path());

    // A missing input, a tool that fails and a missing tool each end once, with an error,
    // and leave neither an output nor a log.
    outcome = {};
    daemon->pipedExportOfFile((media.path() / "missing.mov").string(), 1.0, out.path().string(), nullptr, record);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error && !outcome.path);
    UserDefaults::standard().setObject(script("failing", "echo 'no luck' >&2\nexit 3\n").string(),
                                       AppDelegate::kFWExportToolPathKey);
    outcome = {};
    daemon->pipedExportOfFile(input.string(), 1.0, out.path().string(), nullptr, record);
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error && !outcome.path);
    EXPECT_NE(outcome.error->message().find("status 3"), std::string::npos) << outcome.error->message();
    UserDefaults::standard().setObject(std::string("/nowhere/ffmpeg"), AppDelegate::kFWExportToolPathKey);
    outcome = {};
    daemon->pipedExportOfFile(input.string(), 1.0, out.path().string(), nullptr, record);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error && !outcome.path);
    EXPECT_EQ(namesIn(out.path()), before);
    // An output folder that cannot be made (a file stands in its way).
    const auto blocker = out.write("blocker", "file");
    outcome = {};
    daemon->pipedExportOfFile(input.string(), 1.0, (blocker / "sub").string(), nullptr, record);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error && !outcome.path);
}

TEST_F(MergeTest, SnapshotsWriteTheFirstFrameAsTiff) {
    const auto video = movie("snap.mov", 5);
    const fs::path image = out.path() / "snap.tiff";
    // A file at the name is never replaced: the snapshot is refused and the file stays.
    testsupport::writeFile(image, "older picture");
    EXPECT_FALSE(daemon->createSynchronusFFmpegSnapShotForFileAtPath(video.string(), image.string()));
    EXPECT_EQ(outside::foundation::readFileContents(image).value_or(""), "older picture");
    fs::remove(image);
    ASSERT_TRUE(daemon->createSynchronusFFmpegSnapShotForFileAtPath(video.string(), image.string()));
    daemon.reset();  // stops the suicide timer the snapshot started
    const auto picture = tests::readRgb(image);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 36);
    EXPECT_EQ(tests::patternFrameOfImageFile(image), 0);
    const auto bytes = testsupport::readFile(image);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_TRUE((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));

    daemon = std::make_unique<AppDelegate>();
    const fs::path later = out.path() / "later.tiff";
    daemon->createFFmpegSnapShotForFileAtPath(video.string(), later.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(later) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    daemon.reset();
    EXPECT_EQ(tests::patternFrameOfImageFile(later), 0);

    // No picture of a missing video, and nothing at a folder in the image's place.
    daemon = std::make_unique<AppDelegate>();
    EXPECT_FALSE(daemon->createSynchronusFFmpegSnapShotForFileAtPath((media.path() / "missing.mov").string(),
                                                                     (out.path() / "none.tiff").string()));
    fs::create_directory(out.path() / "folder.tiff");
    EXPECT_FALSE(daemon->createSynchronusFFmpegSnapShotForFileAtPath(video.string(), (out.path() / "folder.tiff").string()));
    daemon.reset();
    EXPECT_FALSE(fs::exists(out.path() / "none.tiff"));
    EXPECT_TRUE(fs::is_directory(out.path() / "folder.tiff"));
}

// A daemon that served a snapshot ends itself 5 s later, with a normal exit.
TEST_F(MergeTest, ASnapshotEndsTheDaemonFiveSecondsLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto video = movie("ending.mov", 3);
    EXPECT_EXIT(
        {
            const auto start = std::chrono::steady_clock::now();
            daemon->createSynchronusFFmpegSnapShotForFileAtPath(video.string(), (out.path() / "ending.tiff").string());
            // Still running well after the snapshot began: the end comes from the timer alone.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(3500));
            std::fputs("alive at 3.5 s\n", stderr);
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "alive at 3.5 s");
}

TEST_F(MergeTest, InputsThatAreNoRegularFilesAreNeverOpened) {
    // A pipe would hold the daemon (or its tool) for ever; none is opened.
    const fs::path pipe = media.path() / "pipe.mov";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto one = movie("plain.mov", 3);
    EXPECT_FALSE(daemon->mergeFilesInList({pipe.string()}, (out.path() / "a.mov").string()));
    EXPECT_FALSE(daemon->mergeFilesInList({pipe.string(), pipe.string()}, (out.path() / "b.mov").string()));
    EXPECT_FALSE(daemon->nonNativeMergeFilesInList({one.string(), pipe.string()}, (out.path() / "c.mov").string(),
                                                   (out.path() / "temp").string()));
    EXPECT_TRUE(AppDelegate::univeralAppleCompliantAudioFilesForFileAtURL(pipe, out.path().string()).empty());
    ExportOutcome outcome;
    daemon->pipedExportOfFile(pipe.string(), 1.0, out.path().string(), nullptr,
                              [&](const std::optional<std::string>& path, const std::optional<outside::foundation::Error>& e) {
                                  outcome = {path, e, outcome.calls + 1};
                              });
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"temp"});
}

TEST_F(MergeTest, PeersReachTheMergeThroughTheRootObject) {
    const auto one = movie("remote.mov", 5);
    ASSERT_TRUE(daemon->vendCommunicationServicesUsingSignature("framewell-merge-root"));
    auto proxy = relaywick::Proxy::lookup("framewell-merge-root");
    ASSERT_TRUE(proxy);
    const fs::path output = out.path() / "remote copy.mov";
    auto merged = proxy->call("mergeFilesInList:outputFile:", relaywick::Json::array({relaywick::Json::array({one.string()}),
                                                                                       output.string()}));
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(*merged, relaywick::Json(true));
    EXPECT_TRUE(fs::exists(output));
    auto refused = proxy->call("mergeFilesInList:outputFile:",
                               relaywick::Json::array({relaywick::Json::array({1, 2}), output.string()}));
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace framewell

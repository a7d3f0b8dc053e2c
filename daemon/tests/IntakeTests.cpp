// The daemon's remote intake, driven over the real named connection: list tasks sent as
// archived data reach the transcode engine and end with one report, archives that hold
// no list task are refused with a log line and change nothing, cancel reaches every
// transcoder running when it comes (and no later one), the comm-server messages are
// answered without effect, and the command line runs its task through the same engine.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ChildProcesses.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "braw/tests/CameraMovieWriter.hpp"
#include "canon/tests/CrmBoxWriter.hpp"
#include "outside/Cinderclip/Cinderclip.hpp"
#include "outside/ClipRawDecode/ClipRaw.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

extern char** environ;

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace log = outside::foundation::log;
using relaywick::Json;
using relaywick::RCSInternalDistributedMediaListConversionTask;
using relaywick::RCSServicesProviderInternal;

constexpr const char* kDaemonName = "FramewellIntakeTest";
constexpr const char* kRequesterName = "RCSServicesClient-intake";
constexpr const char* kWatcherName = "RCSServicesClient-intake-watcher";
constexpr auto kPatience = std::chrono::seconds(30);

// A client application: the list ends and progress it hears.
class Client : public RCSServicesProviderInternal, public relaywick::RCSServicesProviderDelegate {
public:
    using RCSServicesProviderInternal::RCSServicesProviderInternal;
    struct End {
        std::string taskId;
        std::int64_t status;
        std::optional<std::string> path;
        std::uint64_t pid;
        std::optional<std::string> folder;
    };
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<relaywick::CallbackBytes>&, std::uint64_t pid,
                                                           const std::optional<std::string>& folder) override {
        std::lock_guard lock(mutex_);
        ends_.push_back({taskId.value_or(""), status, path, pid, folder});
        changed_.notify_all();
    }
    // The end of a per-file task (no media detail).
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path, std::uint64_t pid,
                                                           const std::optional<std::string>& folder) override {
        std::lock_guard lock(mutex_);
        ends_.push_back({taskId.value_or(""), status, path, pid, folder});
        changed_.notify_all();
    }
    // A per-file task's status as the daemon tells it, with the task's error.
    void distributedFileConversionTaskStatusHasChanged(const relaywick::PerFileTask& task) override {
        std::lock_guard lock(mutex_);
        if (task) changedTasks_.push_back(task);
        changed_.notify_all();
    }
    std::vector<relaywick::PerFileTask> changedTasks() {
        std::lock_guard lock(mutex_);
        return changedTasks_;
    }
    void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& id, double fraction) override {
        std::lock_guard lock(mutex_);
        progress_.emplace_back(id, fraction);
        changed_.notify_all();
    }
    std::vector<End> waitForEnds(std::size_t count, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, patience, [&] { return ends_.size() >= count; });
        return ends_;
    }
    std::vector<std::pair<std::string, double>> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // Progress travels one way and on its own connection: it may come in after the end
    // the requester heard. True once a report of the fraction for the task arrived.
    bool waitForProgress(const std::string& id, double fraction) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return std::find(progress_.begin(), progress_.end(), std::make_pair(id, fraction)) != progress_.end();
        });
    }

    void reset() {
        std::lock_guard lock(mutex_);
        ends_.clear();
        progress_.clear();
        changedTasks_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<End> ends_;
    std::vector<std::pair<std::string, double>> progress_;
    std::vector<relaywick::PerFileTask> changedTasks_;
};

class IntakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new testsupport::TemporaryFolder("intake-media");
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.video.frameCount = 12;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(clip(), movie).ok());
        movie.video.frameCount = 2400;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(longClip(), movie).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    static fs::path clip() { return media_->path() / "clip.mov"; }
    static fs::path longClip() { return media_->path() / "long.mov"; }

    void SetUp() override {
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        for (auto* name : {kRequesterName, kWatcherName}) {
            auto client = RCSServicesProviderInternal::servicesProviderForApplication<Client>(nullptr);
            client->setServiceDelegateRef(client);
            ASSERT_TRUE(client->vendCommunicationServicesUsingSignature(name).ok());
            clients_.push_back(client);
        }
        daemon->setApplicationTempFolder((files / "daemon-temp").string());
        ASSERT_TRUE(daemon->vendCommunicationServicesUsingSignature(kDaemonName));
        proxy = relaywick::Proxy::lookup(kDaemonName);
        ASSERT_TRUE(proxy);
    }
    void TearDown() override {
        proxy.reset();
        daemon.reset();
        for (auto& client : clients_) client->setServiceDelegateRef(nullptr);
        clients_.clear();
        runtimeVariable_.reset();
    }
    Client& requester() { return *clients_[0]; }
    Client& watcher() { return *clients_[1]; }

    // A list task converting the clip to a ProRes movie with 16-bit PCM (written by FFmpeg),
    // reported to both clients.
    ReportListTaskPtr listTask(const std::string& id, const fs::path& sourceFile = clip(),
                               bool withPeerFolder = true) {
        auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
        options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        options->setAudioConversionOptions(mediorb::AVCAudioConversionOptions::audioConversionOptions());
        auto prores = outside::QuillonFFmpegToolbox::FFMVideoMediaEssence::mediaEssence();
        prores->setCodecId(AV_CODEC_ID_PRORES);
        options->videoConversionOptions()->setOutputEssence(prores);
        auto pcm = outside::QuillonFFmpegToolbox::FFMAudioMediaEssence::mediaEssence();
        pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
        options->audioConversionOptions()->setOutputEssence(pcm);
        auto other = std::make_shared<outside::QuillonAVMediaFoundation::AVMOptions>();
        other->set(outside::Crossconst::kAVMPreferredExtensionKey, "mov");
        options->setOtherConversionOptions(other);
        options->setExplicitOutputFile((files / (id + ".mov")).string());
        Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        options->encodeWithCoder(archived);
        auto source = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            relaywick::mediaFileDetailForFileAtPath(sourceFile.string()), nullptr, nullptr);
        auto task = RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
            id, std::string(kRequesterName),
            {std::make_shared<relaywick::RCSFileConversionSourceGroup>(relaywick::RCSFileConversionSourceGroup{source})},
            withPeerFolder ? std::optional<std::string>((files / "peer-folder").string()) : std::nullopt, archived);
        task->setSignaturesOfAppsNeedingInformation(std::vector<std::string>{kRequesterName, kWatcherName});
        return task;
    }
    // A per-file task converting the source with the generic ProRes preset.
    static ReportFileTaskPtr perFileTask(const fs::path& sourceFile, const fs::path& output) {
        auto task = relaywick::RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            "per-file", std::string(kRequesterName), sourceFile.string(), output.string(), std::nullopt);
        task->setTaskWeight(1.0);
        Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        AppDelegate::genericProRes422ConversionOptions()->encodeWithCoder(archived);
        task->setConversionOptions(archived);
        return task;
    }
    // While the per-file task works in its folder, a list task that asks for the shared
    // temporary folder to be emptied runs whole; the per-file conversion then ends whole.
    void expectAListTaskMeanwhileLeavesThePerFileConversionWhole(const ReportFileTaskPtr& perFile, const fs::path& perFileFolder,
                                                                 const fs::path& output, const std::string& frames) {
        log::Capture capture;
        auto list = listTask("list-meanwhile");
        daemon->new_executeConversionListTask(list);
        EXPECT_EQ(list->conversionStatus(), 5);
        EXPECT_EQ(capture.count(log::Level::info, "a per-file conversion is running"), 1u)
            << "the per-file conversion must still be running when the list task starts";

        daemon->waitForPerFileConversions();
        daemon->waitForQueuedReports();
        EXPECT_TRUE(fs::is_directory(perFileFolder));
        EXPECT_EQ(perFile->conversionStatus(), 5);
        EXPECT_FALSE(perFile->conversionError());
        const auto probe = testsupport::ffprobeJson(output);
        ASSERT_TRUE(probe);
        ASSERT_FALSE((*probe)["streams"].empty());
        EXPECT_EQ((*probe)["streams"][0]["codec_name"], "prores");
        EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], frames);
    }
    // The program started as a parent starts it: the comm server's name held here, the
    // daemon's proxy and process id (none when either step failed).
    struct Launched {
        std::shared_ptr<relaywick::NamedConnection> parent;
        std::shared_ptr<relaywick::Proxy> daemon;
        pid_t pid = -1;
    };
    static Launched launchAsParent() {
        auto vended = relaywick::NamedConnection::vend(relaywick::kReelforgeInterAppCommunicationId,
                                                       relaywick::MethodTable("IntakeTestParent"));
        if (!vended.ok()) return {};
        Launched launched{*vended, nullptr, -1};
        launched.daemon = relaywick::RCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(FRAMEWELL_PROGRAM, &launched.pid);
        return launched;
    }
    static std::optional<int> reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return tests::reapChild(pid, limit);
    }
    static std::vector<std::string> contentsOf(const fs::path& folder) { return tests::folderContents(folder); }
    // A task sent after a cancel: it completed, and its output holds the whole clip.
    static void expectCompletedClip(const Client::End& end, const std::string& id) {
        EXPECT_EQ(end.taskId, id);
        EXPECT_EQ(end.status, 5) << "a cancel ends the task it reached, nothing after it";
        ASSERT_TRUE(end.path);
        const auto probe = testsupport::ffprobeJson(*end.path);
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "12");
    }
    // Waits until the requester heard progress of the task.
    bool heardProgress(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        const auto heard = [&] {
            for (const auto& [task, fraction] : requester().progress())
                if (task == id) return true;
            return false;
        };
        while (!heard() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return heard();
    }
    void sendTask(const std::vector<std::uint8_t>& data) {
        ASSERT_TRUE(proxy->send(AppDelegate::kFWNewInvokeEncodeMethod, Json::array({Json::binary(data), nullptr, nullptr})).ok());
    }

    static inline testsupport::TemporaryFolder* media_ = nullptr;
    testsupport::TemporaryFolder runtime_{"intake-runtime"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder files{"intake-files"};
    std::vector<std::shared_ptr<Client>> clients_;
    std::unique_ptr<AppDelegate> daemon = std::make_unique<AppDelegate>();
    std::shared_ptr<relaywick::Proxy> proxy;
};

TEST(IntakeStatus, OnlyTheKnownStatusesSurviveTheLegacyMapping) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                                                   {6, 0}, {7, 0}, {-1, 0}, {INT64_MAX, 0}};
    for (auto [in, out] : cases) EXPECT_EQ(AppDelegate::legacyConversionStatusEquivalentForStatus(in), out) << in;
}

TEST_F(IntakeTest, ReaderDurationsAddUpAsFfprobeMeasuresThem) {
    namespace avm = outside::QuillonAVMediaFoundation;
    const auto seconds = [](const fs::path& file) {
        const auto probe = testsupport::ffprobeJson(file, {"-show_streams", "-select_streams", "v:0"});
        return probe ? std::stod((*probe)["streams"][0]["duration"].get<std::string>()) : -1.0;
    };
    const auto open = [](const fs::path& file) -> AppDelegate::MediaReaderPtr {
        return outside::QuillonFFmpegToolbox::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file);
    };
    const std::vector<AppDelegate::MediaReaderPtr> readers{open(clip()), nullptr, open(longClip())};
    ASSERT_TRUE(readers[0] && readers[2]);
    EXPECT_NEAR(AppDelegate::totalSecondsOfMediaType(avm::kAVMMediaTypeVideo, readers), seconds(clip()) + seconds(longClip()),
                0.01);
    // The walk stops where the block says so; a type without tracks is passed over.
    std::vector<AppDelegate::MediaType> seen;
    AppDelegate::enumerateLongestTrackDurationForReader(
        readers[0], {avm::kAVMMediaTypeVideo, 999, avm::kAVMMediaTypeAudio},
        [&](const AppDelegate::MediaTime&, AppDelegate::MediaType type, bool& stop) {
            seen.push_back(type);
            stop = true;
        });
    EXPECT_EQ(seen, std::vector<AppDelegate::MediaType>{avm::kAVMMediaTypeVideo});
    AppDelegate::enumerateLongestTrackDurationForReader(readers[0], {avm::kAVMMediaTypeVideo}, nullptr);
}

TEST_F(IntakeTest, ARemoteListTaskReachesTheEngineAndEndsOnceForItsRequester) {
    // Both entries convert the whole source: the older one's start and duration change nothing.
    struct Case {
        const char* id;
        const char* method;
        Json start, duration;
    };
    const std::vector<Case> cases{{"remote-new", AppDelegate::kFWNewInvokeEncodeMethod, nullptr, nullptr},
                                  {"remote-old", AppDelegate::kFWInvokeEncodeMethod, 10, 5}};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        const auto data = listTask(c.id)->archivedData();
        ASSERT_TRUE(proxy->send(c.method, Json::array({Json::binary(data), c.start, c.duration})).ok());
        const auto ends = requester().waitForEnds(n + 1);
        ASSERT_EQ(ends.size(), n + 1) << c.id;
        daemon->waitForIntakeTasks();
        daemon->waitForQueuedReports();
        EXPECT_EQ(requester().waitForEnds(n + 2, std::chrono::milliseconds(300)).size(), n + 1) << "one end report per task";
        const auto& end = ends.back();
        EXPECT_EQ(end.taskId, c.id);
        EXPECT_EQ(end.pid, static_cast<std::uint64_t>(::getpid()));
        // The engine ran the task in a fresh conversion folder inside the daemon's folder.
        ASSERT_TRUE(end.folder);
        EXPECT_EQ(fs::path(*end.folder).parent_path(), files / "daemon-temp");
        EXPECT_TRUE(fs::path(*end.folder).filename().string().starts_with("Conversion-")) << *end.folder;
        EXPECT_TRUE(fs::is_directory(*end.folder));
        const auto transcoders = daemon->activeTranscoders();
        ASSERT_EQ(transcoders.size(), n + 1);
        ASSERT_EQ(transcoders.back()->sourceGroups().size(), 1u);
        EXPECT_EQ(transcoders.back()->processingFolder(), fs::path(*end.folder));
        // The copy is there, whole, as ffprobe reads it.
        ASSERT_EQ(end.status, 5) << c.id;
        ASSERT_EQ(end.path, (files / (std::string(c.id) + ".mov")).string());
        const auto probe = testsupport::ffprobeJson(*end.path);
        ASSERT_TRUE(probe);
        ASSERT_FALSE((*probe)["streams"].empty());
        EXPECT_EQ((*probe)["streams"][0]["codec_name"], "prores");
        EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "12") << c.id;
    }
    EXPECT_TRUE(watcher().waitForEnds(1, std::chrono::milliseconds(100)).empty()) << "the end goes to the requester only";
    // Every recipient saw each task's progress rise to 100 %.
    for (auto* client : {&requester(), &watcher()}) {
        for (const auto& c : cases) EXPECT_TRUE(client->waitForProgress(c.id, 1.0)) << c.id;
        std::map<std::string, std::vector<double>> byTask;
        for (const auto& [id, fraction] : client->progress()) byTask[id].push_back(fraction);
        ASSERT_EQ(byTask.size(), cases.size());
        for (const auto& [id, fractions] : byTask) {
            for (std::size_t i = 1; i < fractions.size(); ++i) EXPECT_GT(fractions[i], fractions[i - 1]) << id;
            EXPECT_DOUBLE_EQ(fractions.back(), 1.0) << id;
        }
    }
}

TEST_F(IntakeTest, ALaunchedDaemonConvertsATaskSentToItAndEndsWhenItsParentGoes) {
    // This process is the parent: it holds the comm server's name and starts the daemon.
    auto parent = relaywick::NamedConnection::vend(relaywick::kReelforgeInterAppCommunicationId,
                                                   relaywick::MethodTable("IntakeTestParent"));
    ASSERT_TRUE(parent.ok());
    pid_t pid = -1;
    auto launched = relaywick::RCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(FRAMEWELL_PROGRAM, &pid);
    ASSERT_TRUE(launched) << "the daemon answers under its name";
    ASSERT_GT(pid, 0);
    const auto data = listTask("launched")->archivedData();
    ASSERT_TRUE(launched->send(AppDelegate::kFWNewInvokeEncodeMethod, Json::array({Json::binary(data), nullptr, nullptr})).ok());
    const auto ends = requester().waitForEnds(1, std::chrono::seconds(60));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].taskId, "launched");
    EXPECT_EQ(ends[0].status, 5);
    EXPECT_EQ(ends[0].pid, static_cast<std::uint64_t>(pid));
    ASSERT_TRUE(ends[0].path);
    const auto probe = testsupport::ffprobeJson(*ends[0].path);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "12");
    EXPECT_TRUE(watcher().waitForProgress("launched", 1.0));
    // Without its parent the daemon ends by itself, in order.
    (*parent)->invalidate();
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (reaped == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the daemon outlived its parent";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == AppDelegate::kExitStatusNormal) << status;
}

// Camera clips whose container is read and whose frames cannot be decoded here, sent to
// the program as per-file tasks: each ends failed, writes nothing, and the parent hears
// why (the task's error travels with its status before the end report).
TEST_F(IntakeTest, ALaunchedDaemonSaysWhyAPerFileTaskOfUndecodableCameraFramesFailed) {
    testsupport::TemporaryFolder systemTemporary("intake-camera-tmpdir");
    testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
    rawbench::testing::CameraClipLayout red;
    red.width = 64;
    red.height = 32;
    red.frames = 3;
    const auto redBytes = rawbench::testing::cameraClip(red);
    const auto redClip = files.write("A001_C001_0101AB_001.R3D", std::string(redBytes.begin(), redBytes.end()));
    rawtest::CameraMovieLayout braw;
    braw.frames = 3;
    braw.channels = 0;
    const auto brawClip = files / "A001_0101_C001.braw";
    ASSERT_TRUE(rawtest::writeCameraMovie(brawClip, braw));
    auto canon = rawbench::crmtest::syntheticMovie(8, 4, 3);
    canon.crawExtra = rawbench::crmtest::crawVisualFields(8, 4, "CanonCRX");
    const auto canonClip = files / "A001C001_0101AB.CRM";
    rawbench::crmtest::writeFile(canonClip, rawbench::crmtest::movie(canon));

    const auto [parent, launched, pid] = launchAsParent();
    ASSERT_TRUE(parent && launched);
    const std::vector<std::pair<fs::path, std::string>> clips{
        {redClip, outside::Cinderclip::kCameraFrameMessage},
        {brawClip, outside::ClipRawDecode::kCameraFrameMessage},
        {canonClip, "camera-compressed (CRX) frames cannot be decoded on this system"}};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].first.string());
        const fs::path output = files / fmt::format("camera-{}.mov", i);
        auto task = perFileTask(clips[i].first, output);
        task->setTaskId(fmt::format("camera-{}", i));
        ASSERT_TRUE(launched->send(AppDelegate::kFWDovoPresetMethod, Json::array({Json::binary(task->archivedData())})).ok());
        const auto ends = requester().waitForEnds(i + 1);
        ASSERT_EQ(ends.size(), i + 1);
        EXPECT_EQ(ends[i].taskId, task->taskId());
        EXPECT_EQ(ends[i].status, 4);
        EXPECT_FALSE(fs::exists(output)) << "a failed conversion leaves no output";
        // Told before the end report, on the same connection.
        const auto changed = requester().changedTasks();
        ASSERT_EQ(changed.size(), i + 1);
        EXPECT_EQ(changed[i]->taskId(), task->taskId());
        EXPECT_EQ(changed[i]->conversionStatus(), 4);
        ASSERT_TRUE(changed[i]->conversionError());
        EXPECT_NE(changed[i]->conversionError()->error.message().find(clips[i].second), std::string::npos)
            << changed[i]->conversionError()->error.message();
    }
    parent->invalidate();
    const auto status = reap(pid);
    ASSERT_TRUE(status) << "the daemon outlived its parent";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal) << *status;
}

// The program itself, started as a parent starts it, with a system temporary folder of the
// test's: a cancel ends the task it reaches and not the next one, a per-file task that no
// format utility claims ends with a failure, and neither the end by the parent's going nor
// SIGTERM leaves a folder the daemon made.
TEST_F(IntakeTest, ALaunchedDaemonKeepsEachTasksStatusAndLeavesNoFolderWhenItEnds) {
    for (const bool byTerminate : {false, true}) {
        SCOPED_TRACE(byTerminate ? "ended by SIGTERM" : "ended as its parent goes");
        testsupport::TemporaryFolder systemTemporary("intake-tmpdir");
        testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
        for (auto& client : clients_) client->reset();
        auto [parent, launched, pid] = launchAsParent();
        ASSERT_TRUE(parent && launched);
        const auto send = [&](const std::string& method, const std::vector<std::uint8_t>& data, bool times) {
            Json arguments = times ? Json::array({Json::binary(data), nullptr, nullptr}) : Json::array({Json::binary(data)});
            ASSERT_TRUE(launched->send(method, arguments).ok()) << method;
        };
        // No conversion folder of the peer's: the daemon works in its own under $TMPDIR.
        const std::string running = byTerminate ? "terminated" : "canceled";
        send(AppDelegate::kFWNewInvokeEncodeMethod, listTask(running, longClip(), false)->archivedData(), true);
        ASSERT_TRUE(heardProgress(running));
        EXPECT_FALSE(contentsOf(systemTemporary.path()).empty()) << "the daemon works in the system temporary folder";
        if (byTerminate) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            const auto status = reap(pid);
            ASSERT_TRUE(status) << "the daemon did not end on SIGTERM";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
            EXPECT_EQ(contentsOf(systemTemporary.path()), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(launched->send(AppDelegate::kFWCancelTaskMethod).ok());
        auto ends = requester().waitForEnds(1);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].status, 3);
        send(AppDelegate::kFWNewInvokeEncodeMethod, listTask("after", clip(), false)->archivedData(), true);
        ends = requester().waitForEnds(2);
        ASSERT_EQ(ends.size(), 2u);
        expectCompletedClip(ends[1], "after");
        // A per-file task whose source no format utility claims.
        const auto notes = files.write("notes.txt", "no media here");
        send(AppDelegate::kFWDovoPresetMethod, perFileTask(notes, files / "notes.mov")->archivedData(), false);
        ends = requester().waitForEnds(3);
        ASSERT_EQ(ends.size(), 3u) << "the parent hears the end of the per-file task";
        EXPECT_EQ(ends[2].taskId, "per-file");
        EXPECT_EQ(ends[2].status, 4);
        EXPECT_EQ(ends[2].pid, static_cast<std::uint64_t>(pid));
        // The parent goes: the daemon ends in order and takes its folders with it.
        launched.reset();
        parent->invalidate();
        const auto status = reap(pid);
        ASSERT_TRUE(status) << "the daemon outlived its parent";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal) << *status;
        EXPECT_EQ(contentsOf(systemTemporary.path()), std::vector<std::string>{});
    }
}

// A snapshot starts the timed end; a list task that converts meanwhile still completes, and
// the process ends after it.
TEST_F(IntakeTest, ASnapshotsTimedEndWaitsForTheListTaskThatRuns) {
    testsupport::TemporaryFolder systemTemporary("intake-snapshot-tmpdir");
    testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
    testsupport::ScopedEnvironmentVariable delay(AppDelegate::kFWSuicideDelayVariable, "0");
    auto parent = relaywick::NamedConnection::vend("intake-snapshot-parent", relaywick::MethodTable("IntakeTestParent"));
    ASSERT_TRUE(parent.ok());
    std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "parent", "intake-snapshot-parent", "broadcastName",
                                       "intake-snapshot-daemon"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    std::shared_ptr<relaywick::Proxy> launched;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!(launched = relaywick::Proxy::lookup("intake-snapshot-daemon")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(launched);
    ASSERT_TRUE(launched->send(AppDelegate::kFWNewInvokeEncodeMethod,
                               Json::array({Json::binary(listTask("long", longClip(), false)->archivedData()), nullptr, nullptr})));
    ASSERT_TRUE(heardProgress("long"));
    const auto snapshot = launched->call("createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:",
                                         Json::array({clip().string(), (files / "snapshot.tiff").string()}));
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
    EXPECT_EQ(*snapshot, Json(true));
    const auto ends = requester().waitForEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, 5) << "the timed end must not cut the task off";
    ASSERT_TRUE(ends[0].path);
    const auto probe = testsupport::ffprobeJson(*ends[0].path);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "2400");
    launched.reset();
    const auto status = reap(pid);
    ASSERT_TRUE(status) << "the daemon did not end after the task";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal) << *status;
    EXPECT_EQ(contentsOf(systemTemporary.path()), std::vector<std::string>{});
}

TEST_F(IntakeTest, ATaskTheEngineCannotConvertEndsFailedAndNeverShowsDone) {
    const auto damaged = files.write("damaged.mov", std::string(4096, '\x01'));
    auto task = listTask("damaged");
    task->groupedListsOfFileConversionSources().front()->front()->setMediaFileDetail(
        relaywick::mediaFileDetailForFileAtPath(damaged.string()));
    sendTask(task->archivedData());
    const auto ends = requester().waitForEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, 4);
    daemon->waitForIntakeTasks();
    daemon->waitForQueuedReports();
    for (auto* client : {&requester(), &watcher()})
        for (const auto& [id, fraction] : client->progress()) EXPECT_LT(fraction, 1.0) << id;
}

TEST_F(IntakeTest, AListTaskNamingAPipeOrAFolderAsItsSourceFailsAtOnceSayingWhy) {
    const fs::path pipe = files / "pipe.mxf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, std::string>> cases{{pipe, "no regular file"}, {files.path(), "is a folder"}};
    for (const auto& [source, reason] : cases) {
        auto task = listTask("unreadable", source);
        daemon->new_executeConversionListTask(task);
        EXPECT_EQ(task->conversionStatus(), 4) << source;
        ASSERT_TRUE(task->conversionError()) << source;
        EXPECT_NE(task->conversionError()->error.message().find(reason), std::string::npos)
            << task->conversionError()->error.message();
    }
    EXPECT_FALSE(fs::exists(files / "unreadable.mov"));
}

TEST_F(IntakeTest, DataThatHoldsNoListTaskIsRefusedWithALogLineAndChangesNothing) {
    const auto good = listTask("good")->archivedData();
    auto perFile = relaywick::RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        "per-file", std::string(kRequesterName), clip().string(), (files / "x.mov").string(), std::nullopt);
    Json unknown = outside::foundation::archiveObject("NSTask");
    unknown["launchPath"] = "/bin/sh";
    Json nested = Json::array();
    for (int i = 0; i < 200; ++i) nested = Json::array({nested});
    Json deep = outside::foundation::archiveObject(RCSInternalDistributedMediaListConversionTask::kClassName);
    deep["taskId"] = nested;
    Json wrongKind = outside::foundation::archiveObject(RCSInternalDistributedMediaListConversionTask::kClassName);
    wrongKind["taskId"] = Json::array({1, 2});
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
        {"not an archive", {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff}},
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"a per-file task", perFile->archivedData()},
        {"an unknown class", relaywick::encodeArchive(unknown)},
        {"hostile nesting", relaywick::encodeArchive(deep)},
        {"a key of the wrong kind", relaywick::encodeArchive(wrongKind)},
    };
    log::Capture capture;
    for (const auto& [what, data] : cases) {
        const auto before = capture.count(log::Level::error, "could not be read");
        sendTask(data);
        // The daemon still answers, so the one-way call before was taken.
        const auto answered = proxy->call(AppDelegate::kFWForceTemporaryFolderMethod,
                                          Json::array({(files / "daemon-temp").string()}));
        ASSERT_TRUE(answered.ok()) << what;
        daemon->waitForIntakeTasks();
        EXPECT_EQ(capture.count(log::Level::error, "could not be read"), before + 1) << what;
    }
    daemon->waitForQueuedReports();
    EXPECT_TRUE(daemon->activeTranscoders().empty());
    EXPECT_TRUE(requester().waitForEnds(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(IntakeTest, CancelEndsTheRunningTaskAndALaterTaskEndsWithItsOwnStatus) {
    sendTask(listTask("before-cancel")->archivedData());
    ASSERT_EQ(requester().waitForEnds(1).size(), 1u);
    daemon->waitForIntakeTasks();
    // A long task is cancelled while it converts: it ends canceled and leaves no output.
    sendTask(listTask("running", longClip())->archivedData());
    ASSERT_TRUE(heardProgress("running"));
    ASSERT_TRUE(proxy->send(AppDelegate::kFWCancelTaskMethod).ok());
    auto ends = requester().waitForEnds(2);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].taskId, "running");
    EXPECT_EQ(ends[1].status, 3);
    EXPECT_FALSE(fs::exists(files / "running.mov"));
    EXPECT_TRUE(daemon->receivedCancelInstruction());
    for (const auto& transcoder : daemon->activeTranscoders()) EXPECT_TRUE(transcoder->receivedCancelInstruction());
    daemon->waitForIntakeTasks();

    sendTask(listTask("after-cancel")->archivedData());
    ends = requester().waitForEnds(3);
    ASSERT_EQ(ends.size(), 3u);
    expectCompletedClip(ends[2], "after-cancel");
    EXPECT_TRUE(requester().waitForProgress("after-cancel", 1.0));
    EXPECT_EQ(daemon->activeTranscoders().size(), 3u);
    EXPECT_FALSE(daemon->activeTranscoders().back()->receivedCancelInstruction());
}

TEST_F(IntakeTest, AListTaskLeavesTheFolderOfARunningPerFileConversionAlone) {
    // A per-file conversion of the long clip writes its output and its folder's files into
    // the shared temporary folder; a list task that starts meanwhile and asks for the folder
    // to be emptied must leave them, so the conversion ends whole.
    const fs::path temporary = files / "daemon-temp";
    const fs::path output = temporary / "per-file.mov";
    auto perFile = perFileTask(longClip(), output);
    daemon->findHDUtilityForAndExecuteConversionTask(perFile);
    // Its first progress report: it is converting now.
    const auto heard = [&] {
        for (const auto& [id, fraction] : requester().progress())
            if (id == "per-file" && fraction < 1.0) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!heard() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(heard());
    std::vector<fs::path> perFileFolders;
    for (const auto& entry : fs::directory_iterator(temporary))
        if (entry.is_directory() && entry.path().filename().string().starts_with("long-")) perFileFolders.push_back(entry.path());
    ASSERT_EQ(perFileFolders.size(), 1u);
    expectAListTaskMeanwhileLeavesThePerFileConversionWhole(perFile, perFileFolders[0], output, "2400");
}

TEST_F(IntakeTest, AListTaskLeavesTheFolderOfAPerFileConversionPreparingItsAudioAlone) {
    // Before its converter runs, a per-file conversion makes its folder and extracts its
    // external audio into it, one file after another. A list task that starts meanwhile and
    // asks for the shared temporary folder to be emptied must leave that folder, and the
    // files already extracted into it, so the conversion ends whole.
    constexpr int kSounds = 40;
    std::vector<std::string> sounds;
    mediorb::testmedia::WavOptions mono;
    mono.audio.channels = 1;
    mono.audio.sampleCount = 48000 * 2;
    for (int n = 0; n < kSounds; ++n) {
        sounds.push_back((files / fmt::format("sound-{}.wav", n)).string());
        ASSERT_TRUE(mediorb::testmedia::writeWaveFile(sounds.back(), mono).ok());
    }
    const fs::path temporary = files / "daemon-temp";
    const fs::path output = temporary / "per-file.mov";
    auto perFile = perFileTask(clip(), output);
    perFile->setExternalAudioFilePaths(sounds);
    daemon->findHDUtilityForAndExecuteConversionTask(perFile);
    // Its folder, once the first external file's audio is in it.
    const auto preparing = [&]() -> std::optional<fs::path> {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temporary, ec)) {
            if (!entry.is_directory(ec) || !entry.path().filename().string().starts_with("clip-")) continue;
            for (const auto& inside : fs::directory_iterator(entry.path(), ec))
                if (inside.is_regular_file(ec)) return entry.path();
        }
        return std::nullopt;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::optional<fs::path> perFileFolder = preparing();
    while (!perFileFolder && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        perFileFolder = preparing();
    }
    ASSERT_TRUE(perFileFolder);
    expectAListTaskMeanwhileLeavesThePerFileConversionWhole(perFile, *perFileFolder, output, "12");
}

TEST_F(IntakeTest, TheTemporaryFolderAndTheCommServerMessagesAnswerAsTheyShould) {
    // Folders are never made down a path that is not there: only the last one, below a
    // folder of the user's.
    const auto nested = files / "a" / "b" / "c";
    auto deep = proxy->call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({nested.string()}));
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(*deep, Json(false));
    EXPECT_FALSE(fs::exists(files / "a"));
    const auto forced = files / "forced";
    auto made = proxy->call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({forced.string()}));
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, Json(true));
    EXPECT_TRUE(fs::is_directory(forced));
    EXPECT_EQ(fs::status(forced).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(daemon->applicationTempFolder(), forced.string());
    const auto plainFile = files.write("plain", "a file, not a folder");
    auto refused = proxy->call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({(plainFile / "under").string()}));
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused, Json(false));

    const std::vector<std::tuple<const char*, Json, Json>> answers{
        {"connectCommServerToAppWithBroadcastSignature:", Json::array({"anyone"}), Json(false)},
        {"requestSharedPresetTitles", Json::array(), Json(nullptr)},
        {"redRocketDeviceDetailDictionaries", Json::array(), Json::array()},
    };
    for (const auto& [method, arguments, expected] : answers) {
        auto answer = proxy->call(method, arguments);
        ASSERT_TRUE(answer.ok()) << method;
        EXPECT_EQ(*answer, expected) << method;
    }
    for (const auto& [method, arguments] : std::vector<std::pair<const char*, Json>>{
             {"invokeEncodedVideoVolumeDiscoveryTask:", Json::array({Json::binary({1, 2, 3})})},
             {"updateSuggestedNumberOfSimultaneousConversions:", Json::array({4})},
             {AppDelegate::kFWInvokeEncodeMethod, Json::array({Json::binary({9}), 10, 5})}}) {
        EXPECT_TRUE(proxy->send(method, arguments).ok()) << method;
    }
    EXPECT_TRUE(proxy->call("redRocketDeviceDetailDictionaries").ok()) << "the daemon still answers";
    daemon->waitForIntakeTasks();
    EXPECT_TRUE(daemon->activeTranscoders().empty());
}

TEST_F(IntakeTest, TheCommandLineSourceAnalysisKeepsTheWholeAnalysisEntry) {
    // The metadata's pairs, and the entry's other values under their own keys.
    const auto known = daemon->knownSourceMetadataForFileAtPath(clip().string());
    const auto value = [&](const char* key) -> const mediorb::MetadataValue* {
        const auto found = known.find(mediorb::MetadataKey(key));
        return found == known.end() ? nullptr : &found->second;
    };
    const auto* dimensions = value(outside::Crossconst::kHDFMediaMetadataDimensions);
    ASSERT_TRUE(dimensions);
    ASSERT_TRUE(dimensions->sizeValue());
    EXPECT_EQ(dimensions->sizeValue()->width, 64);
    EXPECT_EQ(dimensions->sizeValue()->height, 36);
    const auto* path = value(mediorb::kHDFFilePathKey);
    ASSERT_TRUE(path && path->textValue());
    EXPECT_EQ(*path->textValue(), clip().string());
    const auto* decoders = value(mediorb::kHDFListOfDecodersKey);
    ASSERT_TRUE(decoders && decoders->listValue());
    ASSERT_FALSE(decoders->listValue()->empty()) << "a movie has a decoder";
    for (const auto& name : *decoders->listValue()) {
        ASSERT_TRUE(name.textValue());
        EXPECT_FALSE(name.textValue()->empty());
    }
    EXPECT_FALSE(known.contains(mediorb::MetadataKey(mediorb::kHDFMetadataDictionaryKey))) << "the dictionary gave its pairs";
    // A file no format utility describes adds nothing.
    EXPECT_TRUE(daemon->knownSourceMetadataForFileAtPath(files.write("notes.txt", "plain text").string()).empty());
}

TEST_F(IntakeTest, ACommandLineWithoutDimensionsTakesThemFromTheSourceAnalysis) {
    const auto output = files / "analysed.mov";
    const std::vector<std::string> arguments{"framewell",     "-input",        clip().string(), "-output_file",
                                             output.string(), "-video_format", "h264",          "-audio_none"};
    const auto ran = daemon->invokeCommandLineArgumentsTranscode(arguments);
    ASSERT_TRUE(ran.ok()) << ran.error().message();
    const auto probe = testsupport::ffprobeJson(output);
    ASSERT_TRUE(probe);
    ASSERT_EQ((*probe)["streams"].size(), 1u);
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "h264");
    EXPECT_EQ((*probe)["streams"][0]["width"], 64);
    EXPECT_EQ((*probe)["streams"][0]["height"], 36);
}

TEST_F(IntakeTest, TheCommandLineRunsItsTaskThroughTheEngineAndWritesTheProgressFile) {
    const auto progress = files.write("progress.txt", std::string(200, 'x'));
    const auto output = files / "cli.mov";
    const std::vector<std::string> arguments{"framewell",      "-input",       clip().string(), "-output_file",
                                             output.string(),  "-video_format", "h264",         "-dimensions",
                                             "32x18",          "-audio_none",  "-progress_file", progress.string(),
                                             "-status_signature", kRequesterName};
    const auto ran = daemon->invokeCommandLineArgumentsTranscode(arguments);
    daemon->waitForQueuedReports();
    const auto transcoders = daemon->activeTranscoders();
    ASSERT_EQ(transcoders.size(), 1u) << "the arguments reached the engine";
    EXPECT_TRUE(transcoders[0]->conversionOptions()->omitAudio());
    EXPECT_EQ(transcoders[0]->conversionOptions()->explicitOutputFile(), output.string());
    // Without "-transcode_id" the task is "taskId"; the requester hears its end.
    const auto ends = requester().waitForEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].taskId, "taskId");
    ASSERT_TRUE(ran.ok()) << ran.error().message();
    EXPECT_EQ(ends[0].status, 5);
    // The file is written from its beginning: progress lines, then the end text.
    const auto text = outside::foundation::readFileContents(progress).value_or("");
    const std::string endText = "Transcoding has finished with status:\nCompleted";
    const auto at = text.find(endText);
    ASSERT_NE(at, std::string::npos) << text;
    for (std::size_t line = 0; line < at; line = text.find('\n', line) + 1) {
        EXPECT_TRUE(text.substr(line, 2) == "0." || text.substr(line, 9) == "1.000000\n") << text;
        EXPECT_EQ(text.find('\n', line) - line, 8u) << text;
    }
    EXPECT_GT(at, 0u) << "progress lines come first";
    const auto probe = testsupport::ffprobeJson(output);
    ASSERT_TRUE(probe);
    ASSERT_EQ((*probe)["streams"].size(), 1u) << "no audio with -audio_none";
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "h264");
    EXPECT_EQ((*probe)["streams"][0]["width"], 32);
    EXPECT_EQ((*probe)["streams"][0]["height"], 18);
}

// The program in command-line mode works in "CLProcDaemon-..." under $TMPDIR; whether the
// transcode ends by itself or by SIGTERM, that folder goes with the process.
TEST_F(IntakeTest, ACommandLineTranscodeLeavesNoFolderBehindWhenItEndsOrIsTerminated) {
    for (const bool byTerminate : {false, true}) {
        SCOPED_TRACE(byTerminate ? "SIGTERM" : "normal end");
        testsupport::TemporaryFolder systemTemporary("intake-cli-tmpdir");
        testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", systemTemporary.path().string());
        const auto output = files / (byTerminate ? "cli-terminated.mov" : "cli-whole.mov");
        const auto progress = files / (byTerminate ? "cli-terminated.txt" : "cli-whole.txt");
        std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "-input", (byTerminate ? longClip() : clip()).string(),
                                           "-output_file", output.string(), "-video_format", "h264", "-dimensions", "32x18",
                                           "-audio_none", "-progress_file", progress.string()};
        if (!byTerminate) {
            testsupport::ToolOptions options;
            options.timeout = std::chrono::seconds(60);
            const auto ran = testsupport::runTool(arguments, options);
            ASSERT_TRUE(ran.succeeded()) << ran.describe();
            const auto probe = testsupport::ffprobeJson(output);
            ASSERT_TRUE(probe);
            EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "12");
            EXPECT_EQ(contentsOf(systemTemporary.path()), std::vector<std::string>{});
            continue;
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Terminated while it converts: once the first progress line is written.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (outside::foundation::readFileContents(progress).value_or("").find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(contentsOf(systemTemporary.path()).empty()) << "the transcode works in the system temporary folder";
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const auto status = reap(pid);
        ASSERT_TRUE(status) << "the transcode did not end on SIGTERM";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        EXPECT_EQ(contentsOf(systemTemporary.path()), std::vector<std::string>{});
    }
}

TEST_F(IntakeTest, ACommandLineWithoutAConversionRunsNothing) {
    const auto output = files / "none.mov";
    const std::vector<std::vector<std::string>> cases{
        {"framewell", "-input", (files / "missing.mov").string(), "-output_file", output.string(), "-video_format", "h264"},
        {"framewell", "-input", clip().string(), "-output_file", output.string()},
    };
    for (const auto& arguments : cases) {
        const auto ran = daemon->invokeCommandLineArgumentsTranscode(arguments);
        EXPECT_FALSE(ran.ok()) << arguments[2];
    }
    EXPECT_TRUE(daemon->activeTranscoders().empty());
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace framewell

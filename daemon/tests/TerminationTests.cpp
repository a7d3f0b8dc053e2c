// How the daemon ends, through the real program and a real parent over the named
// connection. SIGTERM ends it by the signal and takes its socket and lock files with it,
// whether its parent stays or goes at the same moment; SIGTERM while tasks convert tells
// the parent the end of each (canceled, with the reason) before the process ends and
// leaves nothing under $TMPDIR; the timed end of a snapshot request leaves the parent the
// whole delay after the last end report to take the file it was told of. Each waits for
// what the daemon says or does, bounded generously; the one timed pause is the delay the
// parent is promised, which is what that test measures.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcesses.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

extern char** environ;

namespace framewell::tests {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using relaywick::Json;

constexpr const char* kParentName = "RCSServicesClient-termination";
// Bounds of waits for something the daemon does; far beyond what it takes on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(60);
// Frames of the source that the conversions convert: enough to outlast the timed end's
// delay twice over on an idle machine (about three seconds of conversion).
constexpr int kLongClipFrames = 1200;

// The parent application: the ends, the reasons and the progress it hears, each with the
// moment it heard it.
class Parent : public relaywick::RCSServicesProviderInternal, public relaywick::RCSServicesProviderDelegate {
public:
    using RCSServicesProviderInternal::RCSServicesProviderInternal;
    struct End {
        std::int64_t status = 0;
        std::optional<std::string> path;
        Clock::time_point heard;
    };
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<relaywick::CallbackBytes>&, std::uint64_t,
                                                           const std::optional<std::string>&) override {
        heardEnd(taskId, status, path);
    }
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path, std::uint64_t,
                                                           const std::optional<std::string>&) override {
        heardEnd(taskId, status, path);
    }
    void distributedFileConversionTaskStatusHasChanged(const relaywick::PerFileTask& task) override {
        if (!task || !task->conversionError()) return;
        std::lock_guard lock(mutex_);
        reasons_[task->taskId().value_or("")] = task->conversionError()->error.message();
        changed_.notify_all();
    }
    void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& id, double) override {
        std::lock_guard lock(mutex_);
        progressed_[id] = true;
        changed_.notify_all();
    }

    std::optional<End> waitForEnd(const std::string& id) { return waitFor([&] { return find(ends_, id); }); }
    bool waitForProgress(const std::string& id) {
        return waitFor([&]() -> std::optional<bool> { return progressed_.count(id) ? std::optional(true) : std::nullopt; })
            .has_value();
    }
    std::optional<std::string> reason(const std::string& id) {
        std::lock_guard lock(mutex_);
        return find(reasons_, id);
    }
    std::size_t endCount() {
        std::lock_guard lock(mutex_);
        return ends_.size();
    }

private:
    void heardEnd(const std::optional<std::string>& taskId, std::int64_t status, const std::optional<std::string>& path) {
        std::lock_guard lock(mutex_);
        ends_.emplace(taskId.value_or(""), End{status, path, Clock::now()});
        changed_.notify_all();
    }
    template <typename Value>
    static std::optional<Value> find(const std::multimap<std::string, Value>& values, const std::string& id) {
        const auto found = values.find(id);
        return found == values.end() ? std::nullopt : std::optional<Value>(found->second);
    }
    template <typename Value>
    static std::optional<Value> find(const std::map<std::string, Value>& values, const std::string& id) {
        const auto found = values.find(id);
        return found == values.end() ? std::nullopt : std::optional<Value>(found->second);
    }
    template <typename Probe>
    auto waitFor(Probe probe) -> decltype(probe()) {
        std::unique_lock lock(mutex_);
        decltype(probe()) value;
        changed_.wait_for(lock, kPatience, [&] { return (value = probe()).has_value(); });
        return value;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::string, End> ends_;
    std::map<std::string, std::string> reasons_;
    std::map<std::string, bool> progressed_;
};

class TerminationTest : public ::testing::Test {
protected:
    // The daemon may become this process's child once its own parent is gone.
    static void SetUpTestSuite() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        media_ = new testsupport::TemporaryFolder("termination-media");
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.video.frameCount = 12;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(clip(), movie).ok());
        // Pictures only, in a codec quick to write: the conversions' time goes into encoding.
        movie.codec = mediorb::testmedia::QuickTimeVideoCodec::MJPEG;
        movie.audio.clear();
        movie.video.width = 320;
        movie.video.height = 180;
        movie.video.frameCount = kLongClipFrames;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(longClip(), movie).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    static fs::path clip() { return media_->path() / "clip.mov"; }
    static fs::path longClip() { return media_->path() / "long.mov"; }

    void SetUp() override {
        runtime_.emplace("XDG_RUNTIME_DIR", runtimeFolder_.path().string());
        tmpdir_.emplace("TMPDIR", systemTemporary_.path().string());
    }
    void TearDown() override {
        if (daemonPid_ > 0) reap(daemonPid_, std::chrono::seconds(1));
        daemon_.reset();
        if (parent_) parent_->setServiceDelegateRef(nullptr);
        parent_.reset();
        commServer_.reset();
        tmpdir_.reset();
        runtime_.reset();
    }

    // The socket and lock files of the process's names.
    std::vector<std::string> connectionFilesOf(pid_t pid) const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtimeFolder_ / "relaywick", ec))
            if (entry.path().filename().string().find("_" + std::to_string(pid)) != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }
    static std::vector<std::string> contentsOf(const fs::path& folder) { return folderContents(folder); }
    static std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit = kPatience) { return reapChild(pid, limit); }

    // The test is the parent: it holds the comm server's name (which the daemon's watch
    // asks for) and hears the reports under its own, and starts the program through the
    // launcher, which waits until the daemon answers under its process name.
    void launchDaemon() {
        auto commServer = relaywick::NamedConnection::vend(relaywick::kReelforgeInterAppCommunicationId,
                                                           relaywick::MethodTable("TerminationTestCommServer"));
        ASSERT_TRUE(commServer.ok()) << commServer.error().message();
        commServer_ = *commServer;
        parent_ = relaywick::RCSServicesProviderInternal::servicesProviderForApplication<Parent>(nullptr);
        parent_->setServiceDelegateRef(parent_);
        ASSERT_TRUE(parent_->vendCommunicationServicesUsingSignature(kParentName).ok());
        daemon_ = relaywick::RCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(FRAMEWELL_PROGRAM, &daemonPid_);
        ASSERT_TRUE(daemon_) << "the daemon never answered under its name";
    }
    void send(const char* method, const std::vector<std::uint8_t>& task, bool withTimes) {
        Json arguments = withTimes ? Json::array({Json::binary(task), nullptr, nullptr}) : Json::array({Json::binary(task)});
        ASSERT_TRUE(daemon_->send(method, arguments).ok()) << method;
    }

    // A per-file task: the source to a ProRes movie named by the daemon in its temporary folder.
    static std::vector<std::uint8_t> perFileTask(const std::string& id, const fs::path& source) {
        auto task = relaywick::RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            id, std::string(kParentName), source.string(), id + ".mov", std::nullopt);
        task->setTaskWeight(1.0);
        Json options = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        AppDelegate::genericProRes422ConversionOptions()->encodeWithCoder(options);
        task->setConversionOptions(options);
        return task->archivedData();
    }
    // A list task: the source to a ProRes movie written by FFmpeg at the output, pictures only.
    static std::vector<std::uint8_t> listTask(const std::string& id, const fs::path& source, const fs::path& output) {
        auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
        options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        auto prores = outside::QuillonFFmpegToolbox::FFMVideoMediaEssence::mediaEssence();
        prores->setCodecId(AV_CODEC_ID_PRORES);
        options->videoConversionOptions()->setOutputEssence(prores);
        options->setOmitAudio(true);
        auto other = std::make_shared<outside::QuillonAVMediaFoundation::AVMOptions>();
        other->set(outside::Crossconst::kAVMPreferredExtensionKey, "mov");
        options->setOtherConversionOptions(other);
        options->setExplicitOutputFile(output.string());
        Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        options->encodeWithCoder(archived);
        auto sourceEntry = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            relaywick::mediaFileDetailForFileAtPath(source.string()), nullptr, nullptr);
        auto task = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
            id, std::string(kParentName),
            {std::make_shared<relaywick::RCSFileConversionSourceGroup>(relaywick::RCSFileConversionSourceGroup{sourceEntry})},
            std::nullopt, archived);
        task->setSignaturesOfAppsNeedingInformation(std::vector<std::string>{kParentName});
        return task->archivedData();
    }

    static inline testsupport::TemporaryFolder* media_ = nullptr;
    testsupport::TemporaryFolder runtimeFolder_{"termination-runtime"};
    testsupport::TemporaryFolder systemTemporary_{"termination-tmpdir"};
    testsupport::TemporaryFolder files_{"termination-files"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtime_;
    std::optional<testsupport::ScopedEnvironmentVariable> tmpdir_;
    std::shared_ptr<relaywick::NamedConnection> commServer_;
    std::shared_ptr<Parent> parent_;
    std::shared_ptr<relaywick::Proxy> daemon_;
    pid_t daemonPid_ = -1;
};

// The parent program starts the daemon and either stays, answering under its name, until
// the daemon ended (it reaps it and says how), or goes the moment the signal was sent.
// Either way the signal decides how the daemon ends.
TEST_F(TerminationTest, SigtermRemovesTheDaemonsSocketAndLockFiles) {
    for (const bool parentStays : {true, false}) {
        SCOPED_TRACE(parentStays ? "the parent stays" : "the parent goes with the signal");
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> arguments{FRAMEWELL_TEST_PARENT, "--daemon", FRAMEWELL_PROGRAM, "--mode", "transcode"};
        if (parentStays) arguments.emplace_back("--wait-daemon");
        else arguments.insert(arguments.end(), {"--hold-ms", "60000"});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t parent = -1;
        ASSERT_EQ(::posix_spawn(&parent, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // Lines of the parent as they come; the read ends when the parent and the daemon
        // (which shares the pipe) have both gone.
        std::string text;
        const auto line = [&](const std::string& key) -> std::optional<std::string> {
            for (;;) {
                for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; ++at) {
                    if (at != 0 && text[at - 1] != '\n') continue;
                    const auto end = text.find('\n', at);
                    if (end != std::string::npos) return text.substr(at + key.size(), end - at - key.size());
                }
                char buffer[256];
                const ssize_t n = ::read(output[0], buffer, sizeof buffer);
                if (n <= 0) return std::nullopt;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        };
        const auto daemonLine = line("daemon ");
        ASSERT_TRUE(daemonLine) << text;
        const pid_t daemon = std::stoi(*daemonLine);
        EXPECT_FALSE(connectionFilesOf(daemon).empty()) << "the daemon serves under its name";

        ASSERT_EQ(::kill(daemon, SIGTERM), 0);
        int status = 0;
        if (parentStays) {
            EXPECT_EQ(line("daemon-ended "), "signal 15") << text;
            ASSERT_EQ(::waitpid(parent, &status, 0), parent);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ::kill(parent, SIGKILL);
            ::waitpid(parent, &status, 0);
            // Reaped here once its parent is gone.
            const auto ended = reap(daemon);
            ASSERT_TRUE(ended) << "the daemon did not end on SIGTERM";
            EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << *ended;
        }
        EXPECT_TRUE(connectionFilesOf(daemon).empty()) << testing::PrintToString(connectionFilesOf(daemon));
        ::close(output[0]);
    }
}

// SIGTERM while a per-file task and a list task convert: the parent hears the end of each,
// canceled, the per-file task's with the reason; then the daemon ends by the signal and
// nothing it made is left under $TMPDIR, nor its socket and lock files.
TEST_F(TerminationTest, SigtermDuringTasksTellsTheParentEachEndThenEndsByTheSignalLeavingNothing) {
    launchDaemon();
    ASSERT_TRUE(daemon_);
    send(AppDelegate::kFWDovoPresetMethod, perFileTask("per-file", longClip()), false);
    const fs::path listOutput = files_ / "list.mov";
    send(AppDelegate::kFWNewInvokeEncodeMethod, listTask("list", longClip(), listOutput), true);
    // Both convert: each has said how far it came.
    ASSERT_TRUE(parent_->waitForProgress("per-file"));
    ASSERT_TRUE(parent_->waitForProgress("list"));
    ASSERT_EQ(parent_->endCount(), 0u) << "the tasks must still run when the signal comes";
    EXPECT_FALSE(contentsOf(systemTemporary_.path()).empty()) << "the daemon works under $TMPDIR";

    const pid_t pid = daemonPid_;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto status = reap(pid);
    daemonPid_ = -1;
    ASSERT_TRUE(status) << "the daemon did not end on SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;

    // Sent before the process ended: a report still on its way is read from the connection.
    const auto perFile = parent_->waitForEnd("per-file");
    ASSERT_TRUE(perFile) << "the parent never heard the end of the per-file task";
    EXPECT_EQ(perFile->status, 3);
    const auto reason = parent_->reason("per-file");
    ASSERT_TRUE(reason) << "the parent was not told why the per-file task ended";
    EXPECT_NE(reason->find("SIGTERM"), std::string::npos) << *reason;
    const auto list = parent_->waitForEnd("list");
    ASSERT_TRUE(list) << "the parent never heard the end of the list task";
    EXPECT_EQ(list->status, 3);
    EXPECT_EQ(parent_->endCount(), 2u) << "one end for each task";

    EXPECT_EQ(contentsOf(systemTemporary_.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(listOutput)) << "a canceled task leaves nothing at its output";
    EXPECT_TRUE(connectionFilesOf(pid).empty()) << testing::PrintToString(connectionFilesOf(pid));
}

// A snapshot starts the timed end while a per-file task converts for longer than the
// delay: the task completes, and the file its end report names is still there for the
// parent to take late in the delay that counts from that report; then the daemon ends
// and takes its folders with it.
TEST_F(TerminationTest, ASnapshotsTimedEndLeavesTheParentTheWholeDelayAfterTheLastEndReport) {
    constexpr auto kDelay = std::chrono::milliseconds(1500);
    {
        testsupport::ScopedEnvironmentVariable delay(AppDelegate::kFWSuicideDelayVariable, std::to_string(kDelay.count()));
        launchDaemon();
    }
    ASSERT_TRUE(daemon_);
    send(AppDelegate::kFWDovoPresetMethod, perFileTask("long", longClip()), false);
    ASSERT_TRUE(parent_->waitForProgress("long"));
    const auto snapshotAsked = Clock::now();
    const auto snapshot = daemon_->call("createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:",
                                        Json::array({clip().string(), (files_ / "snapshot.tiff").string()}));
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
    EXPECT_EQ(*snapshot, Json(true));

    const auto end = parent_->waitForEnd("long");
    ASSERT_TRUE(end) << "the timed end cut the task off";
    EXPECT_EQ(end->status, 5);
    ASSERT_TRUE(end->path);
    ASSERT_GT(end->heard, snapshotAsked + kDelay) << "the task must outlast the delay for this test to show anything";

    // Late in the delay (its last half second left for the report's way here) the parent
    // takes the file: it is there, whole, and the daemon still runs.
    std::this_thread::sleep_until(end->heard + kDelay - std::chrono::milliseconds(500));
    EXPECT_EQ(::waitpid(daemonPid_, nullptr, WNOHANG), 0) << "the daemon ended before the parent could take the file";
    const fs::path taken = files_ / "taken.mov";
    std::error_code ec;
    fs::copy_file(*end->path, taken, ec);
    ASSERT_FALSE(ec) << "the reported output " << *end->path << " was gone: " << ec.message();
    const auto probe = testsupport::ffprobeJson(taken);
    ASSERT_TRUE(probe);
    ASSERT_FALSE((*probe)["streams"].empty());
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "prores");
    EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], std::to_string(kLongClipFrames));

    const auto status = reap(daemonPid_);
    daemonPid_ = -1;
    ASSERT_TRUE(status) << "the daemon did not end after the delay";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal) << *status;
    EXPECT_EQ(contentsOf(systemTemporary_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace framewell::tests

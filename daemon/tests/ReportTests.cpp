// The daemon's progress and end reports, sent over the real named connection to a
// client's callback receiver in this process: the throttle, the progress file on
// disk, the end report of list and per-file tasks with each status, and peers that
// vanish or come back while a task runs.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/base/HDFMediaFileDetail.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/testing/FakeConversionServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
using relaywick::CallbackBytes;
using relaywick::RCSInternalDistributedMediaFileConversionTask;
using relaywick::RCSInternalDistributedMediaListConversionTask;
using relaywick::RCSServicesProviderInternal;

constexpr const char* kClientName = "RCSServicesClient-reports";

// What the client application hears, one line per notice.
class Listener : public relaywick::RCSServicesProviderDelegate {
public:
    void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& id, double p) override {
        add(fmt::format("progress {} {:.4f}", id, p), p, id);
    }
    void transcodeHasEndedForVideoFileAtURL(const std::string& path, std::int64_t status, const std::string& out) override {
        add(fmt::format("file ended {} {} {}", path, status, out), -1, {});
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Every task's progress only ever rose, and every notice ran on the receipt queue.
    bool monotonicOnReceiptQueue() {
        std::lock_guard lock(mutex_);
        return monotonic_ && onQueue_;
    }

private:
    void add(std::string line, double p, const std::string& id) {
        std::lock_guard lock(mutex_);
        auto* queue = outside::foundation::SerialQueue::current();
        onQueue_ = onQueue_ && queue && queue->label() == "command receipt queue";
        if (p >= 0) {
            auto last = last_.find(id);
            if (last != last_.end() && last->second >= p) monotonic_ = false;
            last_[id] = p;
        }
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::map<std::string, double> last_;
    bool monotonic_ = true;
    bool onQueue_ = true;
};

// The client's receiver, which takes no notice of a list task's end; the test hears
// that report here.
class Receiver : public RCSServicesProviderInternal {
public:
    using RCSServicesProviderInternal::RCSServicesProviderInternal;
    struct ListEnd {
        std::optional<std::string> taskId;
        std::int64_t status = 0;
        std::optional<std::string> path;
        std::optional<CallbackBytes> detail;
        std::uint64_t pid = 0;
        std::optional<std::string> folder;
    };
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<CallbackBytes>& detail, std::uint64_t pid,
                                                           const std::optional<std::string>& folder) override {
        RCSServicesProviderInternal::distributedFileConversionTaskWithIDHasComeToAnEnd(taskId, status, path, detail, pid,
                                                                                      folder);
        std::lock_guard lock(mutex_);
        ends_.push_back({taskId, status, path, detail, pid, folder});
        cv_.notify_all();
    }
    std::vector<ListEnd> waitForEnds(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ends_.size() >= count; });
        return ends_;
    }
    using RCSServicesProviderInternal::distributedFileConversionTaskWithIDHasComeToAnEnd;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ListEnd> ends_;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        startClient();
    }
    void TearDown() override {
        daemon.reset();
        receiver.reset();
        runtimeVariable_.reset();
    }

    void startClient() {
        receiver = RCSServicesProviderInternal::servicesProviderForApplication<Receiver>(nullptr);
        listener = std::make_shared<Listener>();
        receiver->setServiceDelegateRef(listener);
        // A name given up a moment ago is free once the old vendor's listener has let it go,
        // which happens on that listener's own thread: come back under it within a bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto vended = receiver->vendCommunicationServicesUsingSignature(kClientName);
        while (!vended.ok() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            vended = receiver->vendCommunicationServicesUsingSignature(kClientName);
        }
        ASSERT_TRUE(vended.ok()) << vended.error().description;
    }

    ReportListTaskPtr listTask(const std::string& id) {
        auto task = RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
            id, std::string(kClientName), {}, (files.path() / "conversion").string(), nullptr);
        return task;
    }

    std::string progressFile(const std::string& contents = {}) {
        const auto path = files.write("progress.txt", contents);
        EXPECT_TRUE(daemon->openProgressFileAtPath(path.string()).ok());
        return path.string();
    }

    static std::string contentsOf(const std::string& path) { return outside::foundation::readFileContents(path).value_or("<none>"); }

    testsupport::TemporaryFolder runtime_{"reports-runtime"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder files{"reports-files"};
    std::unique_ptr<AppDelegate> daemon = std::make_unique<AppDelegate>();
    std::shared_ptr<Receiver> receiver;
    std::shared_ptr<Listener> listener;
};

TEST(ReportThrottle, WholePercentsAreCutAndKeptWithinTheirRange) {
    const std::vector<std::pair<double, unsigned>> cases{
        {0.0, 0}, {0.999, 99}, {0.5, 50}, {1.0, 100}, {1.7, 100}, {-0.2, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 100}};
    for (auto [fraction, percent] : cases) EXPECT_EQ(AppDelegate::wholePercent(fraction), percent) << fraction;
}

TEST_F(ReportTest, ListProgressIsThrottledMonotonicAndWrittenToTheProgressFile) {
    struct Case {
        const char* id;
        std::vector<double> fractions;
        std::vector<double> passed;
    };
    const std::vector<Case> cases{
        {"small steps", {0.0, 0.01, 0.02, 0.03, 0.05}, {0.0, 0.02, 0.05}},
        {"near the end", {0.94, 0.95, 0.96, 0.96}, {0.94, 0.95, 0.96}},
        {"backwards", {0.5, 0.4, 0.51, 0.52}, {0.5, 0.52}},
        {"out of range", {std::numeric_limits<double>::quiet_NaN(), 1.7, 0.99}, {0.0, 1.0}},
    };
    const auto path = progressFile();
    std::vector<std::string> expectedLines;
    std::string expectedFile;
    for (const auto& c : cases) {
        auto task = listTask(c.id);
        for (double f : c.fractions) daemon->updateCompletionPercentageForTask(task, f);
        for (double p : c.passed) {
            expectedLines.push_back(fmt::format("progress {} {:.4f}", c.id, p));
            expectedFile += fmt::format("{:f}\n", p);
        }
    }
    daemon->waitForQueuedReports();
    EXPECT_EQ(listener->waitFor(expectedLines.size()), expectedLines);
    EXPECT_TRUE(listener->monotonicOnReceiptQueue());
    EXPECT_EQ(contentsOf(path), expectedFile);
}

TEST_F(ReportTest, EqualIdsShareOneThrottleAndEndedTasksReportNoMore) {
    auto first = listTask("taskId");
    auto second = listTask("taskId");
    daemon->updateCompletionPercentageForTask(first, 0.10);
    daemon->updateCompletionPercentageForTask(second, 0.11);  // 1 above the shared value
    daemon->updateCompletionPercentageForTask(second, 0.12);
    auto over = listTask("over");
    over->setConversionStatus(5);
    daemon->updateCompletionPercentageForTask(over, 0.3);
    daemon->updateCompletionPercentageForTask(nullptr, 0.3);
    // Everything is sent to every recipient in order: a name nobody holds is skipped.
    auto both = listTask("both");
    both->setSignaturesOfAppsNeedingInformation(std::vector<std::string>{"nobody", kClientName});
    daemon->updateCompletionPercentageForTask(both, 0.7);
    daemon->waitForQueuedReports();
    const std::vector<std::string> expected{"progress taskId 0.1000", "progress taskId 0.1200", "progress both 0.7000"};
    EXPECT_EQ(listener->waitFor(expected.size()), expected);
}

TEST_F(ReportTest, ListEndReportsCarryTheirStatusAndEndTheProgressFile) {
    struct Case {
        const char* name;
        std::int64_t statusBefore;
        std::optional<std::size_t> outputBytes;  // none: no output path
        bool cancel;
        std::int64_t reported;
        const char* word;
    };
    const std::vector<Case> cases{
        {"999 bytes", 5, 999, false, 4, "Errored"},
        {"1000 bytes", 5, 1000, false, 5, "Completed"},
        {"no output", 5, std::nullopt, false, 4, "Errored"},
        {"failed engine", 4, 5000, false, 4, "Errored"},
        {"never reported", 0, 5000, false, 0, "Unknown"},
        {"canceled", 3, 1000, false, 3, "Canceled"},
        {"canceled without an output", 3, std::nullopt, false, 3, "Canceled"},
        // A cancel ends the tasks it reaches, never a task that completed on its own.
        {"completed after another task's cancel", 5, 1000, true, 5, "Completed"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier run's longer text is overwritten and cut off.
        const auto path = progressFile(std::string(300, 'x'));
        auto task = listTask(fmt::format("L{}", n));
        std::optional<std::string> output;
        if (c.outputBytes) output = files.write(fmt::format("out{}.bin", n), std::string(*c.outputBytes, 'v')).string();
        if (c.cancel) daemon->cancelTask();
        // As a transcode ends: its last progress, at once its final status, then the end.
        daemon->updateCompletionPercentageForTask(task, 0.25);
        task->setConversionStatus(c.statusBefore);
        daemon->conversionTasksEndedForTask(task, output, std::nullopt);
        daemon->updateCompletionPercentageForTask(task, 0.9);  // after the end: refused
        daemon->waitForQueuedReports();

        EXPECT_EQ(contentsOf(path), fmt::format("0.250000\nTranscoding has finished with status:\n{}", c.word));
        auto ends = receiver->waitForEnds(++n);
        ASSERT_EQ(ends.size(), n);
        const auto& end = ends.back();
        EXPECT_EQ(end.taskId, task->taskId());
        EXPECT_EQ(end.status, c.reported);
        EXPECT_EQ(task->conversionStatus(), c.reported);
        EXPECT_EQ(end.path, output);
        EXPECT_FALSE(end.detail);  // plain bytes are no media
        EXPECT_EQ(end.pid, static_cast<std::uint64_t>(::getpid()));
        EXPECT_EQ(end.folder, task->conversionFolder());
    }
    // One progress notice per task, none after its end.
    EXPECT_EQ(listener->lines().size(), cases.size());
}

TEST_F(ReportTest, ACompletedMovieIsReportedWithItsMediaFileDetail) {
    mediorb::testmedia::QuickTimeOptions options;
    options.video.frameCount = 5;
    options.codec = mediorb::testmedia::QuickTimeVideoCodec::MJPEG;
    const auto movie = files.path() / "output.mov";
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(movie, options));
    auto task = listTask("movie");
    task->setConversionStatus(5);
    daemon->conversionTasksEndedForTask(task, movie.string(), std::nullopt);
    auto ends = receiver->waitForEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, 5);
    ASSERT_TRUE(ends[0].detail);
    auto archived = outside::foundation::unarchiveObject(*ends[0].detail, mediorb::HDFMediaFileDetail::kClassName,
                                                           mediorb::HDFMediaFileDetail::archiveClassNames());
    ASSERT_TRUE(archived) << archived.error().message();
    auto detail = mediorb::HDFMediaFileDetail::fromArchiveObject(*archived);
    ASSERT_TRUE(detail) << detail.error().message();
    EXPECT_EQ((*detail)->filePath(), movie.string());
    EXPECT_FALSE((*detail)->decoderUtilities().empty());
}

TEST_F(ReportTest, TheProgressFileIsNeverWrittenThroughALink) {
    files.write("elsewhere/target.txt", "keep");
    fs::create_symlink(files.path() / "elsewhere/target.txt", files.path() / "progress-link.txt");
    EXPECT_FALSE(daemon->openProgressFileAtPath((files.path() / "progress-link.txt").string()).ok());
    fs::create_directory(files.path() / "a-folder");
    EXPECT_FALSE(daemon->openProgressFileAtPath((files.path() / "a-folder").string()).ok());
    ASSERT_EQ(::mkfifo((files.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(daemon->openProgressFileAtPath((files.path() / "fifo").string()).ok());
    auto task = listTask("linked");
    daemon->updateCompletionPercentageForTask(task, 0.5);
    daemon->conversionTasksEndedForTask(task, std::nullopt, std::nullopt);
    daemon->waitForQueuedReports();
    EXPECT_EQ(contentsOf((files.path() / "elsewhere/target.txt").string()), "keep");
    // A missing file is made.
    const auto made = files.path() / "new-progress.txt";
    ASSERT_TRUE(daemon->openProgressFileAtPath(made.string()).ok());
    daemon->conversionTasksEndedForTask(listTask("made"), std::nullopt, std::nullopt);
    daemon->waitForQueuedReports();
    EXPECT_EQ(contentsOf(made.string()), "Transcoding has finished with status:\nErrored");
}

TEST_F(ReportTest, PerFileProgressIsWeightedAndTheEndReachesTheClientsDelegate) {
    struct Case {
        const char* id;
        double weight;
        std::optional<outside::foundation::Error> error;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"whole", 1.0, std::nullopt, {"progress whole 0.5000", "progress whole 1.0000", "file ended /media/whole.mxf 5 OUT"}},
        {"weighted", 0.9, std::nullopt,
         {"progress weighted 0.4500", "progress weighted 0.9000", "file ended /media/weighted.mxf 5 OUT"}},
        {"failing", 1.0, outside::foundation::Error::make("Conversion", 7, "broken"),
         {"progress failing 0.5000", "progress failing 1.0000", "file ended /media/failing.mxf 4 OUT"}},
        // A weight from a peer's archive that is no share still gives fractions.
        {"overweight", 3.0, std::nullopt, {"progress overweight 1.0000", "file ended /media/overweight.mxf 5 OUT"}},
        {"no weight", std::numeric_limits<double>::quiet_NaN(), std::nullopt,
         {"progress no weight 0.0000", "file ended /media/no weight.mxf 5 OUT"}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string out = (files.path() / fmt::format("{}.mov", c.id)).string();
        auto task = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            std::string(c.id), std::string(kClientName), fmt::format("/media/{}.mxf", c.id), out, std::nullopt);
        task->setTaskWeight(c.weight);
        receiver->addPendingDistributedTask(task);
        auto converter = std::make_shared<mediorb::services::testing::FakeAVCMediaAssetConverter2>();
        converter->error = c.error;
        converter->progress = {0.5f, 0.51f, 1.0f};
        daemon->addConversionRegistryEntry(converter, task);
        converter->setDelegate(daemon->reportsConverterDelegate());
        std::optional<relaywick::ErrorObject> ended;
        converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](std::optional<outside::foundation::Error> e) {
            if (e) ended = relaywick::ErrorObject::from(*e);
        });
        // The daemon's own 1.0 when the converter is done, then the end.
        daemon->updateCompletionPercentageForConverter(*converter, 1.0f);
        daemon->conversionTasksEndedForConverter(*converter, ended);
        daemon->updateCompletionPercentageForConverter(*converter, 1.0f);  // after the end: refused
        for (auto line : c.expected) {
            if (auto at = line.find("OUT"); at != std::string::npos) line.replace(at, 3, out);
            expected.push_back(line);
        }
        daemon->waitForQueuedReports();
        EXPECT_EQ(task->conversionStatus(), c.error ? 4 : 5);
        EXPECT_EQ(task->conversionError().has_value(), c.error.has_value());
    }
    EXPECT_EQ(listener->waitFor(expected.size()), expected);
    EXPECT_TRUE(listener->monotonicOnReceiptQueue());
}

TEST_F(ReportTest, APeerThatVanishesMidTaskLosesOnlyItsOwnReports) {
    const auto path = progressFile();
    auto task = listTask("vanishing");
    daemon->updateCompletionPercentageForTask(task, 0.2);
    daemon->waitForQueuedReports();
    ASSERT_EQ(listener->waitFor(1).size(), 1u);

    // The client goes away mid-task: the reports find nobody and the daemon goes on.
    receiver.reset();
    daemon->updateCompletionPercentageForTask(task, 0.4);
    auto perFile = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("orphan"), std::string(kClientName), std::string("/media/o.mxf"), std::string("/out/o.mov"),
        std::nullopt);
    auto converter = std::make_shared<mediorb::services::testing::FakeAVCMediaAssetConverter2>();
    daemon->addConversionRegistryEntry(converter, perFile);
    daemon->conversionTasksEndedForConverter(*converter, perFile, std::nullopt);
    daemon->waitForQueuedReports();
    EXPECT_EQ(perFile->conversionStatus(), 5);

    // It comes back under the same name before the task ends: the stale connection the
    // daemon still holds is replaced and the end report arrives.
    startClient();
    daemon->updateCompletionPercentageForTask(task, 0.6);
    daemon->waitForQueuedReports();
    task->setConversionStatus(5);
    daemon->conversionTasksEndedForTask(task, files.write("out.bin", std::string(2000, 'v')).string(), std::nullopt);
    daemon->waitForQueuedReports();
    EXPECT_EQ(listener->waitFor(1), std::vector<std::string>{"progress vanishing 0.6000"});
    auto ends = receiver->waitForEnds(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, 5);
    EXPECT_EQ(contentsOf(path), "0.200000\n0.400000\n0.600000\nTranscoding has finished with status:\nCompleted");
}

}  // namespace
}  // namespace framewell

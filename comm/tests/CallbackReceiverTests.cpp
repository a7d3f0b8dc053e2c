// The client's callback receiver vended under a signature and called over the real
// named connection: what reaches the delegate, on which queue, the move of a delivered
// file, the analysis result, and calls a hostile peer makes.

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/RCSServicesCallbackReceiver.hpp"
#include "relaywick/RCSServicesKeys.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"

using namespace relaywick;
using namespace relaywick_tests;
namespace fs = std::filesystem;
namespace m = relaywick::client_side_methods;

namespace {

// Every notice as one line, with whether it ran on the receipt queue.
class RecordingDelegate : public RCSServicesProviderDelegate {
public:
    // Each override turns its arguments into one text line, so a test can compare a whole run with
    // a list of strings. The wording carries the distinction the tests need: "file" lines start
    // from a source path, "task" lines from a task id. Changing a format string breaks the
    // expected lists below.
    void fileAtURLHasBeenAnalyzedForVideoContent(const std::string& path, bool has) override {
        add(fmt::format("analyzed {} {}", path, has));
    }
    void transcodeCompletionPercentageUpdatedForVideoFileAtURL(const std::string& path, double p) override {
        add(fmt::format("file progress {} {}", path, p));
    }
    void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& id, double p) override {
        add(fmt::format("task progress {} {}", id, p));
    }
    void transcodingHasEndedForTaskWithId(const std::string& id, std::int64_t s,
                                          const std::vector<std::string>& outputs) override {
        // The outputs are joined in the order received, so the recorded line also shows whether
        // the receiver sorted them or dropped duplicates.
        add(fmt::format("task ended {} {} {}", id, s, fmt::join(outputs, ",")));
    }
    void transcodeHasEndedForVideoFileAtURL(const std::string& path, std::int64_t s, const std::string& out) override {
        add(fmt::format("file ended {} {} {}", path, s, out));
    }
    void transcodeStatusChangedForVideoFileAtURL(const std::string& path, std::int64_t s) override {
        add(fmt::format("file status {} {}", path, s));
    }
    void transcodeStatusChangedForTranscodeTaskWithId(const std::string& id, std::int64_t s) override {
        add(fmt::format("task status {} {}", id, s));
    }
    void presetWithTitleIsNotValid(const std::string& title) override { add("preset " + title); }
    void fileAnalysisWithIdHasCompleted(const std::string& id, const std::vector<Json>& results,
                                        const std::vector<Json>& urls) override {
        // Takes the lock itself and calls addLocked, because add would lock the same non-recursive
        // mutex again. Both vectors are stored before the line is added, so a test that has seen
        // the "analysis" line through waitFor can read them at once.
        std::lock_guard lock(mutex_);
        analysisResults_ = results;
        analysisURLs_ = urls;
        addLocked("analysis " + id);
    }

    // Waits until count notices arrived (generously: a loaded machine).
    std::vector<std::string> waitFor(std::size_t count) {
        // Returns a copy of everything recorded so far, which can be more than count. On a timeout
        // it returns the shorter list instead of failing, so callers must check the size or
        // compare the whole list before indexing.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
        return lines_;
    }
    // Looks at the notices recorded so far and is also true when there are none, so call it after
    // waitFor.
    bool allOnReceiptQueue() {
        std::lock_guard lock(mutex_);
        return offQueue_ == 0;
    }
    std::vector<Json> analysisResults() {
        std::lock_guard lock(mutex_);
        return analysisResults_;
    }
    std::vector<Json> analysisURLs() {
        std::lock_guard lock(mutex_);
        return analysisURLs_;
    }

private:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        addLocked(line);
    }
    // The caller must hold mutex_. The queue is looked up here, on the thread that delivers the
    // notice; a null current queue, as on a plain connection thread, counts as off the receipt
    // queue just like a queue with another label.
    void addLocked(const std::string& line) {
        auto* queue = outside::foundation::SerialQueue::current();
        if (!queue || queue->label() != "command receipt queue") ++offQueue_;
        lines_.push_back(line);
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    int offQueue_ = 0;
    std::vector<Json> analysisResults_;
    std::vector<Json> analysisURLs_;
};

// Puts both ends of the connection in one process: receiver is the vended object, and conduit is
// the sending side that reaches it through a proxy looked up under the same signature. Tests send
// through conduit and read the outcome from delegate, so they must wait for notices rather than
// expect them when a send returns.
class CallbackReceiverTest : public RuntimeFolderTest {
protected:
    void SetUp() override {
        RuntimeFolderTest::SetUp();
        receiver = RCSServicesProviderInternal::servicesProvider();
        // The delegate is set before vending, so there is no moment when a callback can arrive and
        // find none.
        receiver->setServiceDelegateRef(delegate);
        ASSERT_TRUE(receiver->vendCommunicationServicesUsingSignature("RCSServicesClient-test").ok());
        auto proxy = Proxy::lookup("RCSServicesClient-test");
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a null conduit; reset on an empty pointer does nothing.
        ASSERT_TRUE(proxy);
        conduit = std::make_unique<RCSServicesCommClientSideConduit>(proxy);
    }
    void TearDown() override {
        // The sending side goes first, then the receiver. The delegate is a fixture member and
        // outlives both.
        conduit.reset();
        receiver.reset();
        RuntimeFolderTest::TearDown();
    }

    // Registers a task with the receiver and returns the same shared object, so a test can see
    // what an end report changes in it. The source path is fixed, which is why the end notices of
    // these tasks name /media/clip.mxf whatever the output is.
    std::shared_ptr<RCSInternalDistributedMediaFileConversionTask> pendingTask(const std::string& id,
                                                                                const std::string& output) {
        auto task = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            id, std::string("RCSServicesClient-test"), std::string("/media/clip.mxf"), output, std::nullopt);
        receiver->addPendingDistributedTask(task);
        return task;
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RCSServicesProviderInternal> receiver;
    std::unique_ptr<RCSServicesCommClientSideConduit> conduit;
    testsupport::TemporaryFolder files{"receiver-files"};
};

TEST_F(CallbackReceiverTest, CallbacksReachTheDelegateInOrderOnTheReceiptQueue) {
    auto task = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("T1"), std::string("sig"), std::string("/media/a.mov"), std::string("/out/a.mp4"), std::nullopt);
    // Set before the task is sent, since the status travels inside the task: both the archived and
    // the plain form below must report "file status /media/a.mov 2", hence the two equal lines
    // expected.
    task->setConversionStatus(2);

    ASSERT_TRUE(conduit->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("T1", 0.25).ok());
    ASSERT_TRUE(conduit->updateCompletionPercentageForDistributedMediaFileConversionTask(*task, 0.5).ok());
    ASSERT_TRUE(conduit->transcodeStatusDidChangeForTaskWithId("T1", 2).ok());
    ASSERT_TRUE(conduit->distributedEncodedFileConversionTaskStatusHasChanged(task->archivedData()).ok());
    ASSERT_TRUE(conduit->distributedFileConversionTaskStatusHasChanged(*task).ok());
    // Sent unsorted and with a duplicate. The delegate is expected to get /a.mov,/b.mov, so the
    // receiver sorts the list and removes repeats.
    ASSERT_TRUE(conduit->distributedFileConversionTaskHasComeToAnEnd("T1", 5, {"/b.mov", "/a.mov", "/b.mov"}).ok());
    ASSERT_TRUE(conduit->videoVolumeInspectionConcludedForFileAtURL("/media/card", true).ok());
    // Accepted without a notice.
    ASSERT_TRUE(conduit->distributedFileConversionTaskWithIDHasComeToAnEnd("T1", 5, std::string("/out/x.mov"),
                                                                          CallbackBytes{1, 2}, 77, std::string("/tmp/c"))
                    .ok());
    ASSERT_TRUE(conduit->videoVolumeInspectionConcludedForEncodedTask(task->archivedData(), true).ok());
    // Sent last on purpose. A notice from either silent call above would take a place before this
    // one and break the exact comparison.
    ASSERT_TRUE(conduit->presetWithTitleDoesNotExist("Dailies").ok());

    const std::vector<std::string> expected{
        "task progress T1 0.25",
        "file progress /media/a.mov 0.5",
        "task status T1 2",
        "file status /media/a.mov 2",
        "file status /media/a.mov 2",
        "task ended T1 5 /a.mov,/b.mov",
        "analyzed /media/card true",
        "preset Dailies",
    };
    // Compares the complete list, so order, count and number formatting all matter, not just the
    // presence of each line.
    EXPECT_EQ(delegate->waitFor(expected.size()), expected);
    EXPECT_TRUE(delegate->allOnReceiptQueue());
}

TEST_F(CallbackReceiverTest, TheCommServersEndNoticeOfATaskComesAtOnce) {
    auto task = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
        std::string("T2"), std::string("sig"), std::string("/media/b.mov"), std::string("/out/b.mp4"), std::nullopt);
    task->setConversionStatus(4);
    ASSERT_TRUE(conduit->distributedFileConversionTaskHasComeToAnEnd(*task, std::string("CommServer")).ok());
    // This one call yields two notices from different threads, so they can arrive in either order.
    // The test waits for both and then searches, instead of comparing positions.
    auto lines = delegate->waitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file ended /media/b.mov 4 /out/b.mp4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file status /media/b.mov 4"), lines.end());
    EXPECT_FALSE(delegate->allOnReceiptQueue());  // the end notice ran on the connection's thread
}

TEST_F(CallbackReceiverTest, WithoutADelegateCallbacksAreDroppedNotKept) {
    receiver->setServiceDelegateRef(nullptr);
    ASSERT_TRUE(conduit->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("T1", 0.3).ok());
    ASSERT_TRUE(conduit->presetWithTitleDoesNotExist("first").ok());
    // A waiting call is answered after the one-way calls before it were handled; the
    // queue then runs what they queued.
    ASSERT_FALSE(conduit->proxy()->call(m::kPresetDoesNotExist, Json::array({"barrier"})).ok());
    // The empty block returns after the work queued before it has run. Without it the delegate
    // could be set again while an earlier callback was still waiting, and that callback would then
    // reach it.
    receiver->receivingQueue().sync([] {});
    receiver->setServiceDelegateRef(delegate);
    ASSERT_TRUE(conduit->presetWithTitleDoesNotExist("second").ok());
    // If the receiver had kept the earlier callbacks, one of them would be the first line here in
    // place of "second".
    EXPECT_EQ(delegate->waitFor(1), std::vector<std::string>{"preset second"});
}

TEST_F(CallbackReceiverTest, ADaemonEndReportMovesTheFileToAFreeNameBesideTheRequestedOne) {
    struct Case {
        const char* name;
        std::vector<const char*> existing;  // files already in the output folder
        bool deliverElsewhere;
        const char* reportedName;           // where the delegate is told the output is
    };
    // The first case reports the requested path itself, so nothing has to move and the name stays.
    // In the others a taken name gets a number starting at 2: with clip.mov and clip-2.mov
    // present, the file lands at clip-3.mov.
    const std::vector<Case> cases{
        {"same path", {"clip.mov"}, false, "clip.mov"},
        {"requested name taken", {"clip.mov"}, true, "clip-2.mov"},
        {"two names taken", {"clip.mov", "clip-2.mov"}, true, "clip-3.mov"},
        {"requested name free", {}, true, "clip.mov"},
    };
    // Before the increment n numbers the folders and the task id; after it, n is the count of
    // reports sent so far. The first case uses out0 and E0, then waits for 1 line and expects 1
    // pending task. The delegate and receiver are shared by all cases, so these counts add up.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = files.path() / fmt::format("out{}", n);
        const fs::path work = files.path() / fmt::format("work{}", n);
        fs::create_directories(out);
        fs::create_directories(work);
        // TemporaryFolder::write is given a path relative to the folder, such as out0/clip.mov,
        // hence filename() here and fs::relative below.
        for (const char* e : c.existing) files.write(out.filename() / e, "old");
        const std::string id = fmt::format("E{}", n++);
        auto task = pendingTask(id, (out / "clip.mov").string());
        const fs::path delivered = c.deliverElsewhere ? work / "clip.mov" : out / "clip.mov";
        if (c.deliverElsewhere) files.write(fs::relative(delivered, files.path()), "converted");

        ASSERT_TRUE(conduit->distributedFileConversionTaskWithIDHasComeToAnEnd(id, 5, delivered.string(), 4711,
                                                                              work.string()).ok());
        auto lines = delegate->waitFor(static_cast<std::size_t>(n));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
        const fs::path expected = out / c.reportedName;
        EXPECT_EQ(lines.back(), fmt::format("file ended /media/clip.mxf 5 {}", expected.string()));
        // The receiver writes the final place back into the pending task, so the task and the
        // notice must agree even when the name was changed.
        EXPECT_EQ(task->convertedFilePath(), expected.string());
        if (c.deliverElsewhere) {
            // The file is moved, not copied: the delivered path is gone and its content is found
            // under the new name.
            EXPECT_FALSE(fs::exists(delivered));
            EXPECT_EQ(*outside::foundation::readFileContents(expected), "converted");
        }
        // Checks that files holding the taken names were left as they were.
        for (const char* e : c.existing) EXPECT_EQ(*outside::foundation::readFileContents(out / e), "old") << e;
        EXPECT_EQ(receiver->pendingDistributedTaskCount(), static_cast<std::size_t>(n));  // tasks stay pending
    }
}

TEST_F(CallbackReceiverTest, AnEndReportThatCannotBeMovedTellsWhereTheFileIs) {
    const fs::path out = files.path() / "out";
    fs::create_directories(out);
    files.write("out/clip.mov", "old");
    files.write("secret.txt", "not an output");
    // The peer names a link: it is not followed and not moved.
    fs::create_symlink(files.path() / "secret.txt", files.path() / "link.mov");
    // The requested name is already taken, so an attempted move would have to pick clip-2.mov; the
    // check for that name further down would reveal it.
    auto task = pendingTask("L1", (out / "clip.mov").string());
    ASSERT_TRUE(conduit->distributedFileConversionTaskWithIDHasComeToAnEnd(
                           "L1", 5, (files.path() / "link.mov").string(), 1, std::nullopt).ok());
    // A task nobody sent is dropped.
    ASSERT_TRUE(conduit->distributedFileConversionTaskWithIDHasComeToAnEnd(
                           "unknown", 5, (files.path() / "secret.txt").string(), 1, std::nullopt).ok());
    // The marker follows the report for the unknown id, so it appears as the second line only if
    // that report produced no notice.
    ASSERT_TRUE(conduit->presetWithTitleDoesNotExist("marker").ok());
    auto lines = delegate->waitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], fmt::format("file ended /media/clip.mxf 5 {}", (files.path() / "link.mov").string()));
    EXPECT_EQ(lines[1], "preset marker");
    // As nothing was moved, the task keeps the requested path, although the notice names the link.
    EXPECT_EQ(task->convertedFilePath(), (out / "clip.mov").string());
    EXPECT_TRUE(fs::is_symlink(files.path() / "link.mov"));
    EXPECT_FALSE(fs::exists(out / "clip-2.mov"));
    EXPECT_EQ(*outside::foundation::readFileContents(files.path() / "secret.txt"), "not an output");
}

TEST_F(CallbackReceiverTest, AnalysisResultsKeepOnlyCompleteEntries) {
    const std::vector<Json> dictionaries{
        {{kRCSMediaFilePathKey, "/media/a.mov"}, {kRCSMetadataDictionaryKey, {{"codec", "prores"}}}},
        {{kRCSMediaFilePathKey, "/media/b.mov"}},                        // no metadata
        {{kRCSMetadataDictionaryKey, {{"codec", "h264"}}}},              // no path
        {{kRCSMediaFilePathKey, 12}, {kRCSMetadataDictionaryKey, Json::object()}},  // a path of the wrong kind
        Json("not a dictionary"),
    };
    const std::vector<Json> nonMedia{urlValue("/media/readme.txt"), urlValue("/media/notes.pdf")};
    ASSERT_TRUE(conduit->fileAnalysisTaskHasEndedForTaskWithId("A1", dictionaries, nonMedia).ok());
    EXPECT_EQ(delegate->waitFor(1), std::vector<std::string>{"analysis A1"});
    // The one complete entry comes out under different keys: the plain path string becomes a URL
    // value and the metadata is passed on unchanged.
    const std::vector<Json> expected{
        {{kRCSFileAnalysisURLKey, urlValue("/media/a.mov")}, {kRCSFileAnalysisMetadataKey, {{"codec", "prores"}}}}};
    EXPECT_EQ(delegate->analysisResults(), expected);
    // The list of non-media URLs is handed over unfiltered and in order.
    EXPECT_EQ(delegate->analysisURLs(), nonMedia);
}

TEST_F(CallbackReceiverTest, HostileCallsAreRefusedAndTheReceiverGoesOn) {
    auto proxy = conduit->proxy();
    // Raw method names and arguments go straight to the proxy, because the typed conduit methods
    // could not build these calls. They cover wrong types, too few arguments, NaN, a negative
    // number, a value too large for a signed 64-bit status, unreadable archives and a method name
    // outside the callback set.
    const std::vector<std::pair<const char*, Json>> hostile{
        {m::kUpdatePercentageForTaskWithId, Json::array({"T", "half"})},
        {m::kUpdatePercentageForTaskWithId, Json::array({"T"})},
        {m::kUpdatePercentageForTaskWithId, Json::array({"T", std::numeric_limits<double>::quiet_NaN()})},
        {m::kPerFileTaskEnded, Json::array({"T", 5, "/x", -1, nullptr})},
        {m::kPerFileTaskEnded, Json::array({"T", std::numeric_limits<std::uint64_t>::max(), "/x", 1, nullptr})},
        {m::kStatusChangedForTaskWithId, Json::array({Json::object(), 1})},
        {m::kTaskWithIdEndedWithOutputs, Json::array({"T", 5, "not a list"})},
        {m::kEncodedTaskStatusChanged, Json::array({Json::binary({0xff, 0x00, 0x12})})},
        {m::kTaskStatusChanged, Json::array({Json::binary({0xa1, 0x61, 0x78, 0x01})})},
        {m::kTaskEndedFromApp, Json::array({Json::binary(std::vector<std::uint8_t>(64, 0x9f)), nullptr})},
        {m::kVolumeInspectionForURL, Json::array({42, true})},
        {"removeItemAtPath:", Json::array({files.path().string()})},
    };
    // A successful send means only that the message went out; the refusal shows later, in the
    // notices that do not come.
    for (const auto& [method, arguments] : hostile) ASSERT_TRUE(proxy->send(method, arguments).ok()) << method;
    // Waiting calls of one-way methods are refused with an error reply.
    auto refused = proxy->call(m::kPresetDoesNotExist, Json::array({"x"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, kConnectionBadArgumentsError);

    ASSERT_TRUE(conduit->presetWithTitleDoesNotExist("still here").ok());
    // Being the only line recorded, this shows that no call above reached the delegate and that
    // the receiver still serves later ones.
    EXPECT_EQ(delegate->waitFor(1), std::vector<std::string>{"preset still here"});
    // The bad calls must not cost the peer its connection.
    EXPECT_TRUE(proxy->isValid());
    // The folder named in the removeItemAtPath: call is still there, so that call had no effect.
    EXPECT_TRUE(fs::exists(files.path()));
}

}  // namespace

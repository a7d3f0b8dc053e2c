// The compare tab without a window: what adding and removing on the two panes
// tells the application delegate, the queue state, the comparisons built on
// begin, and how a finished comparison is presented.

#include <gtest/gtest.h>

#include "CompareTestSupport.hpp"
#include "FakeActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "tabs/compare/FileSystemCompareTabController.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using testing::CompareTempDir;
using testing::ManualQueue;

// A saved comparison read back with the given status.
template <class Activity>
std::shared_ptr<Activity> withStatus(const std::shared_ptr<Activity>& fresh, RunStatus status) {
    // The state is forced through the saved form: a fresh comparison is encoded, its status and
    // dates are overwritten, and the result is decoded. That reaches completed, canceled or
    // errored without running a comparison.
    auto json = fresh->toJson();
    json["encodedStatus"] = static_cast<int>(status);
    json["beginDate"] = 1.0;
    json["endDate"] = 2.0;
    auto decoded = Activity::fromJson(json);
    // A failed decode becomes a null pointer, which the caller has to assert on before using the
    // activity.
    return decoded ? *decoded : nullptr;
}

// Writes each call down as text with its argument, so one vector comparison checks the calls,
// their values and their order. The three activity callbacks are left out of the record, and a
// test that needs them must add them here.
struct RecordingDelegate : SumwiseViewControllerDelegate {
    std::vector<std::string> calls;
    void queueStateDidChange() override { calls.push_back("queueStateDidChange"); }
    void setItemsCanBeCleared(bool v) override { calls.push_back(std::string("cleared=") + (v ? "1" : "0")); }
    void setItemCanBegin(bool v) override { calls.push_back(std::string("begin=") + (v ? "1" : "0")); }
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
};

class CompareTabControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = testing::makeCompareDefaults(dir.path());
        // The controller gets the same two models and the same queue that the tests use directly.
        // It is then made the delegate of both models, so a drop on a grid reaches it just as a
        // call to its own methods does.
        tab = std::make_shared<FileSystemCompareTabController>(sources, targets, queue, *defaults);
        sources.setDelegate(tab);
        targets.setDelegate(tab);
        delegate = std::make_shared<RecordingDelegate>();
        tab->setQueueControllerDelegate(delegate);
        tab->updateInterfaceLayout = [this] { ++layouts; };
        // Message and information are joined with a bar, and expected alerts must be built in the
        // same form.
        tab->presentCriticalAlert = [this](const std::string& m, const std::string& i) { alerts.push_back(m + "|" + i); };
        tab->showTwoFilesResults = [this](const auto&) { shown.push_back("files"); };
        tab->showTwoDirectoriesResults = [this](const auto&) { shown.push_back("directories"); };
        a = dir.file("a.mov", "a");
        b = dir.file("b.mov", "b");
        c = dir.file("c.mov", "c");
    }
    std::vector<std::string> takeCalls() {
        // Draining comes first because the controller reports through the queue; reading earlier
        // would miss calls still waiting. The record is then emptied, so each check sees only what
        // happened since the one before.
        queue.drain();
        auto out = delegate->calls;
        delegate->calls.clear();
        return out;
    }
    std::pair<bool, bool> queueState() {
        // The start value has both flags false, which no test expects, so a callback that never
        // runs shows up as a failure.
        std::pair<bool, bool> state{false, false};
        tab->reportQueueState([&](bool cleared, bool begin) { state = {cleared, begin}; });
        // Has to happen before the return: the callback writes to a local variable by reference,
        // and work left in the queue would run after that variable is gone.
        queue.drain();
        return state;
    }
    // Members are destroyed in reverse order, so the fixture lets go of the controller before the
    // queue, the models, the settings and the folder it was built on. Keep the folder first.
    CompareTempDir dir;
    std::unique_ptr<outside::foundation::UserDefaults> defaults;
    SumwiseCollectionModel sources, targets;
    ManualQueue queue;
    std::shared_ptr<FileSystemCompareTabController> tab;
    std::shared_ptr<RecordingDelegate> delegate;
    int layouts = 0;
    std::vector<std::string> alerts, shown;
    fs::path a, b, c;
};

TEST_F(CompareTabControllerTest, FlagsFollowAddsAndRemovals) {
    // An empty tab reports clearable but not ready to begin.
    EXPECT_EQ(queueState(), std::make_pair(true, false)) << "clearable even when empty";

    // The same path twice in one call must count once, as the list and the grid show below.
    tab->addSourceURLs({a, a}, nullptr);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"cleared=1", "begin=0"}));
    tab->addSourceURLs({a}, nullptr);
    // Adding a known path changes nothing in the list, yet both flags are still reported again.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"cleared=1", "begin=0"}));
    EXPECT_EQ(tab->loadedSourceURLs(), (std::vector<fs::path>{a}));
    EXPECT_EQ(sources.allItemURLs(), (std::vector<fs::path>{a})) << "the grid shows one icon";
    EXPECT_GT(layouts, 0);

    // An item already on the other side is taken by neither list nor grid.
    tab->addComparisonURLs({a}, nullptr);
    // The file a is already a source, so the comparison side refuses it and no file can be
    // compared with itself.
    EXPECT_TRUE(tab->loadedComparisonURLs().empty());
    EXPECT_TRUE(targets.allItemURLs().empty());
    takeCalls();

    // Through the bottom grid itself (a user drop on it).
    EXPECT_EQ(targets.offerItemsToAdd({b, a}), (std::vector<fs::path>{b}));
    // Only b was accepted from the drop, and with one file on each side begin turns to 1 for the
    // first time.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"cleared=1", "begin=1"}));
    EXPECT_EQ(tab->loadedComparisonURLs(), (std::vector<fs::path>{b}));
    EXPECT_EQ(queueState(), std::make_pair(true, true));

    targets.removeItems({b});
    // Grid and controller are told separately, in this order: the model drops its icon, then the
    // controller its path. With a source still loaded only the begin flag is reported, not the
    // cleared one.
    tab->removeComparisonURLs({b});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"begin=0"}));
    sources.removeItems({a});
    // Both sides are now empty, so a single queueStateDidChange replaces the flags. Naming the
    // path twice does no harm.
    tab->removeSourceURLs({a, a});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"queueStateDidChange"}));
    EXPECT_EQ(queueState(), std::make_pair(true, false));
}

TEST_F(CompareTabControllerTest, ClearEmptiesBothSidesWithoutAskingTheGrids) {
    tab->addSourceURLs({a}, nullptr);
    tab->addComparisonURLs({b, c}, nullptr);
    takeCalls();
    // Clearing two sides with three files between them gives one notification, not one for each
    // side or file.
    tab->clearLoadedTaskQueue();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"queueStateDidChange"}));
    EXPECT_TRUE(sources.allItemURLs().empty());
    EXPECT_TRUE(targets.allItemURLs().empty());
    EXPECT_TRUE(tab->loadedSourceURLs().empty());
    EXPECT_TRUE(tab->loadedComparisonURLs().empty());
    // Once cleared, the same file may go on either side again.
    tab->addComparisonURLs({a}, nullptr);
    EXPECT_EQ(targets.allItemURLs(), (std::vector<fs::path>{a}));
}

TEST_F(CompareTabControllerTest, BeginBuildsFromTheGridsOrCallsOnceWithNothing) {
    std::vector<std::shared_ptr<SumwiseActivity>> delivered;
    // Keeps null deliveries too, so the test can tell one call with nothing from no call.
    auto collect = [&](std::shared_ptr<SumwiseActivity> activity) { delivered.push_back(std::move(activity)); };
    tab->beginLoadedTaskQueue(collect);
    EXPECT_TRUE(delivered.empty()) << "the work runs on the main queue";
    queue.drain();
    ASSERT_EQ(delivered.size(), 1U);
    // Null is the answer when nothing is loaded. The callback still runs exactly once, so a caller
    // waiting for it is released.
    EXPECT_EQ(delivered[0], nullptr);

    delivered.clear();
    tab->addSourceURLs({a}, nullptr);
    tab->addComparisonURLs({b, c}, nullptr);
    tab->beginLoadedTaskQueue(collect);
    queue.drain();
    ASSERT_EQ(delivered.size(), 1U);
    // One source against two targets needs the multi-file kind of comparison.
    EXPECT_TRUE(std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(delivered[0]));
    EXPECT_EQ(sources.allItemURLs().size(), 1U) << "building leaves the grids as they are";
}

TEST_F(CompareTabControllerTest, FinishedComparisonsGetTheirPaneOrAlert) {
    struct Case {
        const char* name;
        RunStatus status;
        bool permit;
        std::vector<std::string> shown, alerts;
    };
    // The expected texts use the same message, bar, information form as the alert handler in
    // SetUp.
    const std::string noMatches = std::string(kNoMatchesFoundMessage) + "|" + kNoMatchesFoundInformation;
    const std::string error =
        std::string(kUnspecifiedComparisonErrorMessage) + "|" + kUnspecifiedComparisonErrorInformation;
    // Multi-file comparisons that were never run: no groups.
    const std::vector<Case> cases{
        {"completed without groups", RunStatus::completed, true, {}, {noMatches}},
        {"completed, alerts not permitted", RunStatus::completed, false, {}, {}},
        {"canceled without groups", RunStatus::canceled, true, {}, {}},
        {"errored without groups", RunStatus::errored, true, {}, {error}},
    };
    for (const auto& k : cases) {
        // Both records belong to the fixture and would carry over from the case before.
        shown.clear();
        alerts.clear();
        auto activity =
            withStatus(FileSystemMultiFileComparisonActivity::create("ComparisonTask-1", {a}, {b, c}), k.status);
        ASSERT_TRUE(activity) << k.name;
        ASSERT_EQ(activity->status(), k.status);
        tab->loadFinishedActivityIntoInterface(activity, k.permit);
        // The flags are reported in every case, with or without an alert, and here begin comes
        // before cleared, the reverse of the order after an add.
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"begin=0", "cleared=1"})) << k.name;
        EXPECT_EQ(shown, k.shown) << k.name;
        EXPECT_EQ(alerts, k.alerts) << k.name;
    }

    // A single-file comparison without its two attribute sets is an error.
    alerts.clear();
    // Created but never run, so it has no attributes to show. With alerts permitted this must give
    // the error text instead of an empty pane.
    auto single = FileSystemSingleFileComparisonActivity::create("ComparisonTask-2", a, b, FileEqualityAttributes(1));
    tab->loadFinishedActivityIntoInterface(single, true);
    // Drains the queue directly, so the flags of this load stay in the record and have to be
    // cleared before the next check.
    queue.drain();
    EXPECT_EQ(alerts, (std::vector<std::string>{error}));

    // Any other activity: nothing at all, not even the flags.
    delegate->calls.clear();
    // A search is not a comparison, so the controller must ignore it.
    auto other = std::make_shared<testing::FakeActivity>("SearchTask-1", ActivityType::search);
    tab->loadFinishedActivityIntoInterface(other, true);
    EXPECT_TRUE(takeCalls().empty());
}

}  // namespace
}  // namespace sumwise

// The application delegate without a window: launch order, tab restore, the
// temporary-items folder, and the routing of activities.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FakeActivity.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "settings/SumwisePreferences.hpp"
#include "shell/AppDelegate.hpp"
#include "shell/TemporaryItems.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace qs = outside::QuillonSecurity;
using testing::FakeActivity;
using testing::FakeInspectorScope;
using testing::FakeReportingActivity;

// Indices 0 to 4 each pick their own tab. Any other index in the table falls back to compare: one
// past the end (5), a negative one (-1) and the largest 64-bit value.
TEST(SumwiseTabs, StoredIndexSelectsTab) {
    struct Case {
        std::int64_t index;
        SumwiseTab tab;
    };
    for (const auto& c : std::vector<Case>{{0, SumwiseTab::compare},
                                           {1, SumwiseTab::reports},
                                           {2, SumwiseTab::search},
                                           {3, SumwiseTab::checksum},
                                           {4, SumwiseTab::verify},
                                           {5, SumwiseTab::compare},
                                           {-1, SumwiseTab::compare},
                                           {INT64_MAX, SumwiseTab::compare}}) {
        EXPECT_EQ(tabForStoredIndex(c.index), c.tab) << c.index;
    }
}

TEST(SumwiseTabs, ButtonImages) {
    // The array follows the tab order, so checksum is slot 3 and just that slot turns blue. The
    // image words differ from the tab names: reports uses "Generate" and checksum uses "View".
    EXPECT_EQ(tabButtonImages(SumwiseTab::checksum),
              (std::array<std::string, 5>{"Compare gray-1", "Generate gray-1", "Search gray-1", "View blue-1", "Verify gray-1"}));
    // No selected tab is a valid input, and it leaves all five buttons gray.
    EXPECT_EQ(tabButtonImages(std::nullopt),
              (std::array<std::string, 5>{"Compare gray-1", "Generate gray-1", "Search gray-1", "View gray-1", "Verify gray-1"}));
}

TEST(TemporaryItems, ClearedMadeAndNeverFollowed) {
    testsupport::TemporaryFolder dir;
    // The capture opens before the first clear, so the zero-error check further down covers the
    // four successful clears, and the final check sees just the message from the blocked path.
    fnd::log::Capture capture;
    const fs::path folder = dir.path() / "Sumwise-TemporaryItems";
    // Missing: made.
    EXPECT_TRUE(clearTempFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // With contents: emptied.
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "f.txt") << "x";
    EXPECT_TRUE(clearTempFolder(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // A link inside and a link in its place: the links go, their targets stay.
    const fs::path precious = dir.path() / "precious";
    fs::create_directories(precious);
    std::ofstream(precious / "keep.mov") << "media";
    // The link points at a folder that holds a file. A clear that walked through the link would
    // delete keep.mov, which is why the file is checked after the link is gone.
    fs::create_directory_symlink(precious, folder / "link");
    EXPECT_TRUE(clearTempFolder(folder));
    EXPECT_TRUE(fs::exists(precious / "keep.mov"));
    // The real folder has to go first, because a link can't be created at a path that is still
    // taken.
    fs::remove_all(folder);
    fs::create_directory_symlink(precious, folder);
    EXPECT_TRUE(clearTempFolder(folder));
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_TRUE(fs::exists(precious / "keep.mov"));
    EXPECT_EQ(capture.count(fnd::log::Level::error), 0U);
    // A plain file where a folder is expected: logged, nothing else happens.
    std::ofstream(dir.path() / "blocker") << "x";
    // The parent of the requested folder is a plain file, so the folder can neither exist nor be
    // made. The call has to report this by returning false.
    EXPECT_FALSE(clearTempFolder(dir.path() / "blocker" / "Sumwise-TemporaryItems"));
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Could not clear temp directory: "), 1U);
}

// Records every call the delegate makes to the window and the layers.
struct RecordingServices : shell::ApplicationServices {
    // One list for the whole launch. The fake tabs write into it too, through a pointer, so
    // service calls and tab wiring can be compared as a single ordered sequence.
    std::vector<std::string> log;
    bool tabView = true;
    // Works in both directions: a test sets it to pretend that the user is on a tab, and
    // selectTabItem overwrites it when the delegate switches tabs.
    std::optional<SumwiseTab> selected;
    std::array<std::string, 5> images;
    bool clearFlag = false, beginFlag = false;
    int alerts = 0;
    int savePanels = 0;
    shell::WarningAnswer warning;
    std::optional<fs::path> saveTo;
    // Guards the cached list, because a real run adds to it from its own thread while the test
    // polls the count from the main thread.
    std::mutex cachedMutex;
    std::vector<std::string> cached;

    void runLicenseAgreementIfRequired() override { log.push_back("license"); }
    void startDiskArbiter() override { log.push_back("arbiter"); }
    void registerDefaults(const fnd::DefaultsMap&) override { log.push_back("defaults"); }
    void addDefaultLogger() override { log.push_back("defaultLogger"); }
    void addRollingFileLogger(const shell::RollingLogSettings& s) override {
        // These checks run wherever the delegate installs the file logger, so each test that
        // launches repeats them. 604800 seconds is seven days (7 * 86400), and 15728640 is 15 *
        // 1024 * 1024.
        EXPECT_EQ(s.rollingFrequencySeconds, 604800);
        EXPECT_EQ(s.maximumNumberOfLogFiles, 10);
        EXPECT_EQ(s.maximumFileSize, 15728640ULL);
        log.push_back("fileLogger");
    }
    void embedViews() override { log.push_back("embed"); }
    bool hasUpdater() const override { return true; }
    void setUpdaterSendsSystemProfile(bool) override { log.push_back("updater"); }
    void loadCachedActivities() override { log.push_back("history"); }
    bool hasTabView() const override { return tabView; }
    std::optional<SumwiseTab> selectedTab() const override { return selected; }
    void selectTabItem(SumwiseTab tab) override {
        selected = tab;
        log.push_back("select " + std::to_string(static_cast<int>(tab)));
    }
    void setTabButtonImage(SumwiseTab tab, const std::string& image) override {
        images[static_cast<std::size_t>(tab)] = image;
        // Logging for one tab of the five turns a full pass over the buttons into a single
        // "buttons" entry, which keeps the expected launch order short.
        if (tab == SumwiseTab::verify) log.push_back("buttons");
    }
    void setQueueFlags(bool c, bool b) override {
        clearFlag = c;
        beginFlag = b;
        log.push_back("flags");
    }
    void presentInvalidOperationAlert() override { ++alerts; }
    // Optional hook that runs just before the warning is answered. A test uses it to count the
    // questions and to note the thread they arrive on.
    std::function<void()> onWarning;
    shell::WarningAnswer runVerificationWarning() override {
        EXPECT_TRUE(fnd::MainQueue::shared().isMainThread());
        if (onWarning) onWarning();
        return warning;
    }
    std::optional<fs::path> runReportSavePanel() override {
        ++savePanels;
        return saveTo;
    }
    std::size_t cachedCount() {
        std::lock_guard lock(cachedMutex);
        return cached.size();
    }
    // Stores the id and not the activity, so the recorder does not prolong an activity's life.
    void cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& a) override {
        std::lock_guard lock(cachedMutex);
        cached.push_back(a->uniqueActivityId());
    }
};

// A tab that builds what the test queues for it.
class FakeTab : public SumwiseQueueController {
public:
    // The log pointer may be null, in which case the tab wires up without recording. When it is
    // set, the list it points to must outlive the tab.
    FakeTab(ActivityType type, std::vector<std::string>* log) : type_(type), log_(log) {}
    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> d) override {
        delegate_ = std::move(d);
        if (log_ != nullptr) log_->push_back("tabDelegate " + std::to_string(static_cast<int>(type_)));
    }
    // The id is recorded before the type is checked, so a load that is refused for the wrong type
    // still shows up in the loaded list.
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>& a) override {
        loaded.push_back(a->uniqueActivityId());
        if (a->activityType() != type_) return SumwiseQueueControllerError::activityLoadError();
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override { ++clears; }
    // Answers later, from the main queue, and looks at toBuild when the block runs and not when
    // the question is asked. The first flag is fixed at true and the second says whether anything
    // is waiting to be built. The block holds a plain pointer to the tab, so the main queue has to
    // be emptied before the tab goes.
    void reportQueueState(QueueStateCompletion completion) override {
        fnd::MainQueue::shared().async([completion, this] { completion(true, !toBuild.empty()); });
    }
    void beginLoadedTaskQueue(BeginCompletion completion) override {
        // The list is taken out at once, so each queued set is built a single time and a second
        // begin finds nothing. The block keeps its own copy and doesn't touch the tab when it runs
        // later.
        auto built = toBuild;
        toBuild.clear();
        fnd::MainQueue::shared().async([completion, built] {
            // A null activity is how a tab says that it built nothing. The delegate answers it
            // with the invalid-operation alert, as the begin test checks.
            if (built.empty()) completion(nullptr);
            for (const auto& a : built) completion(a);
        });
    }
    std::vector<std::shared_ptr<SumwiseActivity>> toBuild;
    std::vector<std::string> loaded;
    int clears = 0;

private:
    ActivityType type_;
    std::vector<std::string>* log_;
    // Held weakly on purpose. TearDown waits for the delegate's use count to fall to one, and a
    // strong reference from a tab would hold it above that until the wait timed out.
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
};

// Flattens each result call into one string, so a test can compare which calls came, in what order
// and with which activity in a single equality check. It has no lock, so it must be written and
// read on the main thread.
struct RecordingResults : shell::TabResultHandlers {
    std::vector<std::string> calls;
    void loadFinishedComparison(const std::shared_ptr<SumwiseActivity>& a, bool permit) override {
        calls.push_back("compare " + a->uniqueActivityId() + (permit ? " permit" : ""));
    }
    void presentNoMatchesFoundAlert() override { calls.push_back("noMatches"); }
    // Records how many matches arrived, not their paths: two matches for SearchTask-2 become
    // "searchResults SearchTask-2 2".
    void addSearchResults(const std::vector<fs::path>& urls, const std::shared_ptr<SumwiseActivity>& a) override {
        calls.push_back("searchResults " + a->uniqueActivityId() + " " + std::to_string(urls.size()));
    }
    void loadVerificationResults(const std::shared_ptr<SumwiseActivity>& a) override {
        calls.push_back("verifyResults " + a->uniqueActivityId());
    }
    void checksumActivityDidUpdate(const std::shared_ptr<SumwiseActivity>& a) override {
        calls.push_back("checksum " + a->uniqueActivityId());
    }
    void setBailOnFirstError(bool value) override { calls.push_back(value ? "bail" : "noBail"); }
    void addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>& entries) override {
        // One string per entry, even when several arrive in one call, so the expected list does
        // not depend on how entries are grouped. Only the file name is kept, because the folder
        // above it is a temporary one.
        for (const auto& e : entries) calls.push_back("verified " + fs::path(e->filePath).filename().string());
    }
    void addErredEntry(const RPTVerificationFileEntryPtr& e) override {
        calls.push_back("erred " + fs::path(e->filePath).filename().string());
    }
};

// Runs a real AppDelegate over recording services, five fake tabs and a real progress list. The
// test thread plays the main thread, so nothing queued there runs until a test drains it through
// settle or runUntil.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main queue is shared by the whole process. This thread has to claim it before
        // draining, and the drain runs off blocks left by an earlier test before this fixture's
        // objects exist.
        fnd::MainQueue::shared().adoptCurrentThread();
        fnd::MainQueue::shared().drain();
        defaults = std::make_unique<fnd::UserDefaults>(dir.path() / "defaults.json", "com.quillonworks.Sumwise");
        // Registered here directly because the recording service only logs its registerDefaults
        // call. Without this line the settings a test leaves untouched would have no default
        // values.
        defaults->registerDefaults(SumwisePreferences::defaultPreferences());
        shell::AppDelegate::Controllers controllers;
        // The same tab object goes to the delegate and into the fixture's own array, both indexed
        // by the tab's enum value, so a test can steer the tab that the delegate is using.
        for (const auto& d : sumwiseTabTable()) {
            auto tab = std::make_shared<FakeTab>(d.activityType, &services.log);
            tabs[static_cast<std::size_t>(d.tab)] = tab;
            controllers[static_cast<std::size_t>(d.tab)] = tab;
        }
        progress = ProgressListController::create(fnd::MainQueue::shared(), center);
        delegate = shell::AppDelegate::create(services, controllers, progress, *defaults, center,
                                              dir.path() / "Sumwise-TemporaryItems");
        results = std::make_shared<RecordingResults>();
        delegate->setTabResultHandlers(results);
    }

    // A run's own status thread holds the delegate while it reports the run's end; the
    // delegate must go here, on this thread, before the notification centre and the
    // defaults it uses go with the fixture.
    void TearDown() override {
        // Runs the main queue while it waits, since blocks queued there may hold the delegate as
        // well. The fixture's own pointer accounts for the last count.
        fnd::MainQueue::shared().runUntil([&] { return delegate.use_count() <= 1; }, std::chrono::seconds(20));
        delegate.reset();
        progress.reset();
    }

    // Runs the activity queue and the main queue until both are idle.
    void settle() {
        // Work on either queue may post to the other, so one pass isn't enough. It stops after two
        // empty drains in a row with the activity queue flushed in between. The limit of 20 rounds
        // prevents a hang if the queues keep feeding each other. Threads owned by a run are not
        // covered, so tests with real runs wait with runUntil first.
        for (int round = 0; round < 20; ++round) {
            // The empty block is a barrier: sync returns once the work queued ahead of it has run.
            delegate->activityQueue().sync([] {});
            if (fnd::MainQueue::shared().drain() == 0) {
                delegate->activityQueue().sync([] {});
                if (fnd::MainQueue::shared().drain() == 0) return;
            }
        }
    }
    // Read on the main thread, where the recorder is written.
    bool hasCall(const std::string& call) const {
        return std::find(results->calls.begin(), results->calls.end(), call) != results->calls.end();
    }
    FakeTab& tab(SumwiseTab t) { return *tabs[static_cast<std::size_t>(t)]; }
    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const auto& m : progress->viewModels()) ids.push_back(m->activityId());
        return ids;
    }
    // Does not run the launch steps. It only makes the services report this tab as selected and
    // lets pending work finish.
    void launchOn(SumwiseTab t) {
        services.selected = t;
        settle();
    }

    // Members are destroyed from the bottom up, so the declaration order matters: the tabs go
    // before the services whose log they point into, and the temporary folder goes last.
    testsupport::TemporaryFolder dir;
    FakeInspectorScope scope;
    fnd::NotificationCenter center;
    std::unique_ptr<fnd::UserDefaults> defaults;
    RecordingServices services;
    std::array<std::shared_ptr<FakeTab>, 5> tabs;
    std::shared_ptr<ProgressListController> progress;
    std::shared_ptr<shell::AppDelegate> delegate;
    std::shared_ptr<RecordingResults> results;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
    // Stored index 3 is the checksum tab, which gives "select 3" in the expected log and the blue
    // "View" image.
    defaults->setInteger(3, SumwisePreferences::kSelectedTabViewIndex);
    // A leftover from an earlier session, there so that the emptiness check below proves that
    // launch cleared the folder.
    fs::create_directories(dir.path() / "Sumwise-TemporaryItems" / "old");
    delegate->applicationDidFinishLaunching();
    settle();
    // The order is the contract here, not just the set of steps. The buttons are painted both
    // before and after the tab is selected. The number after "tabDelegate" is the activity type's
    // value, not the tab's.
    const std::vector<std::string> expected{
        "license", "arbiter", "defaults", "defaultLogger", "fileLogger", "embed",
        "tabDelegate 0", "tabDelegate 1", "tabDelegate 2", "tabDelegate 3", "tabDelegate 4",
        "buttons", "select 3", "buttons", "updater", "history", "flags"};
    EXPECT_EQ(services.log, expected);
    EXPECT_EQ(services.images[3], "View blue-1");
    EXPECT_EQ(services.images[0], "Compare gray-1");
    EXPECT_TRUE(fs::is_empty(dir.path() / "Sumwise-TemporaryItems"));
    EXPECT_EQ(progress->delegate().get(), static_cast<ProgressViewControllerDelegate*>(delegate.get()));
    EXPECT_EQ(delegate->activityQueue().label(), "App Delegate Activity Queue");
}

TEST_F(AppDelegateTest, TabRestoreTable) {
    struct Case {
        std::optional<std::int64_t> stored;
        SumwiseTab tab;
        const char* image;
    };
    const std::vector<Case> cases{{std::nullopt, SumwiseTab::compare, "Compare blue-1"},
                                  {0, SumwiseTab::compare, "Compare blue-1"},
                                  {5, SumwiseTab::compare, "Compare blue-1"},
                                  {-1, SumwiseTab::compare, "Compare blue-1"},
                                  {1, SumwiseTab::reports, "Generate blue-1"},
                                  {2, SumwiseTab::search, "Search blue-1"},
                                  {3, SumwiseTab::checksum, "View blue-1"},
                                  {4, SumwiseTab::verify, "Verify blue-1"}};
    for (const auto& c : cases) {
        // The first case has no stored value at all, so the key is removed and the registered
        // default decides. The same delegate is launched again for each case.
        if (c.stored) defaults->setInteger(*c.stored, SumwisePreferences::kSelectedTabViewIndex);
        else defaults->removeObjectForKey(SumwisePreferences::kSelectedTabViewIndex);
        // Cleared so that the tab chosen in the previous round can't satisfy this round's check.
        services.selected.reset();
        delegate->applicationDidFinishLaunching();
        settle();
        ASSERT_EQ(services.selected, c.tab);
        const auto images = tabButtonImages(c.tab);
        EXPECT_EQ(services.images, images);
        // The expected row above comes from tabButtonImages itself, so this literal name checks
        // the result independently of that function.
        EXPECT_EQ(services.images[static_cast<std::size_t>(c.tab)], c.image);
    }
    // No tab view: nothing is selected and every button is gray.
    services.tabView = false;
    // The stored index is still 4 from the last case, so a launch that ignored the absent tab view
    // would select verify here.
    services.selected.reset();
    delegate->applicationDidFinishLaunching();
    settle();
    EXPECT_EQ(services.selected, std::nullopt);
    EXPECT_EQ(services.images, tabButtonImages(std::nullopt));
}

TEST_F(AppDelegateTest, BeginRecordsClearsLoadsListsAndStarts) {
    launchOn(SumwiseTab::compare);
    auto first = std::make_shared<FakeActivity>("ComparisonTask-1", ActivityType::compare);
    auto second = std::make_shared<FakeActivity>("ComparisonTask-2", ActivityType::compare);
    tab(SumwiseTab::compare).toBuild = {first, second};
    delegate->beginLoadedTaskQueue();
    settle();
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"ComparisonTask-1", "ComparisonTask-2"}));
    EXPECT_EQ(first->beginCount, 1);
    EXPECT_EQ(second->beginCount, 1);
    EXPECT_EQ(first->taskDelegate().get(), static_cast<SumwiseActivityDelegate*>(
                                               static_cast<SumwiseViewControllerDelegate*>(delegate.get())));
    // Two activities give two clears and two loads. FakeTab only counts clears, so clearing does
    // not empty its lists.
    EXPECT_EQ(tab(SumwiseTab::compare).clears, 2);
    EXPECT_EQ(tab(SumwiseTab::compare).loaded, (std::vector<std::string>{"ComparisonTask-1", "ComparisonTask-2"}));
    EXPECT_EQ(delegate->registeredActivityIds().size(), 2U);
    // Both activities belong to the same type, and the one begun last takes the place:
    // ComparisonTask-2 replaces ComparisonTask-1.
    EXPECT_EQ(delegate->mostRecentActivityId(ActivityType::compare), std::optional<std::string>("ComparisonTask-2"));
    EXPECT_EQ(services.alerts, 0);

    // A tab that builds nothing: one alert, nothing registered.
    delegate->beginLoadedTaskQueue();
    settle();
    // The first begin used up toBuild, so this one gets the null answer. The registry still holds
    // the two earlier activities.
    EXPECT_EQ(services.alerts, 1);
    EXPECT_EQ(delegate->registeredActivityIds().size(), 2U);
}

TEST_F(AppDelegateTest, BeginOnVerifyTabSetsBailFromTheSetting) {
    launchOn(SumwiseTab::verify);
    defaults->setBool(true, SumwisePreferences::kMHLAlwaysRunFullMHLVerification);
    // Both begins come before settle, yet the first is recorded as "noBail". The setting is
    // therefore read when begin is called, not when queued work runs. The tab has nothing to
    // build, so the flag is set regardless of that.
    delegate->beginLoadedTaskQueue();
    defaults->setBool(false, SumwisePreferences::kMHLAlwaysRunFullMHLVerification);
    delegate->beginLoadedTaskQueue();
    settle();
    EXPECT_EQ(results->calls, (std::vector<std::string>{"noBail", "bail"}));
}

TEST_F(AppDelegateTest, FinishRoutesResultsOnlyForTheMostRecentOfItsType) {
    launchOn(SumwiseTab::search);
    auto older = std::make_shared<FakeActivity>("SearchTask-1", ActivityType::search);
    auto newer = std::make_shared<FakeActivity>("SearchTask-2", ActivityType::search);
    older->matches = std::vector<fs::path>{"/a.mov"};
    newer->matches = std::vector<fs::path>{"/b.mov", "/c.mov"};
    tab(SumwiseTab::search).toBuild = {older};
    delegate->beginLoadedTaskQueue();
    settle();
    tab(SumwiseTab::search).toBuild = {newer};
    delegate->beginLoadedTaskQueue();
    settle();
    // Both searches end after the newer one has begun, so SearchTask-1 is already superseded. Its
    // results must stay away from the tab, but it is still cached and gets an end date.
    for (const auto& a : {older, newer}) {
        a->setStatus(RunStatus::completed);
        delegate->activityStatusDidChange(a);
        delegate->activityDidFinish(a);
    }
    settle();
    EXPECT_EQ(results->calls, std::vector<std::string>{"searchResults SearchTask-2 2"});
    EXPECT_EQ(services.cached, (std::vector<std::string>{"SearchTask-1", "SearchTask-2"}));
    EXPECT_TRUE(older->endDate().has_value());
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(progress->viewModels()[0].get())->statusDescription(), "Completed");
}

TEST_F(AppDelegateTest, StatusRoutesNoMatchesAndComparisons) {
    launchOn(SumwiseTab::compare);
    auto empty = std::make_shared<FakeActivity>("SearchTask-9", ActivityType::search, RunStatus::completed);
    empty->matches = std::vector<fs::path>{};
    auto comparison = std::make_shared<FakeActivity>("ComparisonTask-9", ActivityType::compare, RunStatus::errored);
    auto running = std::make_shared<FakeActivity>("ComparisonTask-8", ActivityType::compare, RunStatus::running);
    // Neither is registered: these paths do not ask for the most recent.
    delegate->activityStatusDidChange(empty);
    // An errored comparison is still handed over, with the permit flag set, while the running one
    // below produces no call.
    delegate->activityStatusDidChange(comparison);
    delegate->activityStatusDidChange(running);
    settle();
    EXPECT_EQ(results->calls, (std::vector<std::string>{"noMatches", "compare ComparisonTask-9 permit"}));
}

TEST_F(AppDelegateTest, CanceledVerificationIsCachedButNotLoaded) {
    launchOn(SumwiseTab::verify);
    auto v = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify);
    tab(SumwiseTab::verify).toBuild = {v};
    delegate->beginLoadedTaskQueue();
    settle();
    // Beginning on the verify tab has already recorded a bail call, which would hide whether the
    // canceled run loads anything.
    results->calls.clear();
    v->setStatus(RunStatus::canceled);
    delegate->activityDidFinish(v);
    settle();
    EXPECT_TRUE(results->calls.empty());
    EXPECT_EQ(services.cached, std::vector<std::string>{"VerifyTask-1"});
}

TEST_F(AppDelegateTest, ProgressAndChecksumUpdatesGoThroughTheActivityQueue) {
    launchOn(SumwiseTab::verify);
    auto v = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify);
    tab(SumwiseTab::verify).toBuild = {v};
    delegate->beginLoadedTaskQueue();
    settle();
    std::atomic<bool> onActivityQueue{false};
    // The thread is tested inside the observer, so this proves that the notification itself is
    // posted from the activity queue, even though the change is reported by an unrelated thread.
    auto token = center.addObserver(activityProgressDidUpdateNotification, v.get(), [&](const fnd::Notification&) {
        onActivityQueue = delegate->activityQueue().isCurrent();
    });
    v->setProgress(0.5F);
    std::thread worker([&] { delegate->activityProgressDidChange(v); });
    worker.join();
    settle();
    // The observer captures a local by reference, so it is removed once it has done its job.
    center.removeObserver(token);
    EXPECT_TRUE(onActivityQueue);
    EXPECT_FLOAT_EQ(progress->viewModels()[0]->percentComplete(), 0.5F);
}

TEST_F(AppDelegateTest, ProgressListRequests) {
    launchOn(SumwiseTab::verify);
    auto running = std::make_shared<FakeReportingActivity>("VerifyTask-1", ActivityType::verify);
    auto done = std::make_shared<FakeReportingActivity>("VerifyTask-2", ActivityType::verify);
    tab(SumwiseTab::verify).toBuild = {running, done};
    delegate->beginLoadedTaskQueue();
    settle();
    running->setStatus(RunStatus::running);
    done->setStatus(RunStatus::completed);

    // Three cases in one request: a running activity is canceled, a completed one is left as it
    // is, and an unknown id is skipped without disturbing the others.
    delegate->cancelActivities({"VerifyTask-1", "VerifyTask-2", "missing"});
    settle();
    EXPECT_EQ(running->cancelCount, 1);
    EXPECT_EQ(done->cancelCount, 0) << "a completed activity is left alone";
    EXPECT_EQ(progress->viewModels()[0]->activityStatus(), RunStatus::canceled) << "the cancel posts the status";

    results->calls.clear();
    // Moves away from the verify tab, so the later check shows that showActivity switches back by
    // itself.
    services.selected = SumwiseTab::compare;
    delegate->showActivity("VerifyTask-2");
    settle();
    EXPECT_EQ(results->calls, std::vector<std::string>{"verifyResults VerifyTask-2"});
    EXPECT_EQ(services.selected, SumwiseTab::verify);

    // Reports: one panel, each chosen activity writes under the chosen base.
    services.saveTo = dir.path() / "reports";
    delegate->createReports({"VerifyTask-2", "VerifyTask-1"});
    settle();
    EXPECT_EQ(services.savePanels, 1);
    for (int i = 0; i < 500 && (done->reportsWrittenTo.empty() || running->reportsWrittenTo.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(done->reportMutex);
        EXPECT_EQ(done->reportsWrittenTo, std::vector<fs::path>{dir.path() / "reports"});
    }

    delegate->forgetActivities({"VerifyTask-2"});
    results->calls.clear();
    delegate->showActivity("VerifyTask-2");
    settle();
    EXPECT_TRUE(results->calls.empty()) << "a forgotten activity cannot be shown";

    // Nothing reportable: no panel.
    auto plain = std::make_shared<FakeActivity>("VerifyTask-3", ActivityType::verify, RunStatus::completed);
    delegate->activityQueue().sync([&] { delegate->registerActivity(plain, false); });
    // One activity that can't write reports and one unknown id leave nothing to do, so the panel
    // count stays at the 1 from the earlier request.
    delegate->createReports({"VerifyTask-3", "missing"});
    settle();
    EXPECT_EQ(services.savePanels, 1);
}

TEST_F(AppDelegateTest, ShowingRunningOrOtherActivitiesDoesNothing) {
    launchOn(SumwiseTab::compare);
    auto report = std::make_shared<FakeActivity>("Report-1", ActivityType::report, RunStatus::completed);
    auto running = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify, RunStatus::running);
    auto checksum = std::make_shared<FakeActivity>("SearchTask-1", ActivityType::search, RunStatus::completed);
    delegate->activityQueue().sync([&] {
        delegate->registerActivity(report, false);
        delegate->registerActivity(running, false);
        delegate->registerActivity(checksum, false);
    });
    // A completed report has no tab to open in, and a running verification has no finished result
    // to show. Neither may change the selected tab.
    delegate->showActivity("Report-1");
    delegate->showActivity("VerifyTask-1");
    settle();
    EXPECT_TRUE(results->calls.empty());
    EXPECT_EQ(services.selected, SumwiseTab::compare);
    delegate->showActivity("SearchTask-1");
    settle();
    EXPECT_EQ(services.selected, SumwiseTab::search) << "the search tab took it";
}

TEST_F(AppDelegateTest, AdoptingTwiceGivesOneRowAndNeverTheMostRecent) {
    launchOn(SumwiseTab::verify);
    auto past = std::make_shared<FakeActivity>("VerifyTask-7", ActivityType::verify, RunStatus::completed);
    delegate->activityQueue().sync([&] {
        delegate->registerActivity(past, false);
        // The second argument asks for the results to be loaded into the tab. The repeat adds no
        // second row, but it still produces the "verifyResults" call that the first registration
        // did not.
        delegate->registerActivity(past, true);
    });
    settle();
    EXPECT_EQ(rowIds(), std::vector<std::string>{"VerifyTask-7"});
    EXPECT_EQ(results->calls, std::vector<std::string>{"verifyResults VerifyTask-7"});
    EXPECT_EQ(delegate->mostRecentActivityId(ActivityType::verify), std::nullopt);
    results->calls.clear();
    // An adopted activity is not the most recent of its type, so a finish reported for it is not
    // routed to the tab.
    delegate->activityDidFinish(past);
    settle();
    EXPECT_TRUE(results->calls.empty());
}

TEST_F(AppDelegateTest, VerificationQuestionWaitsForTheMainThread) {
    launchOn(SumwiseTab::verify);
    services.warning = shell::WarningAnswer{true, true};
    std::atomic<int> answer{-1};
    // The worker blocks until the main thread has answered. Joining it straight away would
    // deadlock, so the main queue is run until the answer leaves its starting value of -1.
    std::thread worker([&] { answer = delegate->shouldStopVerificationAfterError() ? 1 : 0; });
    ASSERT_TRUE(fnd::MainQueue::shared().runUntil([&] { return answer.load() != -1; }, std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(defaults->boolForKey(SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors));
    // On the main thread it asks directly.
    services.warning = shell::WarningAnswer{false, false};
    EXPECT_FALSE(delegate->shouldStopVerificationAfterError());
    // The box was ticked: later questions are answered "go on" without a window.
    defaults->setBool(true, SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors);
    // This answer would mean stop if the window were consulted, so getting false shows that the
    // setting decided.
    services.warning = shell::WarningAnswer{true, false};
    EXPECT_FALSE(delegate->shouldStopVerificationAfterError());
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes exactly as given, which matters because the files are compared
    // by digest.
    std::ofstream(path, std::ios::binary) << text;
}

// A real verification begun from the verify tab's slot: every entry reaches
// the tab as the run reports it, the question is asked once, on the main thread,
// after the first failed file, and the finished run is cached and loaded.
TEST_F(AppDelegateTest, VerificationEntriesReachTheTabAsTheRunGoes) {
    launchOn(SumwiseTab::verify);
    writeText(dir.path() / "Clip" / "good.mov", "good");
    writeText(dir.path() / "Clip" / "bad.mov", "bad");
    // Three outcomes in list order: good.mov matches its digest, bad.mov does not, and gone.mov is
    // listed but never written to disk.
    writeText(dir.path() / "list.md5", std::string("755f85c2723bb39381c7379a604160d8  Clip/good.mov\n") +
                                           std::string(32, '0') + "  Clip/bad.mov\n" + std::string(32, '0') +
                                           "  Clip/gone.mov\n");
    std::atomic<int> asked{0};
    std::atomic<bool> askedOnMain{true};
    services.onWarning = [&] {
        ++asked;
        if (!fnd::MainQueue::shared().isMainThread()) askedOnMain = false;
    };
    auto activity = FileVerificationActivity::create("VerifyTask-3", dir.path() / "list.md5");
    activity->setInformDelegateOfError(true);
    activity->setBailOnFirstError(false);
    tab(SumwiseTab::verify).toBuild = {activity};
    delegate->beginLoadedTaskQueue();
    // The run is cached on its own thread before the delegate queues the tab's
    // load, so the load is what ends the wait.
    ASSERT_TRUE(fnd::MainQueue::shared().runUntil([&] { return hasCall("verifyResults VerifyTask-3"); },
                                                  std::chrono::seconds(60)));
    settle();
    // The leading "bail" comes from the begin step with the setting at its default, not from the
    // flag set on the activity. The entries then follow in list order, and gone.mov appears after
    // the question, so the run went on past the first failure.
    EXPECT_EQ(results->calls, (std::vector<std::string>{"bail", "verified good.mov", "erred bad.mov", "erred gone.mov",
                                                        "verifyResults VerifyTask-3"}));
    EXPECT_EQ(asked.load(), 1) << "once per run";
    EXPECT_TRUE(askedOnMain.load());
    EXPECT_EQ(activity->status(), RunStatus::errored);
    EXPECT_EQ(services.cached, std::vector<std::string>{"VerifyTask-3"});

    // Without progressive loading only the finished run reaches the tab.
    results->calls.clear();
    delegate->setAllowProgressiveResultsLoading(false);
    auto quiet = FileVerificationActivity::create("VerifyTask-4", dir.path() / "list.md5");
    quiet->setInformDelegateOfError(false);
    tab(SumwiseTab::verify).toBuild = {quiet};
    delegate->beginLoadedTaskQueue();
    ASSERT_TRUE(fnd::MainQueue::shared().runUntil([&] { return hasCall("verifyResults VerifyTask-4"); },
                                                  std::chrono::seconds(60)));
    settle();
    // The same list as before, but the three entry calls are gone and only the begin step and the
    // final load remain.
    EXPECT_EQ(results->calls, (std::vector<std::string>{"bail", "verifyResults VerifyTask-4"}));
    EXPECT_EQ(services.cachedCount(), 2U);
}

// A real checksum run: notifications, the history and the checksum tab, and an
// older run that no longer reaches the tab.
TEST_F(AppDelegateTest, ChecksumRunReachesTheListTheHistoryAndTheTab) {
    launchOn(SumwiseTab::checksum);
    writeText(dir.path() / "card" / "a.mov", "a");
    writeText(dir.path() / "card" / "b.mov", "b");
    auto activity = ChecksumActivity::create("ChecksumTask-9.000000", {dir.path() / "card"}, {qs::kChecksumTypeMD5});
    // Atomic because the notifications may be posted from a thread other than the one that reads
    // the counts.
    std::atomic<int> statusPosts{0}, progressPosts{0};
    center.addObserver(activityStatusDidUpdateNotification, activity.get(), [&](const fnd::Notification&) { ++statusPosts; });
    center.addObserver(activityProgressDidUpdateNotification, activity.get(),
                       [&](const fnd::Notification&) { ++progressPosts; });
    tab(SumwiseTab::checksum).toBuild = {activity};
    delegate->beginLoadedTaskQueue();
    ASSERT_TRUE(fnd::MainQueue::shared().runUntil([&] { return services.cachedCount() == 1; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(rowIds(), std::vector<std::string>{"ChecksumTask-9.000000"});
    EXPECT_EQ(statusPosts.load(), 2);  // running, completed
    EXPECT_GE(progressPosts.load(), 1);
    EXPECT_EQ(services.cached, std::vector<std::string>{"ChecksumTask-9.000000"});
    EXPECT_EQ(std::count(results->calls.begin(), results->calls.end(), "checksum ChecksumTask-9.000000"), 3)
        << "two files and the folder";

    // An activity with no folders is enough here. Beginning it makes it the most recent checksum
    // activity, which supersedes the first one.
    auto newer = ChecksumActivity::create("ChecksumTask-10.000000", {}, {qs::kChecksumTypeMD5});
    tab(SumwiseTab::checksum).toBuild = {newer};
    delegate->beginLoadedTaskQueue();
    // The fixture's services must outlive every call of the run.
    ASSERT_TRUE(fnd::MainQueue::shared().runUntil([&] { return services.cachedCount() == 2; }, std::chrono::seconds(60)));
    settle();
    results->calls.clear();
    // Replays an update from the first activity by hand, using the root node of its finished tree.
    // The list was cleared beforehand, so any entry would have to come from this call.
    delegate->checksumActivity(activity, activity->treesToChecksum()[0]->rootNode);
    settle();
    EXPECT_TRUE(results->calls.empty()) << "an older run no longer reaches the tab";
}

TEST_F(AppDelegateTest, TabFlagsFollowTheSelectedTab) {
    launchOn(SumwiseTab::compare);
    tab(SumwiseTab::checksum).toBuild = {std::make_shared<FakeActivity>("ChecksumTask-1", ActivityType::checksum)};
    delegate->selectTab(SumwiseTab::checksum);
    settle();
    EXPECT_TRUE(services.clearFlag);
    // Nothing has begun, so the queued activity is still in toBuild and the tab reports that it
    // can begin.
    EXPECT_TRUE(services.beginFlag);
    delegate->setItemCanBegin(false);
    settle();
    EXPECT_FALSE(delegate->itemCanBegin());
    EXPECT_FALSE(services.beginFlag);
    // Makes the delegate ask the tab again. The activity is still waiting in toBuild, so the tab's
    // answer replaces the false that was set by hand.
    delegate->queueStateDidChange();
    settle();
    EXPECT_TRUE(services.beginFlag);
    delegate->clearLoadedTaskQueue();
    // No settle is needed before this check: the clear reaches the selected tab within the call
    // itself.
    EXPECT_EQ(tab(SumwiseTab::checksum).clears, 1);
}

}  // namespace
}  // namespace sumwise

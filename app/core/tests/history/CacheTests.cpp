// The history cache on a private data folder: writing finished activities,
// reading them back after a restart, removals, damaged records and deletes that
// must be refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <thread>

#include "HistoryTestSupport.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "history/ReportRunDescription.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"

namespace sumwise::testing {
namespace {

// Runs a real checksum activity on the item and polls for its end, 3000 times 10 ms or about 30
// seconds at most. After that it returns the activity whatever its state, so callers that depend
// on completion check the status.
std::shared_ptr<ChecksumActivity> finishedChecksumRun(const fs::path& item) {
    auto activity = ChecksumActivity::create("ChecksumTask-1", {item}, {outside::QuillonSecurity::kChecksumTypeMD5});
    activity->begin();
    for (int i = 0; i < 3000 && !isFinalStatus(activity->status()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set after the run has ended, so that the date in the history entry is a known value the test
    // can compare exactly.
    activity->setEndDate(fnd::Date::fromReferenceSeconds(700000100.0));
    return activity;
}

// A report run whose report folder sits inside a fresh work folder.
struct ReportRunFixture {
    std::shared_ptr<FakeActivity> activity;
    fs::path workFolder;
    fs::path reportFolder;
};

// Makes a plain fake pass for a report run by registering a describer that supplies the report's
// details for this one activity. Each call registers another describer; the fixture's TearDown
// clears the registration.
ReportRunFixture makeReportRun(CachedActivitiesManager& manager, ReportFileLookup generated) {
    ReportRunFixture run;
    run.workFolder = *manager.newReportCacheDirectoryURL(fnd::Date::now());
    run.reportFolder = run.workFolder / "Day 1";
    fs::create_directories(run.reportFolder);
    writeFile(run.reportFolder / "Day 1.xml", "<xml/>");
    run.activity = makeFake(ActivityType::report, "report", RunStatus::completed);
    // The describer outlives this function, so it captures copies. The activity is held as a bare
    // address that is compared and never dereferenced, which keeps the describer from prolonging
    // the activity's life.
    const fs::path reportFolder = run.reportFolder;
    const void* key = run.activity.get();
    registerReportRunDescriber([=](const SumwiseActivity& activity) -> std::optional<ReportRunDescription> {
        // Any other activity gets no description, so only the run made here is taken for this
        // report.
        if (&activity != key) return std::nullopt;
        ReportRunDescription description;
        description.reportName = "Day 1";
        description.workFolder = reportFolder.parent_path();
        description.generatedReportLookup = generated;
        description.totalFiles = 12;
        description.sourceInspector = ReportRunInspection{reportFolder, 1000, 2, 1};
        return description;
    });
    return run;
}

// Adds a count of the notices sent when an activity has been cached to disk, and cleans up the
// registrations that would outlast a test.
class HistoryCache : public HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        // The observer captures this fixture, so it has to be removed in TearDown before the
        // fixture is destroyed.
        token_ = center_.addObserver(activityWasCachedToDisk, nullptr, [this](const fnd::Notification&) { ++cached_; });
    }
    void TearDown() override {
        center_.removeObserver(token_);
        // The describer is registered outside the fixture and would otherwise still be in place
        // for the next test.
        registerReportRunDescriber(nullptr);
    }

    // Writes one checksum run, one verification and one report run.
    void writeThreeKinds(CachedActivitiesManager& manager) {
        writeFile(temp_.path() / "clip.mov", "frame data");
        manager.cacheCompletedActivity(finishedChecksumRun(temp_.path() / "clip.mov"));
        manager.cacheCompletedActivity(makeFake(ActivityType::verify, "verify", RunStatus::errored));
        writeFile(temp_.path() / "Day 1.pdf", "%PDF");
        auto run = makeReportRun(manager, {{1, temp_.path() / "Day 1.pdf"}});
        manager.cacheCompletedActivity(run.activity);
        // Caching may still be under way when the calls return. Waiting here lets the tests read
        // the count and the files straight afterwards.
        manager.waitUntilIdle();
    }

    // Atomic because the notice may be delivered on a thread other than the test's.
    std::atomic<int> cached_{0};
    fnd::NotificationCenter::Token token_{};
};

TEST_F(HistoryCache, FinishedActivitiesComeBackAfterARestart) {
    {
        // The block ends this manager's life before the next one is made, so what the second one
        // lists can only come from disk.
        auto manager = makeManager();
        writeThreeKinds(*manager);
        EXPECT_EQ(cached_.load(), 3);
        // Each activity went on to the statistics, whether written or not.
        EXPECT_EQ(handedOff_.size(), 3u);
    }
    auto manager = makeManager();  // a restart
    manager->loadCachedActivities();

    auto checksums = manager->cachedActivityViewModels(ActivityType::checksum);
    ASSERT_TRUE(checksums);
    ASSERT_EQ(checksums->size(), 1u);
    const auto& model = checksums->front();
    EXPECT_EQ(model.activityTitle, "Checksums Activity");
    EXPECT_EQ(model.statusDescription, "Completed");
    EXPECT_EQ(model.activityDescription, "");
    EXPECT_EQ(model.activityDate(), fnd::Date::fromReferenceSeconds(700000100.0));
    ASSERT_TRUE(model.cachedActivityURL && model.encodedModelURL);
    // The model file sits two levels below the folder of its type: Checksums, then one
    // SumwiseActivity- folder per activity, then model.data.
    EXPECT_EQ(model.encodedModelURL->parent_path().parent_path(), historyRoot() / "Checksums");
    EXPECT_TRUE(model.encodedModelURL->parent_path().filename().string().starts_with("SumwiseActivity-"));

    // The cast succeeds only if decoding rebuilt the concrete class, not merely some activity with
    // the right fields.
    auto checksum = std::dynamic_pointer_cast<ChecksumActivity>(
        manager->decodeCachedActivity(model.cachedActivityURL, model.encodedModelURL));
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->uniqueActivityId(), "ChecksumTask-1");
    EXPECT_EQ(checksum->status(), RunStatus::completed);
    // Through the view model alone as well.
    EXPECT_TRUE(manager->decodeCachedActivity(std::nullopt, model.encodedModelURL));

    auto verifications = manager->cachedActivityViewModels(ActivityType::verify);
    ASSERT_EQ(verifications->size(), 1u);
    EXPECT_EQ(verifications->front().statusDescription, "Error");
    auto verify = std::dynamic_pointer_cast<FakeActivity>(
        manager->decodeCachedActivity(verifications->front().cachedActivityURL, std::nullopt));
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->kind(), "verify");
    EXPECT_EQ(verify->activityType(), ActivityType::verify);

    auto reports = manager->cachedReports();
    ASSERT_EQ(reports.size(), 1u);
    // The title and the file count of 12 come from the describer, as the fake activity itself
    // knows nothing of a report.
    EXPECT_EQ(reports.front().activityTitle, "Day 1");
    EXPECT_EQ(reports.front().totalFiles, std::optional<std::uint64_t>(12));
    auto report = std::dynamic_pointer_cast<FakeActivity>(
        manager->decodeCachedActivity(reports.front().cachedActivityURL, std::nullopt));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind(), "report");

    // The report type has no list of view models; an empty type has an empty one.
    EXPECT_FALSE(manager->cachedActivityViewModels(ActivityType::report));
    EXPECT_EQ(manager->cachedActivityViewModels(ActivityType::search)->size(), 0u);
}

TEST_F(HistoryCache, DamagedRecordsAreSkippedAndTheRestLoads) {
    {
        auto manager = makeManager();
        for (int i = 0; i < 3; ++i) manager->cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
        manager->waitUntilIdle();
    }
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(historyRoot() / "Compare")) entries.push_back(e.path());
    // A directory iterator gives no particular order. Sorting by name makes the indexes below mean
    // the same entries on each run.
    std::sort(entries.begin(), entries.end());
    ASSERT_EQ(entries.size(), 3u);
    // A truncated model.data, and a hand-edited report.data.
    std::string model = readFile(entries[0] / "model.data");
    // Half a model cannot be parsed, so this entry drops out while loading and causes the one
    // warning counted below.
    writeFile(entries[0] / "model.data", model.substr(0, model.size() / 2));
    // This is well-formed JSON but not a usable activity. The entry's model is intact, so it is
    // still listed and the damage shows only when the activity is decoded.
    writeFile(entries[1] / "report.data", R"({"encodedStatus":5,"activityId":"x"})");
    // A hidden entry is never listed.
    fs::create_directories(historyRoot() / "Compare" / ".SumwiseActivity-1.000000");
    // The hidden entry is given a good model, so its leading dot is the sole reason for it to be
    // left out.
    fs::copy_file(entries[2] / "model.data", historyRoot() / "Compare" / ".SumwiseActivity-1.000000" / "model.data");

    fnd::log::Capture capture;
    auto manager = makeManager();
    manager->loadCachedActivities();
    auto models = manager->cachedActivityViewModels(ActivityType::compare);
    // Two of three remain: entries[0] lost its model, so position 0 is now entries[1] with the
    // edited activity, and position 1 is the untouched entries[2].
    ASSERT_EQ(models->size(), 2u);
    EXPECT_EQ(capture.count(fnd::log::Level::warning, "damaged history record"), 1u);
    EXPECT_FALSE(manager->decodeCachedActivity(models->at(0).cachedActivityURL, models->at(0).encodedModelURL));
    EXPECT_TRUE(manager->decodeCachedActivity(models->at(1).cachedActivityURL, models->at(1).encodedModelURL));
    // The damaged entry stays on disk.
    EXPECT_TRUE(fs::exists(entries[0]));
}

// For each kind of hostile item, one entry gets it in place of its model and another in place of
// its activity. That covers the reads made while loading and those made while decoding.
TEST_F(HistoryCache, HostileItemsAtRecordPathsGiveErrorsWithinABoundedTime) {
    using namespace outside::foundation::testing;
    // The limits of a view-model record and of a stored activity.
    constexpr std::uint64_t kModelLimit = 64ull << 20;
    // A shift by 20 multiplies by 1,048,576, so the two limits are 67,108,864 and 268,435,456.
    constexpr std::uint64_t kActivityLimit = 256ull << 20;
    for (const HostileKind kind : allHostileKinds()) {
        SCOPED_TRACE(hostileKindName(kind));
        // Starts each kind from an empty history, so the two entries made next are the only ones.
        fs::remove_all(historyRoot());
        {
            auto manager = makeManager();
            for (int i = 0; i < 2; ++i)
                manager->cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
            manager->waitUntilIdle();
        }
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(historyRoot() / "Compare")) entries.push_back(e.path());
        std::sort(entries.begin(), entries.end());
        ASSERT_EQ(entries.size(), 2u);
        // The items go into different entries: entries[0] cannot be listed, while entries[1] is
        // listed but cannot be decoded. In a single entry the first fault would hide the second.
        const fs::path model = entries[0] / "model.data";
        const fs::path activity = entries[1] / "report.data";
        ASSERT_TRUE(makeHostileItem(kind, model, kModelLimit));
        ASSERT_TRUE(makeHostileItem(kind, activity, kActivityLimit));
        // Asks for the type without following symbolic links, so a link counts as a link whatever
        // it points to.
        const auto typeOf = [](const fs::path& p) { return fs::symlink_status(p).type(); };
        // Noted before loading, to be compared at the end. An item that was replaced by a file of
        // another type would show up there.
        const auto modelType = typeOf(model), activityType = typeOf(activity);

        auto manager = makeManager();
        std::optional<std::vector<CachedActivityViewModel>> models;
        // The time limit turns a read that blocks into a failed check instead of a test run that
        // hangs.
        ASSERT_TRUE(finishesWithin(
            [&] {
                manager->loadCachedActivities();
                models = manager->cachedActivityViewModels(ActivityType::compare);
            },
            std::chrono::seconds(10), {model, activity}));
        ASSERT_TRUE(models);
        ASSERT_EQ(models->size(), 1u) << "only the entry with a readable model is listed";
        // Starts out non-null, so the null checked below must have come from the decode call and
        // not from a variable that was never assigned.
        std::shared_ptr<SumwiseActivity> decoded = makeFake(ActivityType::compare, "x", RunStatus::completed);
        ASSERT_TRUE(finishesWithin([&] { decoded = manager->decodeCachedActivity(activity, std::nullopt); },
                                   std::chrono::seconds(10), {activity}));
        EXPECT_FALSE(decoded);
        // The same activity file is now reached through the path recorded in the model, which is
        // the other way a caller can ask for it.
        ASSERT_TRUE(finishesWithin([&] { decoded = manager->decodeCachedActivity(std::nullopt, models->front().encodedModelURL); },
                                   std::chrono::seconds(10), {activity}));
        EXPECT_FALSE(decoded) << "the model names the hostile activity file";
        // Nothing at those paths was changed.
        EXPECT_EQ(typeOf(model), modelType);
        EXPECT_EQ(typeOf(activity), activityType);
    }
}

TEST_F(HistoryCache, AChecksumRunOverAVeryDeepTreeIsSavedAndReopens) {
    // 1,500 levels: deeper than any card, within what a path can hold.
    constexpr int kLevels = 1500;
    const fs::path top = temp_.path() / "deep";
    fs::create_directory(top);
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    // Goes down one step at a time with calls relative to the open folder. Each parent is closed
    // as soon as its child is open, as keeping 1,500 descriptors would exceed a common limit of
    // 1,024.
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_EQ(::mkdirat(at, "d", 0755), 0) << level;
        const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(next, 0) << level;
        at = next;
    }
    // One small file at the very bottom, so the run has to pass through all the levels to find
    // something to read.
    const int file = ::openat(at, "clip.mov", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(at);
    {
        auto manager = makeManager();
        auto run = finishedChecksumRun(top);
        // The helper also returns a run that timed out, so completion is confirmed before the run
        // is saved.
        ASSERT_EQ(run->status(), RunStatus::completed);
        manager->cacheCompletedActivity(run);
        manager->waitUntilIdle();
    }
    auto manager = makeManager();
    manager->loadCachedActivities();
    auto models = manager->cachedActivityViewModels(ActivityType::checksum);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    // Writing a deep tree is not enough: the reader has to accept the same depth. This check would
    // catch a limit that applies to one side alone.
    auto reopened = std::dynamic_pointer_cast<ChecksumActivity>(
        manager->decodeCachedActivity(models->front().cachedActivityURL, models->front().encodedModelURL));
    ASSERT_TRUE(reopened) << "a saved run that cannot be reopened";
    EXPECT_EQ(reopened->status(), RunStatus::completed);
    fs::remove_all(top);
}

TEST_F(HistoryCache, RemovingPositionsAndWholeTypes) {
    auto manager = makeManager();
    for (int i = 0; i < 3; ++i) manager->cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
    manager->waitUntilIdle();
    // A copy of the list before removal. It gives the positions their meaning and keeps the paths
    // of entries that are about to go.
    auto before = *manager->cachedActivityViewModels(ActivityType::compare);
    ASSERT_EQ(before.size(), 3u);

    // Positions refer to the list as it was before the call. Of three entries, 0 and 2 go and the
    // middle one stays; removing 0 first and then looking for 2 in the shortened list would miss
    // the last. Position 7 does not exist and is ignored.
    manager->removeCachedDetails({0, 2, 7}, ActivityType::compare);
    auto after = *manager->cachedActivityViewModels(ActivityType::compare);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front(), before[1]);
    // Removal takes the entry's whole folder from disk, not just its row in the list.
    EXPECT_FALSE(fs::exists(before[0].encodedModelURL->parent_path()));
    EXPECT_TRUE(fs::exists(before[1].encodedModelURL->parent_path()));
    EXPECT_FALSE(fs::exists(before[2].encodedModelURL->parent_path()));

    // An entry that was never loaded (no model.data) goes with the whole type.
    fs::create_directories(historyRoot() / "Compare" / "SumwiseActivity-5.000000");
    // Removing a whole type clears what is on disk under it and not merely what is listed, but
    // leaves the type folder itself in place and empty.
    manager->removeAllCachedDetailsForActivityType(ActivityType::compare);
    EXPECT_EQ(manager->cachedActivityViewModels(ActivityType::compare)->size(), 0u);
    EXPECT_TRUE(fs::is_directory(historyRoot() / "Compare"));
    EXPECT_TRUE(fs::is_empty(historyRoot() / "Compare"));
}

TEST_F(HistoryCache, TamperedRecordsThatPointOutsideDeleteNothing) {
    // Folders outside the history that carry entry-like names.
    const fs::path victim = temp_.path() / "victim" / "SumwiseActivity-1.000000";
    const fs::path victimRun = temp_.path() / "victim" / "SumwiseReport-1.000000";
    fs::create_directories(victim);
    fs::create_directories(victimRun / "Day 1");
    writeFile(victim / "keep.mov", "only copy");
    {
        auto manager = makeManager();
        manager->cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
        writeFile(temp_.path() / "Day 1.pdf", "%PDF");
        manager->cacheCompletedActivity(makeReportRun(*manager, {{1, temp_.path() / "Day 1.pdf"}}).activity);
        manager->waitUntilIdle();
    }
    // Point the records at the outside folders, once directly and once through "..".
    fs::path modelFile = fs::directory_iterator(historyRoot() / "Compare")->path() / "model.data";
    // The genuine record is decoded, changed in one field and written back, so it still loads and
    // nothing but the path is wrong.
    auto model = *CachedActivityViewModel::fromData(readFile(modelFile));
    // As text this path begins with the history folder, so comparing prefixes would accept it. The
    // first ".." leaves Compare and the other three climb to the folder that holds victim.
    model.encodedModelURL = historyRoot() / "Compare" / ".." / ".." / ".." / ".." / "victim" /
                            "SumwiseActivity-1.000000" / "model.data";
    writeFile(modelFile, *fnd::jsonText(model.toJson()));
    fs::path recordFile = fs::directory_iterator(historyRoot() / "Reports")->path() / "report.data";
    auto record = *CachedReportDetails::fromData(readFile(recordFile));
    // The direct case: a plain path outside the history with no ".." in it.
    record.cachedWorkDirectory = victimRun / "Day 1";
    writeFile(recordFile, *fnd::jsonText(record.toJson()));

    fnd::log::Capture capture;
    auto manager = makeManager();
    manager->loadCachedActivities();
    // Both altered records must be listed first; otherwise the removals below would have nothing
    // to act on and the test would prove nothing.
    ASSERT_EQ(manager->cachedActivityViewModels(ActivityType::compare)->size(), 1u);
    ASSERT_EQ(manager->cachedReports().size(), 1u);
    // One record is removed by position and the other with its whole type, so both ways of
    // deleting meet a path outside the history.
    manager->removeCachedDetails({0}, ActivityType::compare);
    manager->removeAllCachedDetailsForActivityType(ActivityType::report);
    manager->waitUntilIdle();

    EXPECT_EQ(readFile(victim / "keep.mov"), "only copy");
    EXPECT_TRUE(fs::is_directory(victimRun / "Day 1"));
    // One refusal for each of the two altered records.
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Refused to delete"), 2u);
    // The records leave the lists all the same.
    EXPECT_EQ(manager->cachedActivityViewModels(ActivityType::compare)->size(), 0u);
    EXPECT_EQ(manager->cachedReports().size(), 0u);
}

TEST_F(HistoryCache, FailedWritesAreLoggedAndLeaveNoActivityLocation) {
    auto manager = makeManager();
    // A plain file where the type folder should be: nothing can be created.
    fs::create_directories(historyRoot());
    // Creating an entry folder beneath Search must now fail, as a plain file cannot have children.
    writeFile(historyRoot() / "Search", "not a folder");
    fnd::log::Capture capture;
    // Although nothing is written for this activity, it still goes on to the statistics and is one
    // of the two hand-offs counted at the end.
    manager->cacheCompletedActivity(makeFake(ActivityType::search, "unregistered", RunStatus::completed));
    manager->waitUntilIdle();
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Could not establish write folder for activity type: 2 at Search"), 1u);

    // An activity no coder knows is listed without a saved form.
    manager->cacheCompletedActivity(makeFake(ActivityType::checksum, "unregistered", RunStatus::canceled));
    manager->waitUntilIdle();
    auto models = *manager->cachedActivityViewModels(ActivityType::checksum);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_FALSE(models.front().cachedActivityURL);
    EXPECT_EQ(models.front().statusDescription, "Canceled");
    // With no saved activity to read, decoding gives null instead of failing.
    EXPECT_FALSE(manager->decodeCachedActivity(models.front().cachedActivityURL, models.front().encodedModelURL));
    // Canceled runs still reach the statistics and the alerts.
    EXPECT_EQ(handedOff_.size(), 2u);
}

TEST_F(HistoryCache, HeadlessControllerFactoryIsCalledOnce) {
    int made = 0;
    CachedActivitiesManager::Options options;
    options.userDefaults = defaults_.get();
    options.desktopNotifier = notifier_;
    options.soundPlayer = player_;
    // The factory changes a local counter by reference, which is sound because the manager is
    // declared later in the same scope and is destroyed first.
    options.controllerFactory = [&](CachedActivitiesManager&) {
        ++made;
        return std::make_shared<int>(7);
    };
    CachedActivitiesManager manager(std::move(options));
    // Checked before the controller is asked for, which shows that the factory runs during
    // construction and not on first use.
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(manager.cachedActivitiesController());
    // The cast checks nothing at run time and is valid only because the factory above made an int.
    // Reading 7 shows that the manager holds that very object.
    EXPECT_EQ(*std::static_pointer_cast<int>(manager.cachedActivitiesController()), 7);
}

}  // namespace
}  // namespace sumwise::testing

namespace sumwise::testing {
namespace {

// The options are filled in by hand and name no coders, unlike the setups that use fakes, so that
// the real verification class is saved.
TEST_F(HistoryTest, VerificationsAreTitledByTheirListFile) {
    CachedActivitiesManager::Options options;
    options.userDefaults = defaults_.get();
    options.notificationCenter = &center_;
    options.desktopNotifier = notifier_;
    options.soundPlayer = player_;
    // Statistics are not part of this test, so the hand-off takes the activity and drops it.
    options.statisticsHandOff = [](std::shared_ptr<SumwiseActivity>) {};
    CachedActivitiesManager manager(std::move(options));  // the shared coders, with the real classes
    // The verification is never begun and no list file is written here; the title has to come from
    // the path. The end dates, 5.0 and 4.0 seconds, decide the order of the two entries.
    auto verification = FileVerificationActivity::create("VerifyTask-1", temp_.path() / "A001.mhl");
    verification->setEndDate(fnd::Date::fromReferenceSeconds(5.0));
    manager.cacheCompletedActivity(verification);
    auto list = FileVerificationActivity::create("VerifyTask-2", temp_.path() / "A001.xxh64");
    list->setEndDate(fnd::Date::fromReferenceSeconds(4.0));
    manager.cacheCompletedActivity(list);
    manager.waitUntilIdle();
    auto models = *manager.cachedActivityViewModels(ActivityType::verify);
    ASSERT_EQ(models.size(), 2u);
    // Newest first; each names the kind of list it verified.
    EXPECT_EQ(models[0].activityTitle, "MHL Verification of A001.mhl");
    EXPECT_EQ(models[1].activityTitle, "Checksum List Verification of A001.xxh64");
    ASSERT_TRUE(models.front().cachedActivityURL);
    // Parses the saved file directly, without the manager's decoder, to show that the first entry
    // points to the first activity's own record.
    auto saved = fnd::Json::parse(readFile(*models.front().cachedActivityURL));
    EXPECT_EQ(saved["activityId"], "VerifyTask-1");
}

}  // namespace
}  // namespace sumwise::testing

#include <condition_variable>
#include <mutex>
#include <set>

#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"

namespace sumwise::testing {
namespace {

// Waits for one activity's finish; a lost report fails instead of hanging.
struct FinishWaiter : SumwiseActivityDelegate {
    // Status and progress are of no interest here, but both have to be overridden along with the
    // finish call that wait() depends on.
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    // Sets the flag under the lock before waking the waiter, so a finish cannot slip in between
    // the waiter's check and its sleep.
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    // Returns true at once if the activity has already finished, and false if a minute goes by
    // without it. Testing the flag also guards against spurious wake-ups.
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return finished; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};

// A history entry says how far a comparison matched and what it compared, not
// only that it ran: a copy with a damaged clip of the same size compared by
// names and sizes is a full match that says the contents were not compared;
// compared by checksum it is a partial match.
TEST_F(HistoryTest, ComparisonEntriesSayHowFarTheyMatchedAndWhatWasCompared) {
    const fs::path card = temp_.path() / "shoot" / "CARD";
    const fs::path copy = temp_.path() / "backup" / "CARD";
    writeFile(card / "A001.mov", "the clip as shot");
    // Both texts are 16 characters long and the file names are equal, so names and sizes agree and
    // only the contents tell the clips apart.
    writeFile(copy / "A001.mov", "a damaged copy!!");
    struct Case {
        std::shared_ptr<SumwiseActivity> activity;
        const char* status;
        const char* description;
    };
    // The value 17 is name (16) plus size (1), which both agree. The second run compares by
    // checksum, and as the single clip differs it ends without a match.
    const std::vector<Case> cases{
        {FileSystemDirectoryEqualsComparisonActivity::create("ComparisonTask-1", {card}, {copy}, FileEqualityAttributes(17)),
         "Completed - Matches Found", "Compared names and sizes; contents not compared"},
        {FileSystemDirectoryEqualsComparisonActivity::create("ComparisonTask-2", {card}, {copy},
                                                              std::vector<ChecksumType>{2}),
         "Completed - No Matches Found", "Compared contents (xxHash64 checksum)"},
    };
    auto manager = makeManager();
    for (const auto& c : cases) {
        auto delegate = std::make_shared<FinishWaiter>();
        // The delegate is attached before the run begins, so even a run that finishes at once is
        // reported. The local pointer keeps it alive until the wait is over.
        c.activity->setTaskDelegate(delegate);
        c.activity->begin();
        ASSERT_TRUE(delegate->wait());
        manager->cacheCompletedActivity(c.activity);
    }
    manager->waitUntilIdle();
    // The first manager still exists here, but waiting for it to become idle has put its entries
    // on disk, and the new manager reads them from there.
    auto restarted = makeManager();
    restarted->loadCachedActivities();
    auto entries = restarted->cachedActivityViewModels(ActivityType::compare);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), cases.size());
    // Collected as a set because the order of the two entries depends on when the runs ended,
    // which the test does not control.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& entry : *entries) seen.emplace(entry.statusDescription, entry.activityDescription);
    // Together with the size check above, finding each expected pair once means that there is no
    // entry with any other wording.
    for (const auto& c : cases) EXPECT_EQ(seen.count({c.status, c.description}), 1u) << c.description;
}

}  // namespace
}  // namespace sumwise::testing

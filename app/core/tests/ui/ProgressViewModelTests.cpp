// Row view models and the progress list without a table.

#include <gtest/gtest.h>

#include <set>

#include "FakeActivity.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "compare/FileSystemComparisonActivityViewModel.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "progress/ProgressListController.hpp"
#include "history/CachedActivityCoders.hpp"
#include "progress/ProgressViewModel.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise {
namespace {

using testing::FakeActivity;
using testing::FakeInspectorScope;
using testing::FakeMatchingActivity;
using testing::FakeReportingActivity;
namespace fnd = outside::foundation;

TEST(StatusDescription, CombinesStatusAndMatchLevel) {
    struct Case {
        std::optional<RunStatus> status;
        std::optional<MatchLevel> level;
        std::string expected;
        std::int64_t newFiles = 0;
    };
    const std::vector<Case> cases{
        // A sealed card with files its list does not name ends with its own
        // outcome and their count; a failed run stays an error.
        {RunStatus::completed, std::nullopt, "Completed - New Files (3)", 3},
        {RunStatus::completed, std::nullopt, "Completed - New Files (1)", 1},
        {RunStatus::errored, std::nullopt, "Error", 2},
        {RunStatus::canceled, std::nullopt, "Canceled", 2},
        {RunStatus::running, std::nullopt, "Active", 2},
        {RunStatus::indeterminate, std::nullopt, "Indeterminate"},
        {RunStatus::yetToBegin, std::nullopt, "Waiting"},
        {RunStatus::running, std::nullopt, "Active"},
        {RunStatus::paused, std::nullopt, "Paused"},
        {RunStatus::canceled, std::nullopt, "Canceled"},
        {RunStatus::completed, std::nullopt, "Completed"},
        {RunStatus::errored, std::nullopt, "Error"},
        {RunStatus::completed, MatchLevel::full, "Completed - Matches Found"},
        {RunStatus::completed, MatchLevel::partial, "Completed - Partial Match"},
        {RunStatus::errored, MatchLevel::unmatched, "Error - No Matches Found"},
        {std::nullopt, MatchLevel::partial, "Partial Match"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(statusDescription(c.status, c.level, c.newFiles), c.expected) << c.expected;
}

TEST(ProgressViewModelFactory, MonikersInfoAndMatchLevels) {
    FakeInspectorScope scope;
    auto verify = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify);
    verify->verifyFile = "/cards/A001/A001.mhl";
    auto search = std::make_shared<FakeMatchingActivity>("SearchTask-1", ActivityType::search, MatchLevel::partial,
                                                         RunStatus::running);
    auto finishedSearch = std::make_shared<FakeMatchingActivity>("SearchTask-2", ActivityType::search,
                                                                 MatchLevel::partial, RunStatus::completed);
    auto other = std::make_shared<FakeActivity>("ChecksumTask-1", ActivityType::checksum);

    auto v = makeProgressViewModel(verify);
    auto* vm = dynamic_cast<ActivityProgressViewModel*>(v.get());
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->moniker(), "MHL Verification");
    EXPECT_EQ(v->activityInfo(), std::optional<std::string>("A001.mhl"));
    EXPECT_EQ(vm->statusDescription(), "Waiting");

    auto s = makeProgressViewModel(search);
    ASSERT_NE(dynamic_cast<FileSearchProgressViewModel*>(s.get()), nullptr);
    EXPECT_EQ(s->activityMatchLevel(), std::nullopt) << "a running search has no level yet";
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(s.get())->statusDescription(), "Active");
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(makeProgressViewModel(finishedSearch).get())->statusDescription(),
              "Completed - Partial Match");

    // A checksum-typed activity that is no checksum run gets the plain row.
    auto o = makeProgressViewModel(other);
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(o.get())->moniker(), "Checksum Generation");
    EXPECT_FALSE(o->canGenerateReports());
    EXPECT_TRUE(makeProgressViewModel(std::make_shared<FakeReportingActivity>("X-1", ActivityType::verify))->canGenerateReports());
}

TEST(ProgressViewModelFactory, ChecksumItemCountText) {
    struct Case {
        std::size_t files, folders;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{0, 0, ""}, {0, 1, "1 folder "}, {1, 2, "2 folders 1 file "}, {5, 0, "5 files "},
                                           {1, 1, "1 folder 1 file "}}) {
        EXPECT_EQ(checksumItemCountText(c.files, c.folders), c.text);
    }
}

TEST(ReportProgressViewModel, SlotsFollowTheFixedOrderAndTurnWhiteWhenWritten) {
    FakeInspectorScope scope;
    auto a = std::make_shared<FakeActivity>("Report-1", ActivityType::report, RunStatus::running);
    a->reportTypes = {RPTReportType::PDF, RPTReportType::CSV, RPTReportType::PDF, RPTReportType::checksumList};
    a->writtenReports = {{RPTReportType::CSV, "/out/r.csv"}};
    auto model = std::dynamic_pointer_cast<ReportProgressViewModel>(makeProgressViewModel(a));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->moniker(), "Day 3 Offload");
    ASSERT_EQ(model->typesBeingGenerated(), (std::vector<RPTReportType>{RPTReportType::CSV, RPTReportType::PDF}));
    const auto& s = model->reportSlots();
    EXPECT_EQ(s[0].image, std::optional<std::string>("csv report icon gray-1"));
    EXPECT_EQ(s[1].image, std::optional<std::string>("PDF report icon gray-1"));
    EXPECT_TRUE(s[0].visible && s[1].visible);
    EXPECT_FALSE(s[2].visible || s[3].visible);
    EXPECT_FALSE(s[0].enabled || s[1].enabled);
    model->markReportsAvailable();
    EXPECT_EQ(model->reportSlots()[0].image, std::optional<std::string>("csv report icon white-1"));
    EXPECT_TRUE(model->reportSlots()[1].enabled);
    EXPECT_FALSE(model->reportSlots()[2].enabled);
    EXPECT_EQ(model->reportFile(0), std::optional<std::filesystem::path>("/out/r.csv"));
    EXPECT_EQ(model->reportFile(1), std::nullopt) << "PDF not written";
    EXPECT_EQ(model->reportFile(7), std::nullopt);

    auto done = std::make_shared<FakeActivity>("Report-2", ActivityType::report, RunStatus::completed);
    done->reportTypes = {RPTReportType::TXT};
    auto reopened = std::dynamic_pointer_cast<ReportProgressViewModel>(makeProgressViewModel(done));
    EXPECT_TRUE(reopened->reportSlots()[0].enabled) << "a finished run reopened gets pressable slots";
}

TEST(FileSearchProgressViewModel, SpinnerAndResultsFollowTheStatus) {
    FakeInspectorScope scope;
    auto a = std::make_shared<FakeActivity>("SearchTask-1", ActivityType::search);
    auto model = std::dynamic_pointer_cast<FileSearchProgressViewModel>(makeProgressViewModel(a));
    ASSERT_NE(model, nullptr);
    ProgressViewModel& row = *model;
    row.setActivityStatus(RunStatus::running);
    EXPECT_TRUE(model->showProgressIndicator());
    EXPECT_FALSE(model->showResultsDescription());
    row.setActivityStatus(RunStatus::completed);
    EXPECT_FALSE(model->showProgressIndicator());
    EXPECT_TRUE(model->showResultsDescription());
    EXPECT_EQ(model->statusDescription(), "Completed");
    row.setActivityStatus(RunStatus::paused);
    EXPECT_FALSE(model->showResultsDescription());
}

TEST(ProgressBar, ColourForEveryStatusAndLevel) {
    struct Case {
        RunStatus status;
        std::optional<MatchLevel> level;
        ProgressBarColor colour;
        bool search = false;
        std::int64_t newFiles = 0;
    };
    const std::vector<Case> cases{
        // New files of a sealed card: neither a whole card's green nor a failure's red.
        {RunStatus::completed, std::nullopt, ProgressBarColor::purple, false, 2},
        {RunStatus::errored, std::nullopt, ProgressBarColor::red, false, 2},
        {RunStatus::canceled, std::nullopt, ProgressBarColor::orange, false, 2},
        // A search that found nothing is no error; a comparison that matched nothing is red.
        {RunStatus::completed, MatchLevel::unmatched, ProgressBarColor::green, true},
        {RunStatus::completed, MatchLevel::full, ProgressBarColor::green, true},
        {RunStatus::errored, std::nullopt, ProgressBarColor::red, true},
        {RunStatus::indeterminate, std::nullopt, ProgressBarColor::offload},
        {RunStatus::running, std::nullopt, ProgressBarColor::offload},
        {RunStatus::yetToBegin, std::nullopt, ProgressBarColor::clear},
        {RunStatus::paused, std::nullopt, ProgressBarColor::clear},
        {RunStatus::canceled, std::nullopt, ProgressBarColor::orange},
        {RunStatus::canceled, MatchLevel::full, ProgressBarColor::orange},
        {RunStatus::completed, std::nullopt, ProgressBarColor::green},
        {RunStatus::errored, std::nullopt, ProgressBarColor::red},
        {RunStatus::completed, MatchLevel::partial, ProgressBarColor::yellow},
        {RunStatus::completed, MatchLevel::unmatched, ProgressBarColor::red},
        {RunStatus::errored, MatchLevel::full, ProgressBarColor::green},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressBarColor(c.status, c.level, c.search, c.newFiles), c.colour) << static_cast<int>(c.status);
    }
}

TEST(ProgressBar, GeometryOfFirstAndLaterRows) {
    const auto first = progressBarGeometry(200, 56, 0.5F, false);
    EXPECT_DOUBLE_EQ(first.x0, -5);
    EXPECT_DOUBLE_EQ(first.x1, 205);
    EXPECT_DOUBLE_EQ(first.drawnEndX, -5 + 105);
    EXPECT_DOUBLE_EQ(first.barTop, 0);
    EXPECT_DOUBLE_EQ(first.barBottom, 56);
    EXPECT_FALSE(first.hasBorder);
    const auto later = progressBarGeometry(200, 56, 1.0F, true);
    EXPECT_TRUE(later.hasBorder);
    EXPECT_DOUBLE_EQ(later.borderTop, 0);
    EXPECT_DOUBLE_EQ(later.borderBottom, 3);
    EXPECT_DOUBLE_EQ(later.barTop, 1.5);
    EXPECT_DOUBLE_EQ(later.drawnEndX, 205);
    for (float bad : {-1.0F, 7.0F, std::numeric_limits<float>::quiet_NaN()}) {
        const auto g = progressBarGeometry(100, 40, bad, true);
        EXPECT_GE(g.drawnEndX, g.x0);
        EXPECT_LE(g.drawnEndX, g.x1);
    }
}

// The progress list with a scripted selection and a recording delegate.
class ProgressListTest : public ::testing::Test, public ProgressListView {
protected:
    struct Delegate : ProgressViewControllerDelegate {
        std::vector<std::string> calls;
        std::vector<std::vector<std::string>> lists;
        void cancelActivities(const std::vector<std::string>& ids) override { record("cancel", ids); }
        void showActivity(const std::string& id) override { record("show", {id}); }
        void forgetActivities(const std::vector<std::string>& ids) override { record("forget", ids); }
        void createReports(const std::vector<std::string>& ids) override { record("reports", ids); }
        void record(const std::string& name, const std::vector<std::string>& ids) {
            calls.push_back(name);
            lists.push_back(ids);
        }
    };

    void SetUp() override {
        fnd::MainQueue::shared().adoptCurrentThread();
        list = ProgressListController::create(fnd::MainQueue::shared(), center);
        list->setView(this);
        delegate = std::make_shared<Delegate>();
        list->setDelegate(delegate);
    }
    void TearDown() override { list->setView(nullptr); }

    void reloadData() override { ++reloads; }
    void redrawRow(std::size_t row) override { redrawn.insert(row); }
    std::set<std::size_t> selectedRows() const override { return selection; }

    std::shared_ptr<FakeActivity> add(const std::string& id, ActivityType type, RunStatus status) {
        auto a = std::make_shared<FakeReportingActivity>(id, type, status);
        list->addActivity(a);
        activities.push_back(a);
        fnd::MainQueue::shared().drain();
        return a;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& m : list->viewModels()) out.push_back(m->activityId());
        return out;
    }

    FakeInspectorScope scope;
    fnd::NotificationCenter center;
    std::shared_ptr<ProgressListController> list;
    std::shared_ptr<Delegate> delegate;
    std::vector<std::shared_ptr<FakeActivity>> activities;
    std::set<std::size_t> selection;
    std::set<std::size_t> redrawn;
    int reloads = 0;
};

TEST_F(ProgressListTest, NotificationsMoveTheRowOfTheirActivityOnly) {
    auto a = add("A", ActivityType::verify, RunStatus::yetToBegin);
    auto b = add("B", ActivityType::search, RunStatus::yetToBegin);
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(reloads, 2);
    b->setProgress(0.25F);
    b->setStatus(RunStatus::running);
    center.post(activityProgressDidUpdateNotification, b.get());
    center.post(activityStatusDidUpdateNotification, b.get());
    center.post(activityStatusDidUpdateNotification, nullptr);  // no row for this
    fnd::MainQueue::shared().drain();
    EXPECT_FLOAT_EQ(list->viewModels()[1]->percentComplete(), 0.25F);
    EXPECT_EQ(list->viewModels()[1]->activityStatus(), RunStatus::running);
    EXPECT_EQ(list->viewModels()[0]->activityStatus(), RunStatus::yetToBegin);
    EXPECT_TRUE(redrawn.count(1));
    EXPECT_FALSE(list->flags().completedTasksExist);
    a->setStatus(RunStatus::completed);
    center.post(activityStatusDidUpdateNotification, a.get());
    fnd::MainQueue::shared().drain();
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(list->viewModels()[0].get())->statusDescription(), "Completed");
    EXPECT_TRUE(list->flags().completedTasksExist);
    // Updates for ids without a row change nothing.
    list->updateProgress("nobody", 1.0F);
    fnd::MainQueue::shared().drain();
    EXPECT_FLOAT_EQ(list->viewModels()[0]->percentComplete(), 0.0F);
}

TEST_F(ProgressListTest, MatchLevelIsSetBeforeTheStatusText) {
    auto a = std::make_shared<FakeMatchingActivity>("S", ActivityType::search, MatchLevel::unmatched);
    list->addActivity(a);
    fnd::MainQueue::shared().drain();
    a->setStatus(RunStatus::completed);
    center.post(activityStatusDidUpdateNotification, a.get());
    fnd::MainQueue::shared().drain();
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(list->viewModels()[0].get())->statusDescription(),
              "Completed - No Matches Found");
}

TEST_F(ProgressListTest, ClearAllCompletedHandsIdsFromTheLastRowUp) {
    add("r0", ActivityType::verify, RunStatus::running);
    add("r1", ActivityType::verify, RunStatus::completed);
    add("r2", ActivityType::verify, RunStatus::paused);
    add("r3", ActivityType::verify, RunStatus::errored);
    add("r4", ActivityType::verify, RunStatus::canceled);
    list->clearAllCompletedTasks();
    ASSERT_EQ(delegate->calls, std::vector<std::string>{"forget"});
    EXPECT_EQ(delegate->lists[0], (std::vector<std::string>{"r4", "r3", "r1"}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"r0", "r2"}));
    // Nothing finished: still tells the delegate, with no ids.
    list->clearAllCompletedTasks();
    EXPECT_EQ(delegate->lists.back(), std::vector<std::string>{});
}

TEST_F(ProgressListTest, CommandsOnSelectedRows) {
    add("r0", ActivityType::verify, RunStatus::running);
    add("r1", ActivityType::verify, RunStatus::completed);
    add("r2", ActivityType::verify, RunStatus::yetToBegin);
    add("r3", ActivityType::verify, RunStatus::errored);
    selection = {0, 1};
    list->menuWillOpen();
    ProgressListController::Flags expected;
    expected.completedTasksExist = expected.completedTasksSelected = true;
    expected.unfinishedTasksExist = expected.unfinishedTasksSelected = true;
    expected.reportableTasksExist = expected.reportableTasksSelected = true;
    EXPECT_EQ(list->flags(), expected);

    list->createReportsForAllSelectedTasks();
    list->createReportsForAllTasks();
    list->cancelAllActiveTasks();
    list->cancelSelectedTasks();
    list->progressTableWasDoubleClicked(2);
    list->progressTableWasDoubleClicked(std::nullopt);
    list->progressTableWasDoubleClicked(99);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"reports", "reports", "cancel", "cancel", "show"}));
    EXPECT_EQ(delegate->lists[0], std::vector<std::string>{"r1"});
    EXPECT_EQ(delegate->lists[1], (std::vector<std::string>{"r1", "r3"}));
    EXPECT_EQ(delegate->lists[2], (std::vector<std::string>{"r0", "r2"}));
    EXPECT_EQ(delegate->lists[3], std::vector<std::string>{"r0"});
    EXPECT_EQ(delegate->lists[4], std::vector<std::string>{"r2"});

    // Clearing the selection removes only finished selected rows.
    list->clearSelectedTasks();
    EXPECT_EQ(ids(), (std::vector<std::string>{"r0", "r2", "r3"}));
    EXPECT_EQ(delegate->lists.back(), std::vector<std::string>{"r1"});
}

TEST_F(ProgressListTest, NothingToReportOrCancelStillBehaves) {
    add("done", ActivityType::verify, RunStatus::completed);
    list->cancelAllActiveTasks();
    ASSERT_EQ(delegate->calls, std::vector<std::string>{"cancel"});
    EXPECT_TRUE(delegate->lists.back().empty()) << "asked with no ids";
    list->clearAllCompletedTasks();
    delegate->calls.clear();
    list->addActivity(std::make_shared<FakeActivity>("plain", ActivityType::verify, RunStatus::completed));
    fnd::MainQueue::shared().drain();
    list->createReportsForAllTasks();
    list->createReportsForAllSelectedTasks();
    EXPECT_TRUE(delegate->calls.empty()) << "no finished row can write a report";
}

TEST_F(ProgressListTest, ReportRowTurnsPressableWhenCompleted) {
    auto a = std::make_shared<FakeActivity>("Report-1", ActivityType::report, RunStatus::running);
    a->reportTypes = {RPTReportType::MHL};
    list->addActivity(a);
    fnd::MainQueue::shared().drain();
    auto* report = dynamic_cast<ReportProgressViewModel*>(list->viewModels()[0].get());
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->reportSlots()[0].enabled);
    a->setStatus(RunStatus::errored);
    center.post(activityStatusDidUpdateNotification, a.get());
    fnd::MainQueue::shared().drain();
    EXPECT_FALSE(report->reportSlots()[0].enabled) << "an errored run keeps gray slots";
    list->updateStatus("Report-1", RunStatus::completed, std::nullopt);
    fnd::MainQueue::shared().drain();
    EXPECT_TRUE(report->reportSlots()[0].enabled);
    EXPECT_EQ(report->reportSlots()[0].image, std::optional<std::string>("mhl report icon white-1"));
}

}  // namespace
}  // namespace sumwise

namespace sumwise {
namespace {

TEST(SumwiseActivityInspector, RowsOfTheRealActivityClasses) {
    const ActivityInspector inspector = ActivityInspector::forSumwiseActivities();
    auto verify = FileVerificationActivity::create("VerifyTask-1", "/cards/A001/A001.mhl");
    auto verifyRow = makeProgressViewModel(verify, inspector);
    EXPECT_EQ(dynamic_cast<ActivityProgressViewModel*>(verifyRow.get())->moniker(), "MHL Verification");
    EXPECT_EQ(verifyRow->activityInfo(), std::optional<std::string>("A001.mhl"));
    EXPECT_TRUE(verifyRow->canGenerateReports());

    auto report = ReportGenerationActivity::create("Report-1", "Day 3", {"/cards/A001"}, "/out", "/work");
    report->reportTypesRequested = {RPTReportType::PDF, RPTReportType::MHL};
    EXPECT_TRUE(inspector.reportGeneration(*report));
    EXPECT_FALSE(inspector.verification(*report));
    EXPECT_EQ(inspector.reportName(*report), std::optional<std::string>("Day 3"));
    EXPECT_TRUE(inspector.generatedReportLookup(*report).empty());

    auto checksum = ChecksumActivity::create("ChecksumTask-1", {}, {outside::QuillonSecurity::kChecksumTypeMD5});
    EXPECT_TRUE(inspector.checksum(*checksum));
    EXPECT_EQ(makeProgressViewModel(checksum, inspector)->activityInfo(), std::optional<std::string>(""));
}

// A progress row of each comparison class, by checksum and by attributes: its
// description says what was compared (a match by names and sizes never reads
// like a match of contents), the history entry says the same, and the row
// starts with a spinner only for the kind that has no steps to count.
TEST(SumwiseActivityInspector, ComparisonRowsOfEveryClassSayWhatWasCompared) {
    const ActivityInspector inspector = ActivityInspector::forSumwiseActivities();
    const std::vector<ChecksumType> md5{outside::QuillonSecurity::kChecksumTypeMD5};
    const FileEqualityAttributes nameAndSize(17);
    const std::vector<std::filesystem::path> three{"/a/1.mov", "/a/2.mov", "/a/3.mov"};
    const std::string byChecksum = "contents (MD5 checksum)";
    const std::string byAttributes = "names and sizes; contents not compared";
    auto multi = [&](const char* id, bool checksums) {
        auto a = FileSystemMultiFileComparisonActivity::create(id, three, {});
        if (checksums) a->checksumAlgorithms = md5;
        else a->comparisonAttributes = nameAndSize;
        return std::shared_ptr<SumwiseActivity>(a);
    };
    struct Case {
        std::shared_ptr<SumwiseActivity> activity;
        std::string info;
        bool spinner;
    };
    const std::vector<Case> cases{
        {FileSystemFileLocationComparisonActivity::make("ComparisonTask-1", three, {"/b"}, md5),
         "Find 3 files in 1 folder \u2014 " + byChecksum, false},
        {FileSystemFileLocationComparisonActivity::make("ComparisonTask-2", {"/a/1.mov"}, {"/b", "/c"}, nameAndSize),
         "Find 1 file in 2 folders \u2014 " + byAttributes, false},
        {FileSystemDirectoryContainsDirectoryActivity::make("ComparisonTask-3", {"/a"}, {"/b", "/c"}, md5),
         "Locate 1 folder in 2 folders \u2014 " + byChecksum, true},
        {FileSystemDirectoryContainsDirectoryActivity::make("ComparisonTask-3b", {"/a"}, {"/b"}, nameAndSize),
         "Locate 1 folder in 1 folder \u2014 " + byAttributes, true},
        {FileSystemDirectoryEqualsComparisonActivity::create("ComparisonTask-4", {"/a", "/d"}, {"/b"}, md5),
         "Compare 2 folders to 1 folder \u2014 " + byChecksum, false},
        {FileSystemDirectoryEqualsComparisonActivity::create("ComparisonTask-4b", {"/a"}, {"/b"}, nameAndSize),
         "Compare 1 folder to 1 folder \u2014 " + byAttributes, false},
        {FileSystemSingleFileComparisonActivity::create("ComparisonTask-5", "/a/1.mov", "/b/1.mov", md5),
         "Compared " + byChecksum, false},
        {FileSystemSingleFileComparisonActivity::create("ComparisonTask-5b", "/a/1.mov", "/b/1.mov", nameAndSize),
         "Compared " + byAttributes, false},
        {multi("ComparisonTask-6", true), "Compared " + byChecksum, false},
        {multi("ComparisonTask-6b", false), "Compared " + byAttributes, false},
        // Given nothing to compare, the row says so once ("Compared nothing
        // compared" said it twice).
        {FileSystemMultiFileComparisonActivity::create("ComparisonTask-6c", three, {}), "Nothing compared", false},
        {FileSystemDirectoryCommonFilesActivity::create("ComparisonTask-7", {"/a"}, {"/b"}, md5),
         "Compared " + byChecksum, false},
        {FileSystemDirectoryCommonFilesActivity::create("ComparisonTask-7b", {"/a"}, {"/b"}, nameAndSize),
         "Compared " + byAttributes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activity->uniqueActivityId());
        ASSERT_TRUE(inspector.comparison(*c.activity));
        auto model = makeProgressViewModel(c.activity, inspector);
        auto* row = dynamic_cast<ComparisonProgressViewModel*>(model.get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->moniker(), "Comparison");
        EXPECT_EQ(row->comparisonDescription(), c.info);
        EXPECT_EQ(model->activityInfo(), std::optional<std::string>(c.info));
        EXPECT_EQ(row->showProgressIndicator(), c.spinner);
        // The history entry names the same basis.
        std::string described = "Nothing compared";
        for (const auto& known : {byChecksum, byAttributes}) {
            if (c.info.size() >= known.size() && c.info.compare(c.info.size() - known.size(), known.size(), known) == 0)
                described = "Compared " + known;
        }
        EXPECT_EQ(CachedActivityCoders::shared().description(*c.activity), described);
    }
    // The view model's own counts for the two-list kinds.
    EXPECT_EQ(FileSystemComparisonActivityViewModel(cases[8].activity).sourceDescription, "3 files");
    EXPECT_EQ(FileSystemComparisonActivityViewModel(cases[8].activity).compareDescription, "0 file");
}

}  // namespace
}  // namespace sumwise

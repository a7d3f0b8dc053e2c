// The report run: which walk runs for which request, the MHL files and
// checksum lists it writes (checked by xmllint and the coreutils), the PDF's
// text, cancel, and the saved form.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "../verify/VerifyTestSupport.hpp"
#include "ReportTestSupport.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "settings/SumwisePreferences.hpp"

// fontconfig keeps its configuration for the life of the process (pango loads
// it for the PDF); that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
const fs::path kMHLSchema = testing::mhlSchema();
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

class RecordingDelegate : public SumwiseActivityDelegate {
public:
    std::function<void(const std::shared_ptr<SumwiseActivity>&)> onProgress;

    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex);
        statuses.push_back(activity->status());
    }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex);
        ++finishes;
        statusAtFinish = activity->status();
        finished.notify_all();
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        if (onProgress) onProgress(activity);
        std::lock_guard lock(mutex);
        progresses.push_back(activity->progress());
    }
    bool waitForFinish() {
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, std::chrono::minutes(2), [&] { return finishes > 0; });
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<RunStatus> statuses;
    std::vector<float> progresses;
    int finishes = 0;
    RunStatus statusAtFinish = RunStatus::indeterminate;
};

class ReportRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        card = temp / "A001";
        writeFile(card / "Clip" / "C001.mov", "clip one");
        writeFile(card / "Clip" / "C002.mov", std::string(70000, 'q'));
        writeFile(card / "notes.txt", "notes");
        loose = temp / "loose.wav";
        writeFile(loose, "loose file");
        out = temp / "out";
        work = temp / "work";
        fs::create_directories(out);
        fs::create_directories(work);
        defaults = std::make_unique<fnd::UserDefaults>(temp / "settings.json", "com.quillonworks.Sumwise.tests");
    }

    ReportGenerationActivityPtr run(std::vector<RPTReportType> types, const std::shared_ptr<RecordingDelegate>& delegate) {
        auto activity = ReportGenerationActivity::create("Report-1", "Shoot Day", {card, loose}, out, work);
        activity->reportTypesRequested = std::move(types);
        activity->setUserDefaults(defaults.get());
        activity->setTaskDelegate(delegate);
        activity->begin();
        EXPECT_TRUE(delegate->waitForFinish());
        return activity;
    }

    std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == extension) found.push_back(e.path());
        }
        return found;
    }

    TempFolder temp;
    fs::path card, loose, out, work;
    std::unique_ptr<fnd::UserDefaults> defaults;
};

TEST_F(ReportRunFixture, RequestsDecideTheFilesAndTheirChecksums) {
    struct Case {
        bool mhl, list, include;
        std::int64_t algorithm;
        const char* mhlElement;   // expected in the MHL, "" for none
        const char* listExtension;
    };
    const Case cases[] = {
        {true, false, false, 2, "", ""},
        {true, false, true, 2, "<xxhash64be>", ""},
        {true, true, true, 1, "<md5>", ".md5"},
        {false, true, true, 0, "", ".xxh64"},   // 0 means xxHash64
        {false, true, true, -1, "", ".xxh64"},
        {false, false, true, 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mhl " << c.mhl << " list " << c.list << " include " << c.include
                                          << " algorithm " << c.algorithm);
        for (const auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(card)) {
            if (e.is_regular_file() && e.path().filename() != "notes.txt") fs::remove(e.path());
        }
        defaults->setObject(fnd::DefaultsValue(c.algorithm), SumwisePreferences::kReportChecksumAlgorithm);
        defaults->setBool(c.include, SumwisePreferences::kReportIncludeChecksumInReport);
        std::vector<RPTReportType> types;
        if (c.mhl) types.push_back(RPTReportType::MHL);
        if (c.list) types.push_back(RPTReportType::checksumList);
        types.push_back(RPTReportType::PDF);
        types.push_back(RPTReportType::TXT);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto activity = run(types, delegate);

        EXPECT_EQ(delegate->finishes, 1);
        EXPECT_EQ(delegate->statusAtFinish, RunStatus::completed);  // never finished while still running
        EXPECT_EQ(activity->progress(), 1.0f);
        EXPECT_TRUE(std::is_sorted(delegate->progresses.begin(), delegate->progresses.end()));
        ASSERT_TRUE(activity->totalFiles());
        EXPECT_EQ(*activity->totalFiles(), 4u);
        const auto lookup = activity->generatedReportLookup();

        const auto mhls = filesIn(card, ".mhl");
        EXPECT_EQ(mhls.size(), c.mhl ? 1u : 0u);
        EXPECT_EQ(lookup.count(32), c.mhl ? 1u : 0u);
        if (c.mhl && !mhls.empty()) {
            EXPECT_EQ(lookup.at(32), mhls.front());
            const auto lint = testsupport::runTool({"xmllint", "--noout", "--schema", kMHLSchema.string(),
                                                    mhls.front().string()});
            EXPECT_EQ(lint.exitStatus, 0) << lint.describe();
            const std::string text = readFile(mhls.front());
            EXPECT_NE(text.find("C002.mov"), std::string::npos);
            if (*c.mhlElement) {
                EXPECT_NE(text.find(c.mhlElement), std::string::npos) << text;
            } else {
                EXPECT_EQ(text.find("<xxhash64be>"), std::string::npos);
                EXPECT_EQ(text.find("<md5>"), std::string::npos);
            }
        }
        if (*c.listExtension) {
            const auto lists = filesIn(card, c.listExtension);
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_EQ(lookup.at(16), lists.front());
            const std::string tool = std::string(c.listExtension) == ".md5" ? "md5sum" : "xxhsum";
            testsupport::ToolOptions inCard;
            inCard.workingDirectory = card;
            const auto check = testsupport::runTool({tool, "-c", lists.front().filename().string()}, inCard);
            EXPECT_EQ(check.exitStatus, 0) << check.describe();
        } else {
            EXPECT_EQ(lookup.count(16), 0u);
        }
        // The dropped file gets no list of its own but is in the reports.
        ASSERT_EQ(lookup.count(1), 1u);
        EXPECT_EQ(lookup.at(1).parent_path(), out);
        EXPECT_EQ(lookup.at(1).stem(), lookup.at(2).stem());
        const std::string pdfText = testsupport::runTool({"pdftotext", lookup.at(1).string(), "-"}).standardOutput;
        EXPECT_NE(pdfText.find("loose.wav"), std::string::npos) << pdfText;
        EXPECT_NE(pdfText.find("C001.mov"), std::string::npos);
        EXPECT_NE(readFile(lookup.at(2)).find("notes.txt"), std::string::npos);
        // The inspection keeps its own folder inside the work folder.
        const auto location = activity->sourceInspector()->reportLocation();
        ASSERT_TRUE(location);
        EXPECT_EQ(location->parent_path(), work);
    }
}

// Only MHL or lists asked for: the report manager renders nothing.
TEST_F(ReportRunFixture, OnlyListsRenderNoReports) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto activity = run({RPTReportType::MHL}, delegate);
    const auto lookup = activity->generatedReportLookup();
    EXPECT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup.count(32), 1u);
    EXPECT_TRUE(filesIn(out, ".pdf").empty());
}

// Two dropped folders: each gets its own MHL; the lookup names one of them and
// the run keeps track of both.
TEST_F(ReportRunFixture, EveryDroppedFolderGetsItsOwnMHL) {
    const fs::path second = temp / "A002";
    writeFile(second / "C101.mov", "second card");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto activity = ReportGenerationActivity::create("Report-4", "Two Cards", {card, second}, out, work);
    activity->reportTypesRequested = {RPTReportType::MHL};
    activity->setUserDefaults(defaults.get());
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    const auto first = filesIn(card, ".mhl");
    const auto other = filesIn(second, ".mhl");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    const auto lookup = activity->generatedReportLookup();
    ASSERT_EQ(lookup.count(32), 1u);
    EXPECT_TRUE(lookup.at(32) == first.front() || lookup.at(32) == other.front());
    const auto created = activity->createdFiles();
    EXPECT_EQ(std::count(created.begin(), created.end(), first.front()), 1);
    EXPECT_EQ(std::count(created.begin(), created.end(), other.front()), 1);
    EXPECT_EQ(readFile(other.front()).find("C001.mov"), std::string::npos);
}

// A cancel during the walk: the run stops, removes exactly the files it made
// and nothing else, and ends canceled with one finish.
TEST_F(ReportRunFixture, CancelDuringTheWalkRemovesOnlyWhatTheRunMade) {
    writeFile(out / "Shoot Day.pdf", "an older report");
    writeFile(card / "mine.mhl", "the user's own list");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto activity = ReportGenerationActivity::create("Report-2", "Shoot Day", {card, loose}, out, work);
    activity->reportTypesRequested = {RPTReportType::MHL, RPTReportType::checksumList, RPTReportType::PDF};
    activity->setUserDefaults(defaults.get());
    defaults->setBool(true, SumwisePreferences::kReportIncludeChecksumInReport);
    std::atomic<bool> asked{false};
    std::weak_ptr<ReportGenerationActivity> weak = activity;
    delegate->onProgress = [&](const std::shared_ptr<SumwiseActivity>& a) {
        if (a->progress() > 0 && !asked.exchange(true)) a->cancel([] {});
    };
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    EXPECT_EQ(delegate->finishes, 1);
    EXPECT_EQ(delegate->statusAtFinish, RunStatus::canceled);
    for (const auto& file : activity->createdFiles()) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(filesIn(out, ".pdf").size() == 1u);
    EXPECT_EQ(readFile(out / "Shoot Day.pdf"), "an older report");
    EXPECT_EQ(readFile(card / "mine.mhl"), "the user's own list");
    EXPECT_EQ(filesIn(card, ".mhl").size(), 1u);
    EXPECT_FALSE(activity->totalFiles());

    // A second request is answered at once; the status stays.
    bool called = false;
    activity->cancel([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST_F(ReportRunFixture, CancelBeforeBeginNeverRuns) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto activity = ReportGenerationActivity::create("Report-3", "Shoot Day", {card}, out, work);
    activity->reportTypesRequested = {RPTReportType::MHL, RPTReportType::PDF};
    activity->setTaskDelegate(delegate);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    activity->cancel([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return done; }));
    }
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    activity->begin();
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_TRUE(filesIn(card, ".mhl").empty());
    EXPECT_EQ(delegate->finishes, 0);
}

TEST_F(ReportRunFixture, SavedFormRoundTrips) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto activity = run({RPTReportType::MHL, RPTReportType::PDF}, delegate);
    activity->setEndDate(Date::now());
    const fnd::Json saved = activity->toJson();
    auto back = ReportGenerationActivity::fromJson(saved);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value()->toJson(), saved);
    EXPECT_EQ(back.value()->reportItems(), activity->reportItems());
    EXPECT_EQ(back.value()->generatedReportLookup(), activity->generatedReportLookup());
    EXPECT_EQ(back.value()->status(), RunStatus::completed);
    EXPECT_EQ(back.value()->activityType(), ActivityType::report);
    EXPECT_FALSE(back.value()->sourceInspector());

    struct Case {
        const char* what;
        std::function<void(fnd::Json&)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"no beginDate", [](fnd::Json& j) { j.erase("beginDate"); }, false},
        {"null endDate", [](fnd::Json& j) { j["endDate"] = nullptr; }, false},
        {"no reportLookup", [](fnd::Json& j) { j.erase("reportLookup"); }, false},
        {"kind 3", [](fnd::Json& j) { j["reportTypes"] = {3}; }, false},
        {"lookup key text", [](fnd::Json& j) { j["reportLookup"] = {{"pdf", "file:///x.pdf"}}; }, false},
        {"no encodedStatus", [](fnd::Json& j) { j.erase("encodedStatus"); }, false},
        {"no totals", [](fnd::Json& j) { j.erase("totalFiles"); j.erase("videoFiles"); }, true},
        {"negative total", [](fnd::Json& j) { j["totalFiles"] = -1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fnd::Json changed = saved;
        c.change(changed);
        EXPECT_EQ(ReportGenerationActivity::fromJson(changed).ok(), c.decodes);
    }
    fnd::Json noTotals = saved;
    noTotals.erase("totalFiles");
    noTotals["videoFiles"] = "x";
    auto partial = ReportGenerationActivity::fromJson(noTotals);
    ASSERT_TRUE(partial.ok());
    EXPECT_FALSE(partial.value()->totalFiles());
    EXPECT_FALSE(partial.value()->totalVideoFiles());
}

}  // namespace
}  // namespace sumwise

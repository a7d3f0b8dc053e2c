// The history window's rules over a real history cache in a private folder:
// the per-type texts, newest-first rows, clears that delete exactly the chosen
// entries, the do-not-ask-again rule, import hand-over and export naming.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>

#include "activity/SumwiseActivityBase.hpp"
#include "historyview/CachedActivitiesViewModel.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::historyview {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

// A finished activity of one type that saves itself under its own key.
class HistoryRowActivity : public SumwiseActivityBase {
public:
    // The fields arrive already finished, with status, id and dates, so the history can take the
    // activity without anything being run.
    HistoryRowActivity(ActivityType type, SumwiseActivityCommonFields fields)
        : SumwiseActivityBase(type, fields, "Row Work Queue", "Row Status Queue") {}
    void begin() override {}
    void cancel(std::function<void()> completion) override {
        // There is nothing to stop, so the completion runs at once and a waiting caller is not
        // left hanging.
        if (completion) completion();
    }
    fnd::Json encode() const {
        fnd::Json json = fnd::Json::object();
        encodeCommonFields(json);
        // The type is stored beside the common fields, so one coder can bring back rows of
        // different types.
        json["historyRowType"] = static_cast<int>(activityType());
        return json;
    }
};

// The same coder serves several slots. It refuses other activities on the way in and reports the
// reader's error on the way out, which is what the import test relies on for its damaged entry.
CachedActivityCoder rowCoder() {
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<fnd::Json> {
        const auto* row = dynamic_cast<const HistoryRowActivity*>(&activity);
        // An activity of another class cannot be encoded here, and an empty result says so instead
        // of saving a partial record.
        if (!row) return std::nullopt;
        return row->encode();
    };
    coder.decode = [](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        fnd::JsonReader reader(json, "HistoryRowActivity");
        const auto type = reader.required<int>("historyRowType");
        auto fields = SumwiseActivityBase::decodeCommonFields(reader);
        // Checked after both reads, so one test covers them all. The type and the fields must not
        // be used before it has passed.
        if (!reader.ok()) return reader.error();
        return std::shared_ptr<SumwiseActivity>(std::make_shared<HistoryRowActivity>(static_cast<ActivityType>(type), fields));
    };
    return coder;
}

class HistoryViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("sumwise-historyview");
        // Both the data and the configuration folder are pointed below this root before the
        // manager is made, so the history is written here and not into the user's own.
        root_ = temp_->path();
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        defaults_ = std::make_unique<fnd::UserDefaults>(root_ / "settings.json", "historyview.tests");
        defaults_->registerDefaults(SumwisePreferences::defaultPreferences());
        // More than any test here saves, so a limit on the number of records cannot remove rows
        // behind a test's back.
        defaults_->setInteger(50, SumwisePreferences::kAllowedCachedActivitiesRecords);
        // Saving a finished activity must not show a notification or play a sound while the tests
        // run.
        defaults_->setBool(false, SumwisePreferences::kEnableDesktopNotifications);
        defaults_->setBool(false, SumwisePreferences::kPlaySoundUponActivityCompletion);
        // One coder fits these slots because it keeps the type in its JSON. Reports have no slot
        // here; their tests build the rows by hand.
        for (auto slot : {CachedActivitySlot::fileVerification, CachedActivitySlot::checksum,
                          CachedActivitySlot::criteriaSearch, CachedActivitySlot::singleFileComparison})
            coders_.registerCoder(slot, rowCoder());
        CachedActivitiesManager::Options options;
        // The options carry plain pointers to members of this fixture, which therefore have to
        // outlive the manager.
        options.notificationCenter = &center_;
        options.userDefaults = defaults_.get();
        options.mainQueue = &fnd::MainQueue::shared();
        // A hand-off that does nothing, so saving a row has no effect outside the history.
        options.statisticsHandOff = [](std::shared_ptr<SumwiseActivity>) {};
        options.coders = &coders_;
        manager_ = std::make_unique<CachedActivitiesManager>(std::move(options));
    }
    void TearDown() override {
        // The order matters: the manager goes first, then whatever it left on the main queue runs,
        // and only then is the folder deleted. Deleting it earlier could pull files away from work
        // still in progress.
        manager_.reset();
        fnd::MainQueue::shared().drain();
        temp_.reset();
    }

    // Caches a finished activity that ended at the given reference time.
    std::string cache(ActivityType type, double endSeconds, const std::string& id) {
        SumwiseActivityCommonFields fields;
        fields.status = RunStatus::completed;
        fields.progress = 1.0f;
        fields.activityId = id;
        // A run of five seconds. The tests sort and compare by the end date alone.
        fields.beginDate = fnd::Date::fromReferenceSeconds(endSeconds - 5);
        fields.endDate = fnd::Date::fromReferenceSeconds(endSeconds);
        manager_->cacheCompletedActivity(std::make_shared<HistoryRowActivity>(type, fields));
        // Saving goes on in the background, and without this wait a test could read the history
        // before the entry is there. It also means that entries are saved one after another in the
        // order of the calls.
        manager_->waitUntilIdle();
        return id;
    }

    // Reads the ids back by decoding each entry from disk, so it shows what is really stored and
    // not what a view model remembers. Entries that fail to decode are left out, and a type
    // without a list gives an empty set.
    std::set<std::string> cachedIds(ActivityType type) {
        std::set<std::string> ids;
        for (const auto& model : manager_->cachedActivityViewModels(type).value_or(std::vector<CachedActivityViewModel>{})) {
            if (auto activity = manager_->decodeCachedActivity(model.cachedActivityURL, model.encodedModelURL))
                ids.insert(activity->uniqueActivityId());
        }
        return ids;
    }

    std::unique_ptr<CachedActivitiesViewModel> load(ActivityType type) {
        auto model = std::make_unique<CachedActivitiesViewModel>(*manager_);
        model->setLoadedActivityType(type);
        // Fetching only builds the display and applying it fills the rows, so both steps are
        // needed before a row index means anything. The model refers to the manager and must be
        // gone before TearDown; a local variable in the test is enough.
        model->applyDisplay(model->fetchCachedDetails(type));
        return model;
    }

    // Optional so that TearDown can delete the folder at a chosen moment instead of waiting for
    // the fixture to be destroyed.
    std::optional<testsupport::TemporaryFolder> temp_;
    fs::path root_;
    std::unique_ptr<fnd::UserDefaults> defaults_;
    fnd::NotificationCenter center_;
    CachedActivityCoders coders_;
    std::unique_ptr<CachedActivitiesManager> manager_;
};

using testsupport::readFile;
using testsupport::writeFile;

TEST_F(HistoryViewModelTest, EmptyTypesShowTheirOwnMessageTitleAndButtonImages) {
    struct Case {
        ActivityType type;
        const char* message;
        const char* clearAll;
        const char* blue;
    };
    // With an empty history each type still has its own texts and its own highlighted button.
    const Case cases[] = {
        {ActivityType::compare, "No Saved Comparison Details", "Clear All Comparison History", "Compare blue-1"},
        {ActivityType::report, "No Saved Report Details", "Clear All Reports History", "Generate blue-1"},
        {ActivityType::search, "No Saved Search Details", "Clear All Search History", "Search blue-1"},
        {ActivityType::checksum, "No Saved Checksum Details", "Clear All Checksum History", "View blue-1"},
        {ActivityType::verify, "No Saved MHL Details", "Clear All Validation History", "Verify blue-1"},
    };
    // One model goes through all the types, so a text or image kept from the type before would
    // show up as a mismatch.
    CachedActivitiesViewModel model(*manager_);
    for (const auto& c : cases) {
        const auto display = model.fetchCachedDetails(c.type);
        EXPECT_FALSE(display.showsResults);
        EXPECT_EQ(display.noCachedDetailsMessage, c.message);
        EXPECT_EQ(display.clearAllTitle, c.clearAll);
        for (const auto& [type, image] : display.buttonImages) {
            // Exactly the button of the current type is blue and the others are gray. The size
            // check after the loop makes sure that none of the five is missing, since a loop over
            // fewer would pass unnoticed.
            if (type == c.type)
                EXPECT_EQ(image, c.blue);
            else
                EXPECT_NE(image.find("gray-1"), std::string::npos) << image;
        }
        EXPECT_EQ(display.buttonImages.size(), 5u);
    }
    EXPECT_EQ(clearAllMessage(ActivityType::verify),
              "All saved mhl generation details are about to be deleted.  Are you sure you wish to continue");
}

TEST_F(HistoryViewModelTest, RowsAreNewestFirstAndEqualDatesKeepTheCacheOrder) {
    // The end dates are saved out of order, and c and d share one date. The comparison at
    // 700000400 is newer than them all and would take the first row if types were mixed.
    cache(ActivityType::checksum, 700000100, "ChecksumTask-a");
    cache(ActivityType::checksum, 700000300, "ChecksumTask-b");
    cache(ActivityType::checksum, 700000200, "ChecksumTask-c");
    cache(ActivityType::checksum, 700000200, "ChecksumTask-d");
    cache(ActivityType::compare, 700000400, "ComparisonTask-x");
    const auto modelPtr = load(ActivityType::checksum);
    auto& model = *modelPtr;
    ASSERT_EQ(model.loadedActivityItems().size(), 4u);
    std::vector<double> dates;
    for (const auto& row : model.loadedActivityItems()) dates.push_back(rowDate(row).timeIntervalSinceReferenceDate());
    // Newest first: b at 300, then c and d at 200, then a at 100, counting from 700000000.
    EXPECT_EQ(dates, (std::vector<double>{700000300, 700000200, 700000200, 700000100}));

    // The two equal rows keep the order the cache lists them in.
    const auto cacheList = *manager_->cachedActivityViewModels(ActivityType::checksum);
    // The test does not assume in which order the cache lists two equal entries. It reads that
    // order from the manager and then expects the same one in rows 1 and 2, which holds only if
    // the sort is stable.
    std::vector<fs::path> equalInCache;
    for (const auto& m : cacheList)
        if (m.activityDate().timeIntervalSinceReferenceDate() == 700000200) equalInCache.push_back(*m.encodedModelURL);
    ASSERT_EQ(equalInCache.size(), 2u);
    // Compared by the path of the encoded model, because the dates are equal and cannot tell the
    // two entries apart.
    EXPECT_EQ(*std::get<CachedActivityViewModel>(model.loadedActivityItems()[1]).encodedModelURL, equalInCache[0]);
    EXPECT_EQ(*std::get<CachedActivityViewModel>(model.loadedActivityItems()[2]).encodedModelURL, equalInCache[1]);
}

TEST_F(HistoryViewModelTest, ClearSelectedDeletesExactlyTheChosenEntries) {
    // Sorted, the rows are newest (300), middle (200), second (150) and oldest (100). The saving
    // order is different on purpose: indexes applied to the cache's list instead of the shown rows
    // would delete the wrong entries.
    cache(ActivityType::verify, 700000100, "VerifyTask-oldest");
    cache(ActivityType::verify, 700000300, "VerifyTask-newest");
    cache(ActivityType::verify, 700000200, "VerifyTask-middle");
    cache(ActivityType::verify, 700000150, "VerifyTask-second");
    auto modelPtr = load(ActivityType::verify);
    auto& model = *modelPtr;
    int asked = 0;
    auto yes = [&](const std::string& title, const std::string& message) {
        ++asked;
        EXPECT_EQ(title, "Clear History");
        EXPECT_EQ(message, kClearSelectedMessage);
        // The first value means continue, the second is the do-not-ask-again box.
        return ClearConfirmation{true, false};
    };
    // Row 0 is the newest, row 3 the oldest; the cache lists them in another order.
    EXPECT_TRUE(model.clearHistoryForSelectedItems({0, 3}, yes));
    // The deletion also runs in the background, so the disk can be checked only after this.
    manager_->waitUntilIdle();
    // One question for the whole selection, not one for each row.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cachedIds(ActivityType::verify), (std::set<std::string>{"VerifyTask-middle", "VerifyTask-second"}));
    // Counts what is left on disk as well, because the helper that reads ids skips entries it
    // cannot decode and would miss a half-deleted one.
    const auto folder = root_ / "data" / "QuillonWorks" / "Sumwise" / "Verify";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(HistoryViewModelTest, StopDeletesNothingAndATickedBoxOnlySilencesAfterContinue) {
    cache(ActivityType::search, 700000100, "SearchTask-1");
    cache(ActivityType::search, 700000200, "SearchTask-2");
    cache(ActivityType::compare, 700000200, "ComparisonTask-1");
    auto modelPtr = load(ActivityType::search);
    auto& model = *modelPtr;
    int asked = 0;
    // The answer of someone who ticks the box and then stops.
    auto stopTicked = [&](const std::string&, const std::string&) {
        ++asked;
        return ClearConfirmation{false, true};
    };
    EXPECT_FALSE(model.clearHistoryForLoadedView(stopTicked));
    EXPECT_FALSE(model.clearHistoryForSelectedItems({0}, stopTicked));
    manager_->waitUntilIdle();
    // Both ways of clearing asked, so the box ticked in the first dialog did not silence the
    // second.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(cachedIds(ActivityType::search).size(), 2u);
    // The tick is kept only together with a continue; otherwise a later clear would delete without
    // a question the user never agreed to skip.
    EXPECT_FALSE(model.skipsConfirmation());

    auto continueTicked = [&](const std::string&, const std::string&) {
        ++asked;
        return ClearConfirmation{true, true};
    };
    EXPECT_TRUE(model.clearHistoryForSelectedItems({0}, continueTicked));
    manager_->waitUntilIdle();
    // This clear still asked, as the tick takes effect from the next one on. Row 0 was the newer
    // SearchTask-2, so SearchTask-1 remains.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(cachedIds(ActivityType::search), (std::set<std::string>{"SearchTask-1"}));
    // From now on no question: clear all goes at once, and only for its type.
    EXPECT_TRUE(model.clearHistoryForLoadedView(stopTicked));
    manager_->waitUntilIdle();
    // The callback passed in would have answered stop. A successful clear with the count still at
    // 3 shows that it was never called.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(cachedIds(ActivityType::search).empty());
    EXPECT_EQ(cachedIds(ActivityType::compare), (std::set<std::string>{"ComparisonTask-1"}));
}

TEST_F(HistoryViewModelTest, ImportHandsOverDecodedEntriesFlagsTheLastAndNamesFailures) {
    cache(ActivityType::checksum, 700000100, "ChecksumTask-1");
    cache(ActivityType::checksum, 700000200, "ChecksumTask-2");
    cache(ActivityType::checksum, 700000300, "ChecksumTask-3");
    auto modelPtr = load(ActivityType::checksum);
    auto& model = *modelPtr;
    // Damage the saved form of the middle row.
    const auto& damaged = std::get<CachedActivityViewModel>(model.loadedActivityItems()[1]);
    // Overwritten after the rows were loaded, so the model still lists the entry and only finds
    // out during the import that it cannot be read.
    writeFile(*damaged.cachedActivityURL, "{not json");
    std::vector<std::pair<std::string, bool>> handed;
    // The selection is given from the bottom up, yet the entries arrive in row order: row 0 is
    // task 3, row 1 the damaged task 2, row 2 task 1.
    const auto result = model.importSelectedItems({2, 1, 0}, [&](const std::shared_ptr<SumwiseActivity>& a, bool show) {
        handed.emplace_back(a->uniqueActivityId(), show);
    });
    // Only the last hand-over carries true, so several imports bring up the interface once. The
    // damaged entry in the middle neither stops the rest nor takes the flag.
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, bool>>{{"ChecksumTask-3", false}, {"ChecksumTask-1", true}}));
    ASSERT_EQ(result.failedTitles.size(), 1u);
    // The title comes from the row and not from the file, so it can still be named although the
    // saved form is unreadable.
    EXPECT_EQ(result.failedTitles[0], damaged.activityTitle);
    const std::string text = importFailureInformativeText(result.failedTitles);
    // The failed titles begin after an empty line below the general text.
    EXPECT_NE(text.find("\n\n" + damaged.activityTitle), std::string::npos);
}

class ReportRowTest : public HistoryViewModelTest {
protected:
    // A report folder inside a new work folder of the history, as a report run leaves it.
    fs::path entryFolder(const std::string& name) {
        // Asks the manager for the work folder, so the entry lies inside the history, which export
        // requires. Each call asks for a new one, and the result is dereferenced without a check,
        // so a failure here ends the test.
        const fs::path folder = *manager_->newReportCacheDirectoryURL(fnd::Date::now()) / name;
        fs::create_directories(folder);
        return folder;
    }
    // A row whose folder is chosen by the test, for the cases where it matters whether the files
    // lie inside their entry.
    CachedReportDetails entryReport(const std::string& title, const fs::path& folder, ReportFileLookup files) {
        return CachedReportDetails(title, folder, std::nullopt, fnd::Date::fromReferenceSeconds(700000000), {},
                                   std::move(files), std::nullopt, std::nullopt, std::nullopt);
    }
    CachedReportDetails report(const std::string& title, ReportFileLookup files, std::optional<std::uint64_t> total = {},
                               std::optional<std::uint64_t> video = {}) {
        // This folder is only named and never created. That is enough for tests of the row's text
        // and icons, which look at the report files themselves.
        const fs::path work = root_ / ("work-" + title);
        // The constructor takes the video count before the total, the reverse of this helper's own
        // parameters. Swapping them would compile without a word, as both have the same type.
        return CachedReportDetails(title, work, std::nullopt, fnd::Date::fromReferenceSeconds(700000000), {},
                                   std::move(files), video, total, std::nullopt);
    }
};

// Works on its own copy, so it can wrap a freshly built row inside the case table.
CachedReportDetails sized(CachedReportDetails details, std::uint64_t bytes) {
    details.totalBytes = bytes;
    return details;
}

TEST_F(ReportRowTest, DetailsAndIconsFollowTheFilesThatExist) {
    const fs::path pdf = root_ / "day.pdf";
    const fs::path csv = root_ / "day.csv";
    // The two reports have 1000 and 536 bytes. The row that lists both must show no size, which
    // proves that their sizes are not added up.
    writeFile(pdf, std::string(1000, 'p'));
    writeFile(csv, std::string(536, 'c'));
    struct Case {
        const char* name;
        CachedReportDetails details;
        std::string text;
        std::vector<std::string> images;
    };
    // Key 1 is the PDF and key 4 the CSV, and the CSV icon comes first whatever the keys. Missing
    // files lose their icons but not the counts. The tab belongs to the total files text, so it
    // stays at the end when no video count follows.
    const Case cases[] = {
        {"gone", report("gone", {{1, root_ / "missing.pdf"}, {4, root_ / "missing.csv"}}, 3, 1), "Total files 3\tVideo files 1", {}},
        // The size shown is the card's; the reports' own sizes are no total of anything.
        {"pdf and csv", report("two", {{1, pdf}, {4, csv}}), "", {"csv report icon white-1", "PDF report icon white-1"}},
        {"card size", sized(report("card", {{1, pdf}}, 3), 3u * 1024 * 1024 + 300 * 1024), "Total size 3.3 MB\tTotal files 3\t",
         {"PDF report icon white-1"}},
        {"no files", report("none", {}), "", {}},
    };
    for (const auto& c : cases) {
        const auto content = reportRowContent(c.details);
        EXPECT_EQ(content.detailsText, c.text) << c.name;
        EXPECT_EQ(content.imageNames, c.images) << c.name;
    }
    EXPECT_EQ(memoryByteCountText(512), "512 bytes");
    // Steps of 1024 here, unlike the decimal text of the compare details. 3 MB and 300 KB are
    // 3,452,928 bytes, and divided by 1,048,576 that is 3.29, shown as 3.3.
    EXPECT_EQ(memoryByteCountText(2048), "2 KB");
    EXPECT_EQ(memoryByteCountText(3u * 1024 * 1024 + 300 * 1024), "3.3 MB");
}

TEST_F(ReportRowTest, ExportNeverReplacesFilesAndReportsFailedCopies) {
    const fs::path a = entryFolder("Day 1");
    const fs::path b = entryFolder("Day 2");
    // Each file has its own contents, so a copy can be traced back to its source whatever name it
    // was given.
    writeFile(a / "Day 1.csv", "csv one");
    writeFile(a / "Day 1.pdf", "pdf one");
    writeFile(b / "Day 2.csv", "csv two");
    writeFile(b / "Day 2.pdf", "pdf two");
    CachedActivitiesViewModel model(*manager_);
    model.setLoadedActivityType(ActivityType::report);
    CachedActivitiesDisplay display;
    // The rows are put in directly, without a fetch, so the test controls exactly which files each
    // one names.
    display.rows = {entryReport("first", a, {{4, a / "Day 1.csv"}, {1, a / "Day 1.pdf"}}),
                    entryReport("second", b, {{4, b / "Day 2.csv"}, {1, b / "Day 2.pdf"}})};
    model.applyDisplay(display);

    const fs::path out = root_ / "out";
    fs::create_directories(out);
    // Two rows are exported under one chosen name. The first takes x and the second moves on to
    // x-2, with the same number for its CSV and its PDF so that they stay recognizable as a pair.
    auto result = model.exportSelectedItems({0, 1}, out, std::string("x"));
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(readFile(out / "x.csv"), "csv one");
    EXPECT_EQ(readFile(out / "x.pdf"), "pdf one");
    EXPECT_EQ(readFile(out / "x-2.csv"), "csv two");
    EXPECT_EQ(readFile(out / "x-2.pdf"), "pdf two");

    // Again into the same folder: new names, the earlier copies untouched.
    result = model.exportSelectedItems({0}, out, std::string("x"));
    // x and x-2 are taken by now, so the next free number is 3. The written files are listed with
    // the CSV before the PDF.
    EXPECT_EQ(result.written, (std::vector<fs::path>{out / "x-3.csv", out / "x-3.pdf"}));
    EXPECT_EQ(readFile(out / "x.csv"), "csv one");

    // Without a chosen name the report's own file name is the base.
    const fs::path named = root_ / "named";
    fs::create_directories(named);
    // A separate empty folder, so no number has to be added and the plain file name can be
    // checked.
    model.exportSelectedItems({1}, named, std::nullopt);
    EXPECT_EQ(readFile(named / "Day 2.pdf"), "pdf two");

    // A source that is gone and a folder that is a plain file both fail, and say so.
    fs::remove(b / "Day 2.csv");
    result = model.exportSelectedItems({1}, out, std::string("y"));
    // Failures are counted by file. The missing CSV is reported with its source, and the PDF of
    // the same row is still copied.
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].source, b / "Day 2.csv");
    // A failed copy must not leave an empty or partial file under the new name.
    EXPECT_FALSE(fs::exists(out / "y.csv"));
    EXPECT_EQ(readFile(out / "y.pdf"), "pdf two");
    const fs::path plain = root_ / "plain";
    writeFile(plain, "not a folder");
    result = model.exportSelectedItems({0}, plain, std::string("x"));
    // The target is a file and not a folder, so neither of the row's two copies can be made, and
    // each is reported.
    EXPECT_EQ(result.failures.size(), 2u);
    EXPECT_TRUE(result.written.empty());
    EXPECT_EQ(readFile(plain), "not a folder");
}

TEST_F(ReportRowTest, ExportCopiesOnlyTheEntrysOwnRegularFiles) {
    using namespace outside::foundation::testing;
    const fs::path entry = entryFolder("Day 3");
    writeFile(entry / "Day 3.pdf", "pdf three");
    // A perfectly readable file outside the entry, used at the end to show that its place alone is
    // enough to refuse it.
    writeFile(root_ / "elsewhere.csv", "not the entry's");
    const fs::path out = root_ / "out";
    fs::create_directories(out);
    CachedActivitiesViewModel model(*manager_);
    model.setLoadedActivityType(ActivityType::report);
    for (const HostileKind kind : allHostileKinds()) {
        SCOPED_TRACE(hostileKindName(kind));
        // The bad item always stands where the CSV of the report would be, so the row itself looks
        // ordinary.
        const fs::path hostile = entry / "Day 3.csv";
        ASSERT_TRUE(makeHostileItem(kind, hostile, 1));
        if (kind == HostileKind::overLimit) continue;  // an export has no limit: a real file is copied
        // Reads the type of the item itself and does not follow a link. Comparing it afterwards
        // shows that the export did not replace or remove the source.
        const auto before = fs::symlink_status(hostile).type();
        CachedActivitiesDisplay display;
        // A good PDF sits beside the bad item in each round, to show that one refused file does
        // not hold back the other.
        display.rows = {entryReport("third", entry, {{4, hostile}, {1, entry / "Day 3.pdf"}})};
        model.applyDisplay(display);
        ExportResult result;
        // Bounded in time, because opening something that is not a regular file, such as a named
        // pipe, can block forever and would hang the whole test run.
        ASSERT_TRUE(finishesWithin([&] { result = model.exportSelectedItems({0}, out, std::string("h")); },
                                   std::chrono::seconds(10), {hostile}));
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].source, hostile);
        EXPECT_FALSE(result.failures[0].reason.empty());
        ASSERT_EQ(result.written.size(), 1u);
        // The name is taken from the result, since the output folder is kept between rounds and
        // the PDF gets a new number each time.
        EXPECT_EQ(readFile(result.written[0]), "pdf three");
        EXPECT_EQ(fs::symlink_status(hostile).type(), before);
        // No CSV may appear under any name, not even an empty one, in this round or an earlier
        // one.
        for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".csv") << e.path();
    }
    // A record that names a file outside its entry, or an entry outside the
    // history, exports nothing of it.
    CachedActivitiesDisplay display;
    // Each row breaks one rule only. The first has a proper entry but names a file outside it; the
    // second names a file inside its folder, but that folder is not an entry of the history.
    display.rows = {entryReport("stray", entry, {{4, root_ / "elsewhere.csv"}}),
                    entryReport("foreign", root_, {{4, root_ / "elsewhere.csv"}})};
    model.applyDisplay(display);
    const auto result = model.exportSelectedItems({0, 1}, out, std::string("s"));
    // One failure for each row, so a refused file is reported and not silently skipped.
    EXPECT_EQ(result.failures.size(), 2u);
    EXPECT_TRUE(result.written.empty());
}

TEST(HistoryCommandVisibility, ExportOnlyForReportsWithASelection) {
    struct Case {
        std::size_t selected;
        ActivityType type;
        CommandVisibility expected;
    };
    // Clearing and importing need only a selection, while exporting also needs the report type.
    // The row with one comparison selected separates the two rules, and a report view without a
    // selection still offers nothing.
    const Case cases[] = {
        {0, ActivityType::report, {false, false, false}},
        {2, ActivityType::report, {true, true, true}},
        {1, ActivityType::compare, {true, false, true}},
        {0, ActivityType::verify, {false, false, false}},
    };
    for (const auto& c : cases) {
        const auto v = commandVisibility(c.selected, c.type);
        EXPECT_EQ(v.clearSelected, c.expected.clearSelected);
        EXPECT_EQ(v.exportSelected, c.expected.exportSelected);
        EXPECT_EQ(v.importSelected, c.expected.importSelected);
    }
}

}  // namespace
}  // namespace sumwise::historyview

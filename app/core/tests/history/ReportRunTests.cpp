// Report runs enter the history in place: their report folder is tidied, every
// generated report gets a copy in it, and a record goes into the work folder.

#include <gtest/gtest.h>

#include <atomic>

#include "HistoryTestSupport.hpp"
#include "history/ReportRunDescription.hpp"
#include "outside/foundation/Log.hpp"

namespace sumwise::testing {
namespace {

class ReportRunCaching : public HistoryTest {
protected:
    void TearDown() override { registerReportRunDescriber(nullptr); }

    std::shared_ptr<FakeActivity> describedRun(const fs::path& reportFolder, ReportFileLookup generated,
                                               bool withInspector = true) {
        auto activity = makeFake(ActivityType::report, "report", RunStatus::completed);
        const void* key = activity.get();
        registerReportRunDescriber([=](const SumwiseActivity& a) -> std::optional<ReportRunDescription> {
            if (&a != key) return std::nullopt;
            ReportRunDescription d;
            d.reportName = "Day 1";
            d.workFolder = reportFolder.parent_path();
            d.generatedReportLookup = generated;
            d.totalVideoFiles = 4;
            if (withInspector) d.sourceInspector = ReportRunInspection{reportFolder, 10, 1, 2};
            return d;
        });
        return activity;
    }
};

TEST_F(ReportRunCaching, KeepsOneReportOfEachKindAndCopiesTheRest) {
    auto manager = makeManager();
    std::atomic<int> notified{0};
    auto token = center_.addObserver(activityWasCachedToDisk, nullptr, [&](const fnd::Notification&) { ++notified; });

    const fs::path work = *manager->newReportCacheDirectoryURL(fnd::Date::now());
    const fs::path folder = work / "Day 1";
    fs::create_directories(folder / "thumbs");
    for (const char* name : {"Summary.PDF", "list.Csv", "log.TXT", "a.xml", "notes", "card.mhl", ".hidden"}) {
        writeFile(folder / name, name);
    }
    const fs::path out = temp_.path() / "out";
    fs::create_directories(out);
    for (const char* name : {"Summary.pdf", "Day 1.mhl", "Summary.PDF"}) writeFile(out / name, "generated");
    const ReportFileLookup generated = {{1, out / "Summary.pdf"}, {32, out / "Day 1.mhl"}, {16, out / "Summary.PDF"}};

    fnd::log::Capture capture;
    manager->cacheCompletedActivity(describedRun(folder, generated));
    manager->waitUntilIdle();

    // Only the three kinds, the replication file and hidden entries stay.
    EXPECT_FALSE(fs::exists(folder / "thumbs"));
    EXPECT_FALSE(fs::exists(folder / "notes"));
    EXPECT_FALSE(fs::exists(folder / "card.mhl"));
    EXPECT_TRUE(fs::exists(folder / ".hidden"));
    EXPECT_EQ(readFile(folder / "Summary.PDF"), "Summary.PDF");  // found, not replaced
    EXPECT_EQ(readFile(folder / "Day 1.mhl"), "generated");     // copied

    auto reports = manager->cachedReports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& record = reports.front();
    EXPECT_EQ(record.activityTitle, "Day 1");
    EXPECT_EQ(record.cachedWorkDirectory, folder);
    EXPECT_EQ(record.cachedReplicatorPath, std::optional<fs::path>(folder / "a.xml"));
    EXPECT_EQ(record.outputReportLookup, generated);
    const ReportFileLookup expected = {{1, folder / "Summary.PDF"},
                                       {2, folder / "log.TXT"},
                                       {4, folder / "list.Csv"},
                                       {16, out / "Summary.PDF"},  // the copy's name was taken
                                       {32, folder / "Day 1.mhl"}};
    EXPECT_EQ(record.cachedReportLookup, expected);
    EXPECT_EQ(record.videoFiles, std::optional<std::uint64_t>(4));
    EXPECT_FALSE(record.totalFiles);
    EXPECT_EQ(record.cachedActivityURL, std::optional<fs::path>(folder / "report.data"));
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Failed to cache file"), 1u);
    EXPECT_EQ(notified.load(), 1);
    // The record on disk reads back as the one in memory.
    auto onDisk = CachedReportDetails::fromData(readFile(work / "report.data"));
    ASSERT_TRUE(onDisk.ok());
    EXPECT_EQ(*onDisk, record);
    center_.removeObserver(token);
}

TEST_F(ReportRunCaching, RunsWithoutAnInspectorOrOutsideTheHistoryWriteNothing) {
    auto manager = makeManager();
    const fs::path work = *manager->newReportCacheDirectoryURL(fnd::Date::now());
    fs::create_directories(work / "Day 1");
    writeFile(work / "Day 1" / "keep.mov", "x");
    manager->cacheCompletedActivity(describedRun(work / "Day 1", {}, false));
    manager->waitUntilIdle();
    EXPECT_TRUE(manager->cachedReports().empty());
    EXPECT_TRUE(fs::exists(work / "Day 1" / "keep.mov"));

    // A report folder the replication library placed elsewhere is not tidied.
    const fs::path elsewhere = temp_.path() / "Documents" / "Day 1";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / "clip.mov", "only copy");
    fnd::log::Capture capture;
    manager->cacheCompletedActivity(describedRun(elsewhere, {}));
    manager->waitUntilIdle();
    EXPECT_EQ(readFile(elsewhere / "clip.mov"), "only copy");
    EXPECT_TRUE(manager->cachedReports().empty());
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Refused to cache the report run"), 1u);
    // Statistics and alerts still follow both runs.
    EXPECT_EQ(handedOff_.size(), 2u);
}

TEST_F(ReportRunCaching, AFailedRecordWritePostsNothing) {
    auto manager = makeManager();
    std::atomic<int> notified{0};
    auto token = center_.addObserver(activityWasCachedToDisk, nullptr, [&](const fnd::Notification&) { ++notified; });
    const fs::path work = *manager->newReportCacheDirectoryURL(fnd::Date::now());
    fs::create_directories(work / "Day 1");
    fs::create_directories(work / "report.data");  // a folder where the record goes
    fnd::log::Capture capture;
    manager->cacheCompletedActivity(describedRun(work / "Day 1", {}));
    manager->waitUntilIdle();
    EXPECT_EQ(capture.count(fnd::log::Level::error, "Failed to write cached file data to path"), 1u);
    EXPECT_TRUE(manager->cachedReports().empty());
    EXPECT_EQ(notified.load(), 0);
    center_.removeObserver(token);
}

}  // namespace
}  // namespace sumwise::testing

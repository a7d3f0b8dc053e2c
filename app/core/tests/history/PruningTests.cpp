// Bounding the history: type folders by age, the report list by insertion.

#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "activity/ActivityIdentifier.hpp"

namespace sumwise::testing {
namespace {

class HistoryPruning : public HistoryTest {
protected:
    // count entry folders in "Compare", oldest first (by creation and by stamp).
    std::vector<fs::path> makeEntries(int count) {
        const fs::path folder = historyRoot() / "Compare";
        fs::create_directories(folder);
        std::vector<fs::path> made;
        for (int i = 0; i < count; ++i) {
            // Stamps are one second apart and rise with i, in the same order as the folders are
            // created, so sorting by either gives the same result.
            made.push_back(folder / ("SumwiseActivity-" + formatActivityStamp(fnd::Date::fromReferenceSeconds(700000000.0 + i))));
            fs::create_directories(made.back());
            writeFile(made.back() / "model.data", "{}");
        }
        return made;
    }
    // Counts direct children of any sort, hidden files included. The iterator throws if "Compare"
    // does not exist, so an emptied folder must itself remain for a count of 0.
    std::size_t entryCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(historyRoot() / "Compare")) ++n;
        return n;
    }
};

TEST_F(HistoryPruning, KeepsExactlyTheConfiguredNumber) {
    struct Case {
        std::int64_t limit;
        int entries;
        std::size_t remaining;
    };
    // Covers one over the limit, exactly at it, several over, zero and negative. Zero empties the
    // folder, while -1 turns pruning off and keeps all 4.
    for (const Case& c : {Case{10, 11, 10}, Case{10, 10, 10}, Case{3, 7, 3}, Case{0, 4, 0}, Case{-1, 4, 4}}) {
        // The stamps start again at the same second in each case, so folders left from the case
        // before would mix with the new ones.
        fs::remove_all(historyRoot() / "Compare");
        defaults_->setInteger(c.limit, SumwisePreferences::kAllowedCachedActivitiesRecords);
        auto entries = makeEntries(c.entries);
        auto manager = makeManager();
        manager->pruneCachedActivities(historyRoot() / "Compare");
        // The count is meaningful only once the manager's pending work is done, so wait before
        // looking at the disk.
        manager->waitUntilIdle();
        EXPECT_EQ(entryCount(), c.remaining) << "limit " << c.limit << ", entries " << c.entries;
        // The oldest ones went.
        for (int i = 0; i < c.entries; ++i) {
            // c.entries - i is the entry's rank counted from the newest, which has rank 1. With
            // limit 3 and 7 entries, i = 3 has rank 4 and goes, while i = 4 has rank 3 and stays.
            const bool kept = static_cast<std::size_t>(c.entries - i) <= c.remaining;
            EXPECT_EQ(fs::exists(entries[static_cast<std::size_t>(i)]), kept) << "limit " << c.limit << ", entry " << i;
        }
    }
}

TEST_F(HistoryPruning, HiddenAndForeignEntriesCountButAreNeverDeleted) {
    defaults_->setInteger(10, SumwisePreferences::kAllowedCachedActivitiesRecords);
    const fs::path folder = historyRoot() / "Compare";
    fs::create_directories(folder);
    writeFile(folder / ".directory", "[Desktop Entry]");  // oldest of all
    auto entries = makeEntries(10);
    auto manager = makeManager();
    manager->pruneCachedActivities(folder);
    manager->waitUntilIdle();
    // Eleven entries for ten places: the oldest entry of ours goes.
    EXPECT_EQ(entryCount(), 10u);
    EXPECT_TRUE(fs::exists(folder / ".directory"));
    EXPECT_FALSE(fs::exists(entries[0]));
    // One deletion is enough: .directory and nine entries make ten. Passing over the hidden file
    // must not cost a second entry.
    EXPECT_TRUE(fs::exists(entries[1]));

    // A folder outside the history is never pruned.
    const fs::path outside = temp_.path() / "outside";
    // These names have the same form as real entries, such as "SumwiseActivity-0.000000", and the
    // limit of 0 would remove them all, so only their location can keep them.
    for (int i = 0; i < 3; ++i) fs::create_directories(outside / ("SumwiseActivity-" + std::to_string(i) + ".000000"));
    defaults_->setInteger(0, SumwisePreferences::kAllowedCachedActivitiesRecords);
    manager->pruneCachedActivities(outside);
    manager->waitUntilIdle();
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 3);
}

TEST(HistoryPruningOrder, BirthTimeElseStampElseListingOrder) {
    EXPECT_EQ(stampOfEntryFolderName("SumwiseActivity-712345678.123456", "SumwiseActivity-"),
              fnd::Date::fromReferenceSeconds(712345678.123456));
    // A numbered suffix after the stamp is accepted, whereas a bare trailing dash is refused
    // below.
    EXPECT_TRUE(stampOfEntryFolderName("SumwiseActivity-712345678.123456-2", "SumwiseActivity-"));
    // The refused forms include a missing stamp, a missing or short fraction, trailing characters,
    // a different prefix and a path in place of the stamp.
    for (const char* bad : {"SumwiseActivity-", "SumwiseActivity-12", "SumwiseActivity-1.5", "SumwiseActivity-1.000000-",
                            "SumwiseActivity-1.000000x", "Other-1.000000", ".DS_Store", "SumwiseActivity-../x"}) {
        EXPECT_FALSE(isCachedEntryFolderName(bad, "SumwiseActivity-")) << bad;
    }

    auto at = [](double s) { return std::optional<fnd::Date>(fnd::Date::fromReferenceSeconds(s)); };
    // The listing is out of date order, with the undated u1 ahead of a, so leaving it as listed
    // would fail. The pairs b1/b2 and u1/u2 show whether the sort is stable.
    std::vector<PruningCandidate> candidates = {
        {"c", at(30)}, {"u1", std::nullopt}, {"a", at(10)}, {"b1", at(20)}, {"u2", std::nullopt}, {"b2", at(20)},
    };
    sortPruningCandidates(candidates);
    std::vector<std::string> order;
    for (const auto& c : candidates) order.push_back(c.path.string());
    // Equal dates keep their listing order; undated entries go last.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b1", "b2", "c", "u1", "u2"}));
}

TEST_F(HistoryPruning, ReportListIsPrunedByInsertion) {
    auto manager = makeManager();
    auto addRun = [&](int i) {
        auto work = *manager->newReportCacheDirectoryURL(fnd::Date::fromReferenceSeconds(700000000.0 + i));
        // The record points at the inner "Run" folder but the lambda returns its parent, so the
        // checks below show that pruning removes the whole work folder and not just its content.
        fs::create_directories(work / "Run");
        CachedReportDetails record("Run " + std::to_string(i), work / "Run", std::nullopt, fnd::Date::now(), {}, {},
                                   std::nullopt, std::nullopt, std::nullopt);
        manager->addCachedReport(record);
        return work;
    };
    // Set after the manager was built, so the limit has to be read when a report is added, not
    // once at construction.
    defaults_->setInteger(2, SumwisePreferences::kAllowedCachedActivitiesRecords);
    auto first = addRun(1);
    auto second = addRun(2);
    auto third = addRun(3);
    // Nothing waits for idle here, so the list and the folders must already be pruned when
    // addCachedReport returns.
    auto reports = manager->cachedReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.front().activityTitle, "Run 2");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(third));

    // Below 1 the report list is never pruned.
    defaults_->setInteger(0, SumwisePreferences::kAllowedCachedActivitiesRecords);
    // The two kept reports plus this one give 3. A type folder behaves differently: there a limit
    // of 0 removes all entries.
    addRun(4);
    EXPECT_EQ(manager->cachedReports().size(), 3u);
}

TEST_F(HistoryPruning, WritingPrunesTheTypeFolderAndEntriesNeverShareAFolder) {
    defaults_->setInteger(2, SumwisePreferences::kAllowedCachedActivitiesRecords);
    auto manager = makeManager();
    // The five fakes share their id and their begin and end dates, so these alone cannot give each
    // entry a folder of its own.
    for (int i = 0; i < 5; ++i) manager->cacheCompletedActivity(makeFake(ActivityType::compare, "compare", RunStatus::completed));
    manager->waitUntilIdle();
    EXPECT_EQ(entryCount(), 2u);
    // Pruning works on the folder alone: the list keeps all five until a restart.
    EXPECT_EQ(manager->cachedActivityViewModels(ActivityType::compare)->size(), 5u);
    auto restarted = makeManager();
    // The new manager has nothing in memory from the first one; it builds its list from the two
    // folders left on disk.
    restarted->loadCachedActivities();
    EXPECT_EQ(restarted->cachedActivityViewModels(ActivityType::compare)->size(), 2u);
}

}  // namespace
}  // namespace sumwise::testing

// Finding source folders again inside compare folders.

#include <gtest/gtest.h>

#include "SearchTestSupport.hpp"
#include "history/CachedActivityCoders.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using outside::foundation::MainQueue;
using testing::SearchFolder;

// Runs the folder comparison over small trees on disk and checks the status, match level and
// source-to-target pairs it ends with. Each test hands this delegate to the activity before
// begin(), then pumps the main queue until the finish counter moves, and reads the results after
// that. A table varies the sources and the matching form; two single tests cover a saved and
// reopened run and a canceled one.
class FinishDelegate : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override { finishes.fetch_add(1); }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    std::atomic<int> finishes{0};
};

// Writes the same three files with fixed content wherever it is called, so two cards agree in item
// names, sizes and checksums. The nested info.xml gives the tree a subfolder to compare.
void makeCard(const SearchFolder& folder, const std::string& at) {
    folder.write(at + "/A001C001.mov", "frames of clip one");
    folder.write(at + "/A001C002.mov", "frames of clip two");
    folder.write(at + "/CLIPINF/info.xml", "<info/>");
}

struct ContainsCase {
    const char* what;
    bool checksum;
    FileEqualityAttributes attributes;
    std::vector<std::string> sources;
    MatchLevel level;
    // Counts sources with at least one target, not the pairs: CARD_A has two copies under dest and
    // still counts 1.
    std::size_t sourcesWithPairs;
};

class ContainsTable : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsTable, FindsFoldersAgain) {
    const auto& c = GetParam();
    SearchFolder folder;
    makeCard(folder, "src/CARD_A");
    folder.write("src/CARD_B/unique_b.mov", "only here");
    folder.write("src/CARD_C/A001C001.mov", "different frames");  // a namesake item with other content
    // CLIPINF is a folder in both cards under dest. The shared name alone must not pair them with
    // CARD_D, so its row expects 0.
    folder.write("src/CARD_D/CLIPINF", "a file where the copy has a folder");
    makeCard(folder, "dest/day1/CARD_A");           // the same name
    makeCard(folder, "dest/day2/renamed_card");     // another name, same items
    std::vector<fs::path> sources;
    for (const auto& s : c.sources) sources.push_back(folder / s);
    // Spelling out the vector type selects the checksum overload of make(). In that form the
    // attributes of the row are not read.
    auto activity = c.checksum ? FileSystemDirectoryContainsDirectoryActivity::make(
                                     "ComparisonTask-9", sources, {folder / "dest"},
                                     std::vector<ChecksumType>{outside::QuillonSecurity::kChecksumTypeXXHash64})
                               : FileSystemDirectoryContainsDirectoryActivity::make("ComparisonTask-9", sources,
                                                                                    {folder / "dest"}, c.attributes);
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return delegate->finishes.load() >= 1; }, std::chrono::seconds(30)))
        << c.what;
    EXPECT_EQ(activity->status(), RunStatus::completed) << c.what;
    EXPECT_EQ(activity->matchLevel(), c.level) << c.what;
    EXPECT_EQ(activity->sourceToTargetsTreeAssociations().size(), c.sourcesWithPairs) << c.what;
}

// The level sums up all sources of a row: CARD_A is found and CARD_B is not, which gives partial
// with 1 source paired. Level and pairs are separate results: CARD_C is paired through its
// namesake item and counts 1 even at unmatched. With no attributes to compare, the same pair is
// full.
INSTANTIATE_TEST_SUITE_P(
    DirectoryContains, ContainsTable,
    ::testing::Values(
        ContainsCase{"same name and renamed copy, checksums", true, {}, {"src/CARD_A"}, MatchLevel::full, 1},
        ContainsCase{"two sources, one without candidate", true, {}, {"src/CARD_A", "src/CARD_B"}, MatchLevel::partial, 1},
        ContainsCase{"no candidate at all", true, {}, {"src/CARD_B"}, MatchLevel::unmatched, 0},
        ContainsCase{"a namesake with other content is partial at best", true, {}, {"src/CARD_C"}, MatchLevel::unmatched, 1},
        ContainsCase{"a file does not stand for a folder", true, {}, {"src/CARD_D"}, MatchLevel::unmatched, 0},
        ContainsCase{"attributes by size", false, FileEqualityAttributes::size, {"src/CARD_A"}, MatchLevel::full, 1},
        ContainsCase{"empty attribute set: every pair full", false, {}, {"src/CARD_C"}, MatchLevel::full, 1}));

TEST(DirectoryContains, RenamedCopyIsACandidateAndTheRunReopensAsItself) {
    SearchFolder folder;
    makeCard(folder, "src/CARD_A");
    makeCard(folder, "dest/renamed_card");
    auto activity = FileSystemDirectoryContainsDirectoryActivity::make(
        "ComparisonTask-10", {folder / "src/CARD_A"}, {folder / "dest"},
        std::vector<ChecksumType>{outside::QuillonSecurity::kChecksumTypeMD5});
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return delegate->finishes.load() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(activity->matchLevel(), MatchLevel::full);
    auto pairs = activity->sourceToTargetsTreeAssociations();
    ASSERT_EQ(pairs.size(), 1u);
    ASSERT_EQ(pairs[0].second.size(), 1u);
    // The target is the card folder itself, not the compare folder that was passed in.
    EXPECT_EQ(pairs[0].second[0].first, folder / "dest/renamed_card");

    activity->setEndDate(Date::now());
    auto json = activity->toJson();
    ASSERT_TRUE(json);
    auto reopened = CachedActivityCoders::shared().decode(json.value());
    // The cast checks that the shared coder rebuilt this concrete kind of activity, not just some
    // activity.
    auto again = std::dynamic_pointer_cast<FileSystemDirectoryContainsDirectoryActivity>(reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->matchLevel(), MatchLevel::full);
    EXPECT_EQ(again->sourceToTargetsTreeAssociations().size(), 1u);
    // Each variant edits its own copy of the saved JSON. A missing treeAssociations key makes
    // decoding fail, while an empty array is a valid run without pairs, so the two must stay
    // distinct.
    auto noTrees = json.value();
    noTrees.erase("treeAssociations");
    EXPECT_FALSE(FileSystemDirectoryContainsDirectoryActivity::fromJson(noTrees));
    auto emptyTrees = json.value();
    emptyTrees["treeAssociations"] = outside::foundation::Json::array();
    auto empty = FileSystemDirectoryContainsDirectoryActivity::fromJson(emptyTrees);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->sourceToTargetsTreeAssociations().empty());
}

TEST(DirectoryContains, FinishesWhenItsSearchIsCanceled) {
    SearchFolder folder;
    makeCard(folder, "src/CARD_A");
    for (int i = 0; i < 30; ++i) makeCard(folder, "dest/day" + std::to_string(i) + "/CARD_A");
    auto activity = FileSystemDirectoryContainsDirectoryActivity::make("ComparisonTask-11", {folder / "src/CARD_A"},
                                                                      {folder / "dest"}, FileEqualityAttributes::size);
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    // Let the search start, then cancel while it walks.
    MainQueue::shared().runUntil([&] { return activity->criteriaSearchActivity() != nullptr; }, std::chrono::seconds(10));
    activity->cancel({});
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return delegate->finishes.load() >= 1; }, std::chrono::seconds(30)));
    // The predicate stays false, so the queue runs on for 50 ms and a second finish, if one is
    // queued, arrives before the count is compared with 1.
    MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_EQ(activity->matchLevel(), MatchLevel::unmatched);
    EXPECT_EQ(delegate->finishes.load(), 1);
    auto search = activity->criteriaSearchActivity();
    ASSERT_TRUE(search);
    // The inner search must have stopped as well. Any final status will do, since it may have
    // ended by itself before the cancel reached it.
    EXPECT_TRUE(isFinalStatus(search->status()));
}

}  // namespace
}  // namespace sumwise

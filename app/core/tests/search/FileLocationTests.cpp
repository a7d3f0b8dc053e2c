// Locating dropped files inside folders.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "SearchTestSupport.hpp"
#include "compare/ComparisonDecoders.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using outside::foundation::MainQueue;
using testing::SearchFolder;

// Runs the file location activity over a searched folder and checks which files it finds again, by
// attributes or by checksum. The delegate is set before begin(); run() then starts the activity
// and pumps the main queue until the finish counter moves, after which level and groups are read.
// The cancel test makes these steps itself so that it can cancel in between. Besides finishes, the
// delegate records whether progress ever left the range 0 to 1.
class FinishDelegate : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override { finishes.fetch_add(1); }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& a) override {
        float p = a->progress();
        // The flag is set and not cleared again, so one bad value in the middle of a run still
        // shows at the end.
        if (p < 0.0f || p > 1.0f) outOfRange.store(true);
    }
    std::atomic<int> finishes{0};
    std::atomic<bool> outOfRange{false};
};

// The caller must already have set this delegate on the activity, or the wait runs its full 30
// seconds. A timeout is a fatal failure, but ASSERT returns from this helper alone and the calling
// test goes on.
void run(const std::shared_ptr<FileSystemFileLocationComparisonActivity>& activity, FinishDelegate& delegate) {
    activity->begin();
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return delegate.finishes.load() >= 1; }, std::chrono::seconds(30)));
}

struct LocationCase {
    const char* what;
    bool checksumForm;
    // Read in the attribute form; rows with checksumForm set leave it empty.
    FileEqualityAttributes attributes;
    std::vector<std::string> locate;    // relative paths
    MatchLevel level;
    std::size_t groups;
};

class LocationTable : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationTable, LocatesFiles) {
    const auto& c = GetParam();
    SearchFolder folder;
    // dropped/ holds the files to locate; cards/ is searched.
    folder.write("dropped/A001.mov", "same content");
    // Twelve bytes, as long as a001.MOV and decoy.mov, so size alone would not tell it from them.
    // Its content is in neither.
    folder.write("dropped/lost.mov", "nowhere else");
    folder.write("dropped/renamed.mov", "copied under another name");
    folder.write("cards/deep/a001.MOV", "same content");
    folder.write("cards/deep/other.mov", "copied under another name");
    folder.write("cards/deep/B002.mov", "b");
    folder.write("dropped/B002.mov", "b");
    folder.write("cards/inside.mov", "inside");
    folder.write("cards/decoy.mov", "SAME CONTENT");  // same size, other checksum
    std::vector<fs::path> locate;
    for (const auto& r : c.locate) locate.push_back(folder / r);
    std::shared_ptr<FileSystemFileLocationComparisonActivity> activity =
        c.checksumForm ? FileSystemFileLocationComparisonActivity::make("ComparisonTask-1", locate, {folder / "cards"},
                                                                        std::vector<ChecksumType>{outside::QuillonSecurity::kChecksumTypeXXHash64})
                       : FileSystemFileLocationComparisonActivity::make("ComparisonTask-1", locate, {folder / "cards"}, c.attributes);
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    run(activity, *delegate);
    EXPECT_EQ(activity->status(), RunStatus::completed) << c.what;
    EXPECT_EQ(activity->matchLevel(), c.level) << c.what;
    auto groups = activity->matchGroups();
    // An absent group list counts as 0, so a row need not tell it from an empty one.
    EXPECT_EQ(groups ? groups->size() : 0u, c.groups) << c.what;
    EXPECT_FALSE(delegate->outOfRange.load()) << c.what;
    EXPECT_EQ(delegate->finishes.load(), 1) << c.what;
}

// A group stands for a located file that was found. With B002.mov and lost.mov searched by name,
// the first has a namesake in cards/deep and the second has none, which gives partial and 1 group.
// The vanished file is never written to disk; its run must still complete, just without a match.
INSTANTIATE_TEST_SUITE_P(
    FileLocation, LocationTable,
    ::testing::Values(
        LocationCase{"a file inside the searched folder matches itself", false, FileEqualityAttributes::size,
                     {"cards/inside.mov"}, MatchLevel::full, 1},
        // The query finds names in any case; names are confirmed exactly.
        LocationCase{"name in other case is a candidate only", false, FileEqualityAttributes::name, {"dropped/A001.mov"},
                     MatchLevel::unmatched, 0},
        LocationCase{"same name", false, FileEqualityAttributes::name, {"dropped/B002.mov"}, MatchLevel::full, 1},
        LocationCase{"one of two found", false, FileEqualityAttributes::name, {"dropped/B002.mov", "dropped/lost.mov"},
                     MatchLevel::partial, 1},
        LocationCase{"checksum finds a renamed copy", true, {}, {"dropped/renamed.mov"}, MatchLevel::full, 1},
        LocationCase{"checksum tells same-size files apart", true, {}, {"dropped/A001.mov"}, MatchLevel::full, 1},
        LocationCase{"checksum: nothing of that size", true, {}, {"dropped/lost.mov"}, MatchLevel::unmatched, 0},
        LocationCase{"a file that vanished gets no query", false, FileEqualityAttributes::size, {"dropped/gone.mov"},
                     MatchLevel::unmatched, 0}));

TEST(FileLocation, ChecksumMatchesOnlyTheEqualCopyAndSavesItself) {
    SearchFolder folder;
    auto source = folder.write("dropped/A001.mov", "same content");
    auto copy = folder.write("cards/a001.MOV", "same content");
    folder.write("cards/decoy.mov", "SAME CONTENT");
    auto activity = FileSystemFileLocationComparisonActivity::make(
        "ComparisonTask-2", {source}, {folder / "cards"}, std::vector<ChecksumType>{outside::QuillonSecurity::kChecksumTypeMD5});
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    run(activity, *delegate);
    auto groups = activity->matchGroups();
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    // The group keeps confirmed matches and matchingURLs() keeps candidates. Copy and decoy both
    // have 12 bytes, so there are 2 candidates, but just the copy has the checksum of the source.
    ASSERT_EQ((*groups)[0]->matchingAttributes.size(), 1u);
    EXPECT_EQ((*groups)[0]->matchingAttributes[0]->url(), copy);
    EXPECT_EQ(activity->matchingURLs().size(), 2u);  // both same-size files were candidates

    activity->setEndDate(Date::now());
    auto reopened = decodeComparisonActivity(activity->toJson());
    ASSERT_TRUE(reopened);
    auto again = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(*reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->filesToLocate(), activity->filesToLocate());
    EXPECT_EQ(again->matchLevel(), MatchLevel::full);
    // Having algorithms after reopening shows that the run came back in its checksum form, not
    // merely with the same files and level.
    ASSERT_TRUE(again->checksumAlgorithms());
    ASSERT_TRUE(again->matchGroups());
    EXPECT_EQ(again->matchGroups()->size(), 1u);

    auto report = activity->writeReport(folder / "located");
    ASSERT_TRUE(report);
    EXPECT_TRUE(fs::exists(*report));
}

TEST(FileLocation, CancelBeforeTheQueriesEndUnmatched) {
    SearchFolder folder;
    auto source = folder.write("dropped/x.mov", "x");
    // Spreads 200 files over 20 folders, ten in each (f0, f20 up to f180 go to d0). All have the
    // size of the source, so a run left alone would find matches, and unmatched below comes from
    // the cancel.
    for (int i = 0; i < 200; ++i) folder.write("cards/d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x");
    auto activity = FileSystemFileLocationComparisonActivity::make("ComparisonTask-3", {source}, {folder / "cards"},
                                                                   FileEqualityAttributes::size);
    auto delegate = std::make_shared<FinishDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    // The queue is not pumped between begin() and this call, so the cancel does not wait for any
    // main queue work of the run.
    activity->cancel({});
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return delegate->finishes.load() >= 1; }, std::chrono::seconds(30)));
    // Leaves time for a wrongly repeated finish to arrive before the exact count is checked.
    MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_EQ(activity->matchLevel(), MatchLevel::unmatched);
    EXPECT_EQ(delegate->finishes.load(), 1);
}

}  // namespace
}  // namespace sumwise

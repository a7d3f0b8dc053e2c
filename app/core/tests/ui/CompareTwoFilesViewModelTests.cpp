// The compare-two-files pane without a window: pairs, groups, the two lists'
// visibility, picking, the verdict, and a group that holds no match.

#include <gtest/gtest.h>

#include "CompareTestSupport.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "tabs/compare/CompareTwoFilesViewModel.hpp"

namespace sumwise {
namespace {

using testing::CompareTempDir;

class CompareTwoFilesTest : public ::testing::Test {
protected:
    FileComparisonAttributesPtr file(const std::string& name, const std::string& contents) {
        auto a = std::make_shared<FileComparisonAttributes>(dir.file(name, contents));
        // Files are compared by size alone, so contents of equal length match whatever they say:
        // "1234" and "abcd" do, "1234" and "abc" do not.
        a->equalityAttributes = FileEqualityAttributes::size;
        return a;
    }
    FileComparisonAttributesGroupPtr group(const FileComparisonAttributesPtr& source,
                                           std::vector<FileComparisonAttributesPtr> matches) {
        // The group is filled by hand, so the model can be tested without running a comparison. An
        // empty match list is allowed and stands for a source without a partner.
        auto g = std::make_shared<FileComparisonAttributesGroup>(source);
        g->matchingAttributes = std::move(matches);
        return g;
    }
    CompareTempDir dir;
};

TEST_F(CompareTwoFilesTest, PairShowsVerdictAndHidesBothLists) {
    FileSystemCompareTwoFilesViewModel model;
    // Same name and same length in different folders: four bytes each, so they match under the
    // size rule.
    model.loadFilePair(file("a/x.mov", "1234"), file("b/x.mov", "abcd"));
    EXPECT_TRUE(model.filesMatch);
    EXPECT_EQ(model.resultsMessage, kMatchedFilesMessage);
    EXPECT_TRUE(model.hideSourceItemsList);
    EXPECT_TRUE(model.hideCompareItemsList);
    EXPECT_EQ(model.sourceItemsDescription, "1 file");
    EXPECT_EQ(model.compareItemsDescription, "1 file");
    // Loading a second pair into the same model must replace the earlier verdict and message.
    model.loadFilePair(file("a/y.mov", "1234"), file("b/y.mov", "abc"));
    EXPECT_FALSE(model.filesMatch);
    EXPECT_EQ(model.resultsMessage, kFilesDoNotMatchMessage);
    // Paths that differ only in letter case are different files.
    const auto upper = file("c/Clip.mov", "1");
    const auto lower = file("c/clip.mov", "22");
    // The sizes are 1 and 2 bytes, so a match here could only come from treating the two paths as
    // one file.
    model.loadFilePair(upper, lower);
    EXPECT_FALSE(model.filesMatch);
}

TEST_F(CompareTwoFilesTest, GroupsPickingAndListVisibility) {
    // Lengths decide the partners: s1 and m1 have 4 bytes, s2 and the three m2 files have 5, and
    // s3 with 2 bytes fits none.
    const auto s1 = file("s/1.mov", "aaaa");
    const auto s2 = file("s/2.mov", "bbbbb");
    const auto s3 = file("s/3.mov", "cc");
    const auto m1 = file("t/1.mov", "AAAA");
    const auto m2a = file("t/2a.mov", "BBBBB");
    const auto m2b = file("t/2b.mov", "CCCCC");
    const auto m2c = file("t/2c.mov", "DDDDD");
    auto activity = FileSystemMultiFileComparisonActivity::create("ComparisonTask-1", {s1->url(), s2->url(), s3->url()},
                                                                  {m1->url(), m2a->url(), m2b->url(), m2c->url()});
    FileSystemCompareTwoFilesViewModel model;
    // An empty list is loaded first, while the model is still fresh, so text showing up here could
    // not come from an earlier load.
    model.loadMatchGroups(std::vector<FileComparisonAttributesGroupPtr>{}, activity);
    EXPECT_EQ(model.sourceItemsDescription, "") << "an empty list changes nothing";

    // One match, three matches and none: the three group sizes that decide what the right-hand
    // list does.
    std::vector<FileComparisonAttributesGroupPtr> groups{group(s1, {m1}), group(s2, {m2a, m2b, m2c}), group(s3, {})};
    model.loadMatchGroups(groups, activity);
    EXPECT_EQ(model.sourceItemsDescription, "3 files");
    EXPECT_EQ(model.compareItemsDescription, "4 files");
    EXPECT_FALSE(model.hideSourceItemsList);
    // The right-hand list depends on the selected group, not on the total. The first group has one
    // match, so there is nothing to pick and the list is hidden, while three groups keep the
    // source list visible.
    EXPECT_TRUE(model.hideCompareItemsList);
    EXPECT_EQ(model.leftAttributes, s1);
    EXPECT_EQ(model.rightAttributes, m1);
    EXPECT_EQ(model.selectedSourceIndex, 0U);
    EXPECT_EQ(model.selectedMatchIndex, 0U);

    // Choosing another source also picks its first match. This group has three, so the right-hand
    // list appears.
    ASSERT_TRUE(model.selectSource(1));
    EXPECT_FALSE(model.hideCompareItemsList);
    EXPECT_EQ(model.rightAttributes, m2a);
    EXPECT_TRUE(model.filesMatch);
    ASSERT_TRUE(model.selectMatch(2));
    EXPECT_EQ(model.leftAttributes, s2);
    EXPECT_EQ(model.rightAttributes, m2c);
    EXPECT_EQ(model.resultsMessage, kMatchedFilesMessage) << "the message stays";
    // Both lists hold three entries, so index 3 is one past the end. The call returns false and
    // leaves the shown pair as it was.
    EXPECT_FALSE(model.selectMatch(3));
    EXPECT_FALSE(model.selectSource(3));
    EXPECT_EQ(model.rightAttributes, m2c);

    // A source with no match is shown alone, as not matched.
    ASSERT_TRUE(model.selectSource(2));
    EXPECT_EQ(model.leftAttributes, s3);
    EXPECT_EQ(model.rightAttributes, nullptr);
    EXPECT_FALSE(model.filesMatch);
    EXPECT_EQ(model.resultsMessage, kFilesDoNotMatchMessage);
    // No match is selected at all, which is different from index 0, and so even index 0 is refused
    // in the next check.
    EXPECT_FALSE(model.selectedMatchIndex);
    EXPECT_FALSE(model.selectMatch(0));

    // One group of one match hides both lists.
    model.loadMatchGroups(std::vector<FileComparisonAttributesGroupPtr>{group(s1, {m1})}, activity);
    EXPECT_TRUE(model.hideSourceItemsList);
    EXPECT_TRUE(model.hideCompareItemsList);
}

TEST_F(CompareTwoFilesTest, OnlyFileComparisonsAreShown) {
    FileSystemCompareTwoFilesViewModel model;
    auto multi = FileSystemMultiFileComparisonActivity::create("ComparisonTask-2", {}, {});
    // The return value says whether this kind of activity belongs to the pane, not whether there
    // was something to show. An unrun comparison is therefore true and null is false.
    EXPECT_TRUE(model.loadComparisonActivity(multi)) << "no groups yet: handled, nothing shown";
    EXPECT_FALSE(model.fileMatchGroups);
    EXPECT_FALSE(model.loadComparisonActivity(nullptr));
}

}  // namespace
}  // namespace sumwise

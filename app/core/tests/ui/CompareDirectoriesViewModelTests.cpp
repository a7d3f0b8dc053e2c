// The compare-two-directories pane without a window: source and comparison
// choices, unique titles, the match level and enabled state of each row on
// each side, the equivalence test and the details of a selected pair.

#include <gtest/gtest.h>

#include "CompareTestSupport.hpp"
#include "tabs/compare/CompareTwoDirectoriesViewModel.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using testing::CompareTempDir;
using testing::checksumTreeOf;

// Pairs two trees by running buildAssociations, so the caller gets a tree whose children can be
// read at once. Both trees must be filled before this call.
FileSystemAssociationTreePtr associate(const FileSystemTreeNodePtr& source, const FileSystemTreeNodePtr& compare) {
    auto tree = std::make_shared<FileSystemAssociationTree>(source, compare);
    tree->buildAssociations();
    return tree;
}

// Finds a direct child only, so deeper rows need nested calls. It throws when the name is missing,
// which fails the test at the lookup. The reference points into the association tree and holds
// only while that tree lives.
const FileSystemAssociationTreeNode& child(const FileSystemAssociationTreeNode& node, const std::string& name) {
    for (const auto& c : node.children)
        if (c->moniker == name) return *c;
    throw std::runtime_error("no child " + name);
}

// Gives a reference to a node owned elsewhere: the locked pointer is gone when this returns, so
// the tree must be kept alive by the caller. It must not be used for the side on which an item is
// missing, because there would be no node to dereference. A node of another type throws
// std::bad_cast.
ChecksumFileSystemTreeNode& checksumNode(const std::weak_ptr<FileSystemTreeNode>& weak) {
    return dynamic_cast<ChecksumFileSystemTreeNode&>(*weak.lock());
}

// The number is the lowest free one from 2 up: with Card and Card-3 taken, the result is Card-2. A
// name already ending in a number is treated as a whole, so a second Card-2 becomes Card-2-2.
TEST(CompareUniqueMenuTitle, NumbersFollowThePlainName) {
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases{
        {"Card", {}, "Card"},
        {"Card", {"Card"}, "Card-2"},
        {"Card", {"Card", "Card-2"}, "Card-3"},
        {"Card", {"Card", "Card-3"}, "Card-2"},
        {"Card-2", {"Card-2"}, "Card-2-2"},
    };
    for (const auto& [name, titles, expected] : cases) EXPECT_EQ(uniqueMenuTitle(name, titles), expected);
}

// Holds both root nodes as well as the association tree, since the association nodes refer to the
// file nodes through weak pointers.
class CompareDirectoriesTest : public ::testing::Test {
protected:
    // Two copies of a card with a changed clip, a clip only in the source and
    // one only in the copy.
    void SetUp() override {
        // Both folders are named Card, so titles built from the last path component collide and
        // have to be numbered.
        src = dir.folder("one/Card");
        dst = dir.folder("two/Card");
        dir.file("one/Card/same.mov", "same");
        dir.file("two/Card/same.mov", "same");
        // The two versions have different content but the same length of 6 bytes, so a comparison
        // by size cannot tell them apart.
        dir.file("one/Card/changed.mov", "before");
        dir.file("two/Card/changed.mov", "after!");
        dir.file("one/Card/onlySource.mov", "s");
        dir.file("two/Card/onlyCopy.mov", "c");
        dir.file("one/Card/Sub/deep.wav", "d");
        dir.file("two/Card/Sub/deep.wav", "d");
        // The trees are taken only after the files have been written, and associated only after
        // both exist.
        sourceRoot = checksumTreeOf(src);
        compareRoot = checksumTreeOf(dst);
        tree = associate(sourceRoot, compareRoot);
    }
    // Replaces the whole lookup of both nodes with one entry under 2, the xxHash64 key, which
    // drops any checksum set earlier. The item must exist on both sides.
    void setChecksums(const FileSystemAssociationTreeNode& node, const std::string& a, const std::string& b) {
        checksumNode(node.sourceTreeNode).checksumLookup = {{2, a}};
        checksumNode(node.compareTreeNode).checksumLookup = {{2, b}};
    }
    CompareTempDir dir;
    fs::path src, dst;
    ChecksumFileSystemTreeNodePtr sourceRoot, compareRoot;
    FileSystemAssociationTreePtr tree;
};

TEST_F(CompareDirectoriesTest, SourcesSortDescendingWithUniqueTitlesAndPopUpsHideForOne) {
    auto other = associate(checksumTreeOf(dir.folder("three/Card")), checksumTreeOf(dir.folder("four/Backup")));
    auto alpha = associate(checksumTreeOf(dir.folder("x/Alpha")), compareRoot);
    auto zeta = associate(checksumTreeOf(dir.folder("y/Zeta")), compareRoot);
    // The source folders are one with two trees, one with none and two with a single tree each.
    // That covers a visible comparison pop-up, a hidden one and the no-matches state in one load.
    TreeAssociations associations{{dir.path() / "x/Alpha", {{dst, alpha}}},
                                  {src, {{dst, tree}, {dir.path() / "four/Backup", other}}},
                                  {dir.path() / "three/Card", {}},
                                  {dir.path() / "y/Zeta", {{dst, zeta}}}};
    FileSystemCompareTwoDirectoriesViewModel model;
    model.loadResults(std::nullopt, associations);
    // Sorting is descending by name and numbering follows that order, so of the two folders called
    // Card the second becomes Card-2.
    EXPECT_EQ(model.sourceMenuTitles, (std::vector<std::string>{"Zeta", "Card", "Card-2", "Alpha"}));
    EXPECT_FALSE(model.sourcePopupHidden);
    // Loading selects the first entry of the sorted menu, here Zeta, without a call to
    // selectSourceIndex.
    EXPECT_EQ(model.associationTree, zeta);
    EXPECT_TRUE(model.comparisonPopupHidden);
    // No attributes were given to loadResults, and the folder set then falls back to checksum.
    EXPECT_EQ(model.directoryEqualityAttributes, FileEqualityAttributes::checksum);

    // The first Card (the one of two trees): comparison titles descending.
    ASSERT_TRUE(model.selectSourceIndex(1));
    EXPECT_EQ(model.comparisonMenuTitles, (std::vector<std::string>{"Card", "Backup"}));
    EXPECT_FALSE(model.comparisonPopupHidden);
    EXPECT_EQ(model.associationTree, tree);
    EXPECT_EQ(model.firstDirectoryPath, src.string());
    EXPECT_EQ(model.secondDirectoryPath, dst.string());
    ASSERT_TRUE(model.selectComparisonIndex(1));
    EXPECT_EQ(model.associationTree, other);

    // A source without trees: no-matches on the right, the left keeps its tree.
    ASSERT_TRUE(model.selectSourceIndex(2));
    // Index 2 is three/Card, whose map of trees is empty. The tree chosen just before stays in
    // place and only the flag changes.
    EXPECT_TRUE(model.showsNoMatches);
    EXPECT_EQ(model.associationTree, other);
    ASSERT_TRUE(model.selectSourceIndex(0));
    EXPECT_FALSE(model.showsNoMatches);

    // Indexes outside the pop-ups change nothing.
    for (int bad : {-1, 4, 99}) EXPECT_FALSE(model.selectSourceIndex(bad));
    // Index 1 was valid while Card was selected, but Zeta has a single comparison, so the range
    // follows the current source.
    for (int bad : {-1, 1, 7}) EXPECT_FALSE(model.selectComparisonIndex(bad));
    EXPECT_EQ(model.associationTree, zeta);

    FileSystemCompareTwoDirectoriesViewModel single;
    single.loadResults(FileEqualityAttributes(17), TreeAssociations{{src, {{dst, tree}}}});
    EXPECT_TRUE(single.sourcePopupHidden);
    EXPECT_TRUE(single.comparisonPopupHidden);
    EXPECT_EQ(single.fileEqualityAttributes, FileEqualityAttributes(17));
}

TEST_F(CompareDirectoriesTest, RowsOfBothSidesByChecksum) {
    const auto& root = *tree->associationRoot();
    // The two values differ only in case and still have to count as equal below.
    setChecksums(child(root, "same.mov"), "aa", "AA");
    setChecksums(child(root, "changed.mov"), "aa", "bb");
    setChecksums(child(child(root, "Sub"), "deep.wav"), "dd", "dd");
    // Folders carry the checksum of their contents; Sub's are unknown.
    FileSystemCompareTwoDirectoriesViewModel model;
    model.loadResults(std::nullopt, TreeAssociations{{src, {{dst, tree}}}});

    struct Case {
        std::string name;
        std::optional<MatchLevel> level;
        bool sourceEnabled, comparisonEnabled;
    };
    // A folder whose checksum is unknown is partial, even though its only file matches in full. An
    // item found on one side has no level at all and is enabled only on the side that has it,
    // while a pair keeps both sides enabled even when it is unmatched.
    for (const auto& c : std::vector<Case>{{"same.mov", MatchLevel::full, true, true},
                                           {"changed.mov", MatchLevel::unmatched, true, true},
                                           {"Sub", MatchLevel::partial, true, true},
                                           {"onlySource.mov", std::nullopt, true, false},
                                           {"onlyCopy.mov", std::nullopt, false, true}}) {
        const auto& node = child(root, c.name);
        const auto s = model.rowState(node, DirectoryOutlineSide::source);
        const auto t = model.rowState(node, DirectoryOutlineSide::comparison);
        EXPECT_EQ(s.matchLevel, c.level) << c.name;
        EXPECT_EQ(t.matchLevel, c.level) << c.name;
        EXPECT_EQ(s.enabled, c.sourceEnabled) << c.name;
        EXPECT_EQ(t.enabled, c.comparisonEnabled) << c.name;
        EXPECT_EQ(s.showsIcon, c.sourceEnabled) << c.name;
    }
    EXPECT_EQ(model.rowState(child(child(root, "Sub"), "deep.wav"), DirectoryOutlineSide::source).matchLevel,
              MatchLevel::full);
}

// Calls nodesAreEquivalent directly with chosen sets and checksums. A missing checksum is never a
// match, not even when both sides lack it, and the empty set matches nothing.
TEST_F(CompareDirectoriesTest, EquivalenceNeedsEveryAttributeOfTheSet) {
    const auto& root = *tree->associationRoot();
    auto& s = checksumNode(child(root, "changed.mov").sourceTreeNode);
    auto& c = checksumNode(child(root, "changed.mov").compareTreeNode);
    auto& sameS = checksumNode(child(root, "same.mov").sourceTreeNode);
    auto& sameC = checksumNode(child(root, "same.mov").compareTreeNode);
    auto& dirS = checksumNode(child(root, "Sub").sourceTreeNode);
    FileSystemCompareTwoDirectoriesViewModel model;
    struct Case {
        FileEqualityAttributes set;
        std::map<ChecksumType, std::string> a, b;
        bool sameFiles;  // same.mov instead of changed.mov
        bool expected;
    };
    // In the second row only one side has a checksum, and in the third neither has; both fail. The
    // last row needs both of its attributes: same.mov has 4 bytes on each side and the checksums
    // are equal.
    const std::vector<Case> cases{
        {FileEqualityAttributes::checksum, {{2, "x"}}, {{2, "X"}}, false, true},
        {FileEqualityAttributes::checksum, {{2, "x"}}, {}, false, false},
        {FileEqualityAttributes::checksum, {}, {}, false, false},
        {FileEqualityAttributes::checksum, {{2, "x"}}, {{2, "y"}}, false, false},
        {FileEqualityAttributes(0), {{2, "x"}}, {{2, "x"}}, true, false},
        // changed.mov has equal sizes (6) on both sides, so size alone holds.
        {FileEqualityAttributes::size, {}, {}, false, true},
        {FileEqualityAttributes::size | FileEqualityAttributes::name, {}, {}, false, true},
        {FileEqualityAttributes::size | FileEqualityAttributes::checksum, {{2, "x"}}, {{2, "x"}}, true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& k = cases[i];
        // Model and nodes are shared by all cases, so the set and both lookups are written afresh
        // in every round.
        model.fileEqualityAttributes = k.set;
        auto& a = k.sameFiles ? sameS : s;
        auto& b = k.sameFiles ? sameC : c;
        a.checksumLookup = k.a;
        b.checksumLookup = k.b;
        EXPECT_EQ(model.nodesAreEquivalent(a, b), k.expected) << "case " << i;
    }
    // A folder against a file never matches.
    model.directoryEqualityAttributes = FileEqualityAttributes::size;
    EXPECT_FALSE(model.nodesAreEquivalent(dirS, c));
}

TEST(CompareDirectoriesAttributeRows, DifferingItemsOfBothSidesArePartial) {
    // Two folders compared by attributes: plain trees listed by the walker,
    // no checksums. Files and folders of the same name on both sides are full
    // when they share every chosen attribute and partial otherwise; a file
    // that differs is never shown as unmatched.
    CompareTempDir dir;
    dir.file("one/Card/same.mov", "same");
    dir.file("two/Card/same.mov", "same");
    // The sizes are 5 and 11 bytes, so this pair differs by size, while same.mov has 4 bytes on
    // both sides.
    dir.file("one/Card/resized.mov", "short");
    dir.file("two/Card/resized.mov", "much longer");
    dir.file("one/Card/Sub/deep.wav", "d");
    dir.file("two/Card/Sub/deep.wav", "dd");
    dir.file("one/Card/onlySource.mov", "s");
    // These are plain nodes, not checksum nodes, so the checksumNode helper cannot be used on
    // them.
    auto sourceRoot = std::make_shared<FileSystemTreeNode>((dir.path() / "one/Card").string());
    auto compareRoot = std::make_shared<FileSystemTreeNode>((dir.path() / "two/Card").string());
    // Both trees are filled before they are associated, because the pairing works on the children
    // it finds.
    buildFileSystemTree(sourceRoot, true);
    buildFileSystemTree(compareRoot, true);
    auto tree = associate(sourceRoot, compareRoot);
    const auto& root = *tree->associationRoot();

    struct Case {
        std::int64_t set;
        std::string name;
        std::optional<MatchLevel> level;
    };
    // Every chosen attribute has to hold: resized.mov is full with 16 alone, but 17 adds 1, the
    // size, and takes it down to partial. Sub is partial by size because its contents are 1 byte
    // on one side and 2 on the other.
    const std::vector<Case> cases{
        {1, "same.mov", MatchLevel::full},
        {1, "resized.mov", MatchLevel::partial},
        {17, "resized.mov", MatchLevel::partial},
        {16, "resized.mov", MatchLevel::full},
        // A folder's size is that of its contents.
        {1, "Sub", MatchLevel::partial},
        {16, "Sub", MatchLevel::full},
        // Checksum asked of trees without checksums: shared by no pair.
        {8, "same.mov", MatchLevel::partial},
        // Nothing to compare: every pair counts as equal, as in the comparison.
        {0, "resized.mov", MatchLevel::full},
        {1, "onlySource.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        FileSystemCompareTwoDirectoriesViewModel model;
        // The map is keyed by the URLs of the same roots that the tree was built from.
        model.loadResults(FileEqualityAttributes(c.set), TreeAssociations{{sourceRoot->url(), {{compareRoot->url(), tree}}}});
        const auto& node = child(root, c.name);
        // A pair has one level, so both outlines must show the same result for it.
        for (const auto side : {DirectoryOutlineSide::source, DirectoryOutlineSide::comparison}) {
            const auto state = model.rowState(node, side);
            EXPECT_EQ(state.matchLevel, c.level) << c.name << " with set " << c.set;
        }
    }
    FileSystemCompareTwoDirectoriesViewModel model;
    model.loadResults(FileEqualityAttributes::size, TreeAssociations{{sourceRoot->url(), {{compareRoot->url(), tree}}}});
    // The rule holds below the top level too: deep.wav has 1 byte against 2 and is partial on its
    // own account.
    EXPECT_EQ(model.rowState(child(child(root, "Sub"), "deep.wav"), DirectoryOutlineSide::comparison).matchLevel,
              MatchLevel::partial);
}

TEST_F(CompareDirectoriesTest, DetailsOfTheSelectedPairOnEachSide) {
    const auto& root = *tree->associationRoot();
    // Two checksums are stored so that the details have to choose between them; the source side
    // has no node for this item.
    checksumNode(child(root, "onlyCopy.mov").compareTreeNode).checksumLookup = {{1, "md5"}, {2, "xx"}};
    FileSystemCompareTwoDirectoriesViewModel model;
    model.loadResults(std::nullopt, TreeAssociations{{src, {{dst, tree}}}});
    EXPECT_TRUE(model.firstDirectorySelectionDetailsModel.isHidden);

    model.selectionDidChange(&child(root, "onlyCopy.mov"));
    // These are references to the model's own members, so the checks further down see what each
    // later selection changed.
    const auto& left = model.firstDirectorySelectionDetailsModel;
    const auto& right = model.secondDirectorySelectionDetailsModel;
    EXPECT_FALSE(left.isHidden);
    EXPECT_FALSE(right.isHidden);
    // The missing side stays visible and says so in every field, so the two panes remain
    // comparable.
    EXPECT_EQ(left.fileSize, kFilePathDoesNotExist);
    EXPECT_EQ(left.checksumType, kFilePathDoesNotExist);
    EXPECT_EQ(left.checksumValue, kFilePathDoesNotExist);
    EXPECT_EQ(right.fileSize, "1 byte");
    // With values under 1 and 2 both present, the entry under 2 is the one shown.
    EXPECT_EQ(right.checksumType, "xxHash64");
    EXPECT_EQ(right.checksumValue, "xx");

    // A checksum node without checksums leaves nothing of the pair before.
    model.selectionDidChange(&child(root, "same.mov"));
    // The size is that of the new selection, and the checksum texts are replaced too, so xx from
    // the item before cannot linger.
    EXPECT_EQ(right.fileSize, "4 bytes");
    EXPECT_EQ(right.checksumType, kNoChecksumComputed);
    EXPECT_EQ(right.checksumValue, kNoChecksumComputed);

    FileSystemCompareTwoDirectoriesSelectedItemViewModel plain;
    // The path does not exist and the node is a plain one, so both fallback texts appear: size not
    // found instead of zero bytes, and no checksum computed.
    plain.showDetails(FileSystemTreeNode((dir.path() / "missing").string()));
    EXPECT_EQ(plain.fileSize, kSizeNotFound);
    EXPECT_EQ(plain.checksumType, kNoChecksumComputed);

    // A null node means that nothing is selected, which hides the details on both sides again.
    model.selectionDidChange(nullptr);
    EXPECT_TRUE(left.isHidden);
    EXPECT_TRUE(right.isHidden);
}

}  // namespace
}  // namespace sumwise

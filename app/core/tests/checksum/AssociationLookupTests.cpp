// Pairing by name through the per-folder name lookup: with repeated and
// canonically equal names on either side, the last equal entry wins, as a
// scan of every child would decide.

#include <gtest/gtest.h>

#include "outside/foundation/KeyedArchive.hpp"
#include "trees/FileSystemAssociationTree.hpp"

namespace sumwise {
namespace {

namespace fnd = outside::foundation;
using nlohmann::json;

json entry(const std::string& name, bool folder, json children = json::array()) {
    json o = fnd::archiveObject(FileSystemTreeNode::kClassName);
    o["pathComponent"] = name;
    o["savedIsDirectory"] = folder;
    o["children"] = std::move(children);
    return o;
}

FileSystemTreeNodePtr unarchived(const json& description) {
    auto root = FileSystemTreeNode::unarchiveTree(fnd::archivedData(description));
    EXPECT_TRUE(root.ok());
    return root.ok() ? root.value() : nullptr;
}

TEST(AssociationLookup, LastEqualNameWinsOnEitherSide) {
    const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
    // Source side: two canonically equal folders; the compare entry pairs with the second.
    auto source = unarchived(entry("/s", true, json::array({entry(nfc, true), entry(nfd, true), entry("k", false)})));
    // Compare side: a name the source lacks, twice in two spellings, each
    // with a child; the second joins the node the first made.
    const std::string other = "\xC3\x85" "r", otherDecomposed = "A\xCC\x8A" "r";
    auto compare = unarchived(entry("/c", true,
                                    json::array({entry(nfc, true, json::array({entry("in", false)})),
                                                 entry(other, true, json::array({entry("one", false)})),
                                                 entry(otherDecomposed, true, json::array({entry("two", false)})),
                                                 entry("k", false)})));
    FileSystemAssociationTree tree(source, compare);
    tree.buildAssociations();
    const auto& top = tree.associationRoot()->children;
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0]->compareTreeNode.lock(), nullptr);
    EXPECT_EQ(top[1]->compareTreeNode.lock(), compare->children()[0]);
    ASSERT_EQ(top[1]->children.size(), 1u);
    EXPECT_EQ(top[1]->children[0]->moniker, "in");
    EXPECT_EQ(top[2]->compareTreeNode.lock(), compare->children()[3]);
    // The compare-only folder was made from the first spelling and holds the
    // link to the last; the children of both are under it.
    EXPECT_EQ(top[3]->moniker, other);
    EXPECT_EQ(top[3]->sourceTreeNode.lock(), nullptr);
    EXPECT_EQ(top[3]->compareTreeNode.lock(), compare->children()[2]);
    ASSERT_EQ(top[3]->children.size(), 2u);
    EXPECT_EQ(top[3]->children[0]->moniker, "one");
    EXPECT_EQ(top[3]->children[1]->moniker, "two");
}

}  // namespace
}  // namespace sumwise

// The breadth-first tree builder and the file traversal.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ChecksumTestSupport.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "trees/DirectoryMatcher.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// Names of the direct children in the order the node stores them, which is the order of the
// directory listing.
std::vector<std::string> names(const FileSystemTreeNodePtr& node) {
    std::vector<std::string> out;
    for (const auto& child : node->children()) out.push_back(child->pathComponent());
    return out;
}

// Works on its own copy, so the caller's listing order is kept. Tests sort before comparing
// because the file system may list entries in any order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Depth below the root of a built node.
int depthOf(const FileSystemTreeNodePtr& node) {
    // Counts the steps up to a node without a parent: 0 for the root, 1 for its children. The root
    // has to be alive, since a node whose parent is gone would seem to be at the top.
    int depth = 0;
    for (auto p = node->parent(); p; p = p->parent()) ++depth;
    return depth;
}

// Gives each test a fresh folder with two visible entries in its root, A and b.mov, and three
// hidden ones. Tests may add or delete files, as the folder is not shared between them.
class TreeWalker : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "root/b.mov", "b");
        writeFile(dir / "root/.hidden", "h");
        writeFile(dir / "root/._b.mov", "appledouble");
        writeFile(dir / "root/A/a1.mov", "a1");
        writeFile(dir / "root/A/deeper/d.mov", "d");
        // The file inside has a visible name, so it stays out of the tree only if the hidden
        // folder above it is not entered.
        writeFile(dir / "root/.git/config", "x");
    }
    TempFolder dir;
};

TEST_F(TreeWalker, BreadthFirstSkipsHiddenAndKeepsRootClass) {
    auto root = std::make_shared<ChecksumFileSystemTreeNode>((dir / "root").string());
    std::vector<FileSystemTreeNodePtr> visited;
    buildFileSystemTree(root, true, [&](const FileSystemTreeNodePtr& node, bool&) {
        // The visitor is called when the node is already tied to its parent, so it may ask for the
        // node's location or depth.
        EXPECT_TRUE(node->parent());
        visited.push_back(node);
    });
    EXPECT_EQ(sorted(names(root)), (std::vector<std::string>{"A", "b.mov"}));
    ASSERT_EQ(visited.size(), 5u);  // b.mov, A, a1.mov, deeper, d.mov
    // Depth may stay the same or grow from one visit to the next. Going down into A before the
    // root's entries are finished would break this.
    for (std::size_t i = 1; i < visited.size(); ++i) EXPECT_LE(depthOf(visited[i - 1]), depthOf(visited[i]));
    for (const auto& node : visited) {
        // The root was made as a checksum node, and the nodes created below it must take the same
        // class.
        EXPECT_TRUE(std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(node));
        EXPECT_NE(node->pathComponent().front(), '.');
    }
    // Children keep the listing order the visitor saw.
    std::vector<std::string> rootVisits;
    for (const auto& node : visited) {
        if (depthOf(node) == 1) rootVisits.push_back(node->pathComponent());
    }
    EXPECT_EQ(rootVisits, names(root));
}

TEST_F(TreeWalker, ShallowListsOnlyTheRoot) {
    auto root = std::make_shared<FileSystemTreeNode>((dir / "root").string());
    buildFileSystemTree(root, false);
    // The visible entries are A and b.mov. The count is asserted first because the loop below
    // would pass on an empty list.
    ASSERT_EQ(root->children().size(), 2u);
    // Folder A does hold files on the disk, so an empty list here shows that the walk did not go
    // down.
    for (const auto& child : root->children()) EXPECT_TRUE(child->children().empty());
}

TEST_F(TreeWalker, StopFlagFinishesTheCurrentFolder) {
    // A third visible entry in the root, so the stop set at the first visit comes with two
    // siblings still to be delivered.
    writeFile(dir / "root/c.mov", "c");
    auto root = std::make_shared<FileSystemTreeNode>((dir / "root").string());
    int visits = 0;
    buildFileSystemTree(root, true, [&](const FileSystemTreeNodePtr&, bool& stop) {
        ++visits;
        stop = true;
    });
    // The flag is set at visit 1, and the other two entries of the same folder are still created
    // and reported. The flag takes effect before the next folder is listed.
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(root->children().size(), 3u);
    for (const auto& child : root->children()) {
        EXPECT_TRUE(child->children().empty());
        // Never listed: its contents are unknown, not empty.
        if (child->pathComponent() == "A") {
            EXPECT_EQ(child->walkState(), WalkState::unlisted);
        }
    }
}

TEST_F(TreeWalker, CancelFlagStopsBeforeTheNextFolder) {
    // The flag is set before the walk starts, so not even the root gets listed. The visitor is
    // left empty in the call below.
    std::atomic<bool> cancel{true};
    auto root = std::make_shared<FileSystemTreeNode>((dir / "root").string());
    buildFileSystemTree(root, true, {}, &cancel);
    EXPECT_TRUE(root->children().empty());
    // The root does have contents, so it must stay marked as unlisted and not pass for an empty
    // folder.
    EXPECT_EQ(root->walkState(), WalkState::unlisted);
}

TEST_F(TreeWalker, RootThatIsAFileOrMissingCreatesNothing) {
    for (const fs::path& path : {dir / "root/b.mov", dir / "nothing"}) {
        auto root = std::make_shared<FileSystemTreeNode>(path.string());
        int visits = 0;
        buildFileSystemTree(root, true, [&](const FileSystemTreeNodePtr&, bool&) { ++visits; });
        // The root itself is not reported to the visitor, so a root without a listing gives no
        // visits at all.
        EXPECT_EQ(visits, 0);
        EXPECT_TRUE(root->children().empty());
    }
}

TEST_F(TreeWalker, SymlinkRootIsListedAndLoopsEnd) {
    // The link lies beside the real folder, so the walk starts from a path that is itself a link.
    fs::create_directory_symlink(dir / "root", dir / "link");
    // A link inside A back to the root, and one to A itself.
    fs::create_directory_symlink(dir / "root", dir / "root/A/up");
    // Both links lead back to a folder that the walk has already entered. Following them would
    // make it go round without end.
    fs::create_directory_symlink(dir / "root/A", dir / "root/A/deeper/again");
    auto root = std::make_shared<FileSystemTreeNode>((dir / "link").string());
    std::size_t visits = 0;
    buildFileSystemTree(root, true, [&](const FileSystemTreeNodePtr&, bool&) { ++visits; });
    EXPECT_EQ(sorted(names(root)), (std::vector<std::string>{"A", "b.mov"}));
    // The fixture gives five nodes and the two links add one each. A link gets its own node even
    // though its target is not entered again.
    EXPECT_EQ(visits, 7u);  // b.mov, A, a1.mov, deeper, up, d.mov, again
    std::size_t unlisted = 0;
    // Held in a std::function that it captures by reference, so that it can call itself for the
    // children.
    std::function<void(const FileSystemTreeNodePtr&)> count = [&](const FileSystemTreeNodePtr& n) {
        if (n->walkState() == WalkState::unlisted) ++unlisted;
        for (const auto& c : n->children()) count(c);
    };
    count(root);
    EXPECT_EQ(unlisted, 2u);  // up and again: folders already entered
}

TEST_F(TreeWalker, FolderThatCannotBeListedGetsNoChildren) {
    // A plain file where a folder was expected stands for a folder that
    // vanished or was replaced between two steps.
    auto root = std::make_shared<FileSystemTreeNode>((dir / "root").string());
    // A shallow build lists the root alone, so node A exists as a child and its contents have not
    // been looked at yet.
    buildFileSystemTree(root, false);
    fs::remove_all(dir / "root/A");
    writeFile(dir / "root/A", "now a file");
    for (const auto& child : root->children()) {
        // Each child gets its own queue, entered set and stop flag, so what happens to one cannot
        // affect the other.
        std::deque<FileSystemTreeNodePtr> queue{child};
        EnteredFolders entered;
        bool stop = false;
        // Runs the expansion step directly on a queue holding one node, with the root passed along
        // and no visitor. The node must be taken off the queue even though it has nothing to list.
        expandFileSystemTreeQueue(queue, *root, {}, stop, true, entered);
        EXPECT_TRUE(queue.empty());
        EXPECT_TRUE(child->children().empty());
        // Holds for b.mov, which was a file all along, and for A, whose state must follow what is
        // on the disk now.
        EXPECT_EQ(child->walkState(), WalkState::file);
    }
}

TEST(FileTraversal, VisitsFilesLevelByLevelWithoutTheDisk) {
    // An unarchived tree with saved folder flags, at a path that does not exist.
    namespace fnd = outside::foundation;
    using nlohmann::json;
    // Builds one archived node. The saved folder flag lets the node say what it is without the
    // disk, and leaving out the third argument gives it no children.
    auto node = [](const std::string& name, bool folder, json children = json::array()) {
        json o = fnd::archiveObject(FileSystemTreeNode::kClassName);
        o["pathComponent"] = name;
        o["savedIsDirectory"] = folder;
        o["children"] = std::move(children);
        return o;
    };
    // The root holds A with a1 and a2, then the file r, then B with b1. Putting r after A makes a
    // level-by-level walk differ from one that goes down first.
    json tree = node("/no/such/place", true,
                     json::array({node("A", true, json::array({node("a1", false), node("a2", false)})),
                                  node("r", false), node("B", true, json::array({node("b1", false)}))}));
    auto root = FileSystemTreeNode::unarchiveTree(fnd::archivedData(tree));
    ASSERT_TRUE(root.ok());
    std::vector<std::string> order;
    traverseFileNodes<FileSystemTreeNode>(root.value(), [&](const FileSystemTreeNodePtr& n, bool&) {
        order.push_back(n->pathComponent());
    });
    // The file r is one level down and so comes before a1, a2 and b1, although A is listed ahead
    // of it. Folders are walked through but not reported.
    EXPECT_EQ(order, (std::vector<std::string>{"r", "a1", "a2", "b1"}));
    // The stop flag ends the walk right after the visit that set it.
    order.clear();
    traverseFileNodes<FileSystemTreeNode>(root.value(), [&](const FileSystemTreeNodePtr& n, bool& stop) {
        order.push_back(n->pathComponent());
        // The size is 1 after r and 2 after a1, so the flag is set during the second visit and a2,
        // in the same folder, is not reached.
        stop = order.size() == 2;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"r", "a1"}));
    // A traversal that takes checksum nodes passes plain ones over.
    int visits = 0;
    // The tree was restored from plain nodes, so none of its four files has the class asked for
    // here.
    traverseFileNodes<ChecksumFileSystemTreeNode>(root.value(),
                                                  [&](const ChecksumFileSystemTreeNodePtr&, bool&) { ++visits; });
    EXPECT_EQ(visits, 0);
}

}  // namespace
}  // namespace sumwise

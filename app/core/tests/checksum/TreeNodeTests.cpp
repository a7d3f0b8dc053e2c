// Tree nodes: locations, attributes from disk and caches, size passes,
// checksum comparison, equality attributes and keyed archiving.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ChecksumTestSupport.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/DirectoryMatcher.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace flog = outside::foundation::log;
using testing::TempFolder;
using testing::writeFile;

TEST(TreeNode, UrlAppendsNamesAndFallsBackToRootWhenParentIsGone) {
    auto root = std::make_shared<FileSystemTreeNode>("/Volumes/Card/A001");
    // The child is given its parent but does not keep it alive, which the last check depends on.
    auto child = root->makeNode("C0001.MXF", root);
    EXPECT_EQ(root->url(), fs::path("/Volumes/Card/A001"));
    EXPECT_EQ(child->url(), fs::path("/Volumes/Card/A001/C0001.MXF"));
    // A name is one component, even one that looks like an absolute path.
    auto odd = root->makeNode("/etc", root);
    // Joining with the path operator would let "/etc" replace everything before it. The result is
    // normalized first so that a doubled separator does not matter.
    EXPECT_EQ(odd->url().lexically_normal(), fs::path("/Volumes/Card/A001/etc"));
    // Drops the last owner of the root while the child lives on. With no parent to ask, the
    // child's location shrinks to its own name instead of failing.
    root.reset();
    EXPECT_EQ(child->url(), fs::path("C0001.MXF"));
}

TEST(TreeNode, SizesOfUnlistedFolderAndMissingFile) {
    TempFolder dir;
    fs::create_directory(dir / "empty");
    auto folder = std::make_shared<FileSystemTreeNode>((dir / "empty").string());
    // No walk has listed this folder, and its size is still a known 0 rather than an empty value.
    EXPECT_EQ(folder->fileSize(), std::optional<std::uint64_t>(0));

    // The capture starts after the folder was asked, so the counts below belong to the missing
    // file.
    flog::Capture capture;
    auto missing = std::make_shared<FileSystemTreeNode>((dir / "nothing.mov").string());
    EXPECT_FALSE(missing->isDirectory());
    // A size that cannot be read is an empty optional, which keeps it apart from a real size of 0.
    // The failure is logged once, and the date below follows the same rule with its own message.
    EXPECT_EQ(missing->fileSize(), std::nullopt);
    EXPECT_EQ(capture.count(flog::Level::error, "File size retrieval error: "), 1u);
    EXPECT_EQ(missing->dateModified(), std::nullopt);
    EXPECT_EQ(capture.count(flog::Level::error, "Date modified retrieval error: "), 1u);
}

TEST(TreeNode, TotalSizeCachesFilesAndNonEmptyFoldersOnly) {
    TempFolder dir;
    fs::create_directories(dir / "top/empty");
    writeFile(dir / "top/ten.bin", "0123456789");
    auto root = std::make_shared<FileSystemTreeNode>((dir / "top").string());
    buildFileSystemTree(root, true);
    ASSERT_EQ(root->children().size(), 2u);
    // Ten bytes from ten.bin and nothing from the empty folder make 10.
    EXPECT_EQ(FileSystemTreeNode::totalSize(*root, true), 10u);
    for (const auto& child : root->children()) {
        if (child->pathComponent() == "ten.bin") {
            EXPECT_EQ(child->cachedFileSize(), std::optional<std::uint64_t>(10));
        } else {
            // The empty folder adds 0 to the sum, but that 0 is not stored as its size.
            EXPECT_EQ(child->cachedFileSize(), std::nullopt);
        }
    }
    // The size pass returns the total without storing it on the root it was given. Storing it
    // takes the separate pass on the next line, which returns the same 10.
    EXPECT_EQ(root->cachedFileSize(), std::nullopt);
    EXPECT_EQ(FileSystemTreeNode::cacheDirectorySizes(*root), 10u);
    EXPECT_EQ(root->cachedFileSize(), std::optional<std::uint64_t>(10));
}

TEST(TreeNode, ChecksumsMatchTable) {
    // Two checksum tables keyed by algorithm, and whether nodes that carry them should match.
    struct Case {
        std::map<ChecksumType, std::string> mine, theirs;
        bool match;
    };
    // A match needs at least one algorithm in common, and the common ones must agree, with letter
    // case in the hex text ignored. In the first row type 8 exists on one side and is passed over.
    // In the last row type 1 agrees, but "ee" against "ff" for type 8 spoils the match.
    const Case cases[] = {
        {{{1, "ab12"}}, {{1, "AB12"}, {8, "ff"}}, true},
        {{{1, "ab12"}}, {{8, "ff"}}, false},
        {{}, {{1, "ab12"}}, false},
        {{{1, "ab12"}, {8, "ee"}}, {{1, "ab12"}, {8, "ff"}}, false},
    };
    for (const auto& c : cases) {
        ChecksumFileSystemTreeNode a("/a"), b("/b");
        a.checksumLookup = c.mine;
        b.checksumLookup = c.theirs;
        EXPECT_EQ(a.checksumsMatch(b), c.match);
    }
    ChecksumFileSystemTreeNode a("/a"), b("/b");
    a.checksumLookup = {{1, "ab"}, {2, "cd"}};
    b.checksumLookup = {{1, "AB"}};
    // Type 2 exists in a alone. With false as the second argument it is reported as a mismatch,
    // and with true it is left out of the result.
    EXPECT_EQ(a.checksumComparison(b, false), (std::map<ChecksumType, bool>{{1, true}, {2, false}}));
    EXPECT_EQ(a.checksumComparison(b, true), (std::map<ChecksumType, bool>{{1, true}}));
}

TEST(TreeNode, SharedEqualityAttributesComparePathsExactly) {
    TempFolder dir;
    // The three files hold three bytes each, so size cannot tell them apart and the differences
    // checked below have to come from the path or the content.
    writeFile(dir / "one/clip.mov", "abc");
    writeFile(dir / "two/CLIP.MOV", "xyz");
    writeFile(dir / "one/Clip.mov", "abc");
    auto a = std::make_shared<FileSystemTreeNode>((dir / "one/clip.mov").string());
    // A different spelling of the same location. It must count as the same file, so comparing the
    // two path strings as written would not be enough.
    auto same = std::make_shared<FileSystemTreeNode>((dir / "one/../one/clip.mov").string());
    auto otherCase = std::make_shared<FileSystemTreeNode>((dir / "one/Clip.mov").string());
    auto elsewhere = std::make_shared<FileSystemTreeNode>((dir / "two/CLIP.MOV").string());
    EXPECT_EQ(a->sharedEqualityAttributes(*a), FileEqualityAttributes::all);
    EXPECT_EQ(a->sharedEqualityAttributes(*same), FileEqualityAttributes::all);
    // Another file on a case-sensitive file system, not the same one.
    const auto shared = a->sharedEqualityAttributes(*otherCase);
    EXPECT_NE(shared, FileEqualityAttributes::all);
    // Both files hold "abc", so the size bit is shared although the names differ in the case of
    // one letter.
    EXPECT_TRUE(shared.contains(FileEqualityAttributes::size));
    EXPECT_FALSE(shared.contains(FileEqualityAttributes::name));
    EXPECT_FALSE(a->sharedEqualityAttributes(*elsewhere).contains(FileEqualityAttributes::name));

    // Checksums add their bit only between checksum nodes that match.
    ChecksumFileSystemTreeNode c1((dir / "one/clip.mov").string()), c2((dir / "two/CLIP.MOV").string());
    c1.checksumLookup = {{1, "aa"}};
    c2.checksumLookup = {{1, "AA"}};
    // The digests differ in letter case alone, so the checksum bit is set even though these are
    // two different files with different names.
    EXPECT_TRUE(c1.sharedEqualityAttributes(c2).contains(FileEqualityAttributes::checksum));
    c2.checksumLookup = {{1, "bb"}};
    EXPECT_FALSE(c1.sharedEqualityAttributes(c2).contains(FileEqualityAttributes::checksum));
}

TEST(TreeNode, ArchiveRoundTripAnswersAfterFilesAreDeleted) {
    TempFolder dir;
    writeFile(dir / "card/a.mov", "12345");
    writeFile(dir / "card/sub/b.mov", "1");
    auto root = std::make_shared<ChecksumFileSystemTreeNode>((dir / "card").string());
    buildFileSystemTree(root, true);
    // These values are not digests of anything in the folder. They just have to come back
    // unchanged from the archive.
    root->checksumLookup = {{1, "00ff"}, {2, "abcd"}};
    std::vector<std::pair<fs::path, std::optional<std::uint64_t>>> before;
    // Notes location and size for each file in walk order, here 5 bytes for a.mov and 1 byte for
    // sub/b.mov, to compare with the restored tree.
    traverseFileNodes<FileSystemTreeNode>(root, [&](const FileSystemTreeNodePtr& n, bool&) {
        before.emplace_back(n->url(), n->fileSize());
    });
    const auto modified = root->children().front()->dateModified();
    // The archive has to be made while the files still exist, as sizes and dates cannot be read
    // from the disk after the next line.
    const auto data = FileSystemTreeNode::archivedData(*root);
    fs::remove_all(dir / "card");

    // The second argument names the class that the root must have for the archive to be accepted.
    auto back = FileSystemTreeNode::unarchiveTree(data, ChecksumFileSystemTreeNode::kClassName);
    ASSERT_TRUE(back.ok()) << back.error().message();
    auto restored = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(back.value());
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isDirectory());
    EXPECT_EQ(restored->checksumLookup, root->checksumLookup);
    std::vector<std::pair<fs::path, std::optional<std::uint64_t>>> after;
    traverseFileNodes<FileSystemTreeNode>(restored, [&](const FileSystemTreeNodePtr& n, bool&) {
        // The class must survive for the files inside the tree and not just for its root.
        EXPECT_TRUE(std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(n));
        after.emplace_back(n->url(), n->fileSize());
    });
    // Compares whole lists, so the order of the files must match as well as their locations and
    // sizes, with nothing left on the disk to ask.
    EXPECT_EQ(after, before);
    for (const auto& child : restored->children()) {
        if (child->pathComponent() == "a.mov") {
            EXPECT_EQ(child->dateModified(), modified);
        }
    }
}

TEST(TreeNode, ArchiveReadingRefusesBadInput) {
    using nlohmann::json;
    namespace fnd = outside::foundation;
    // No "pathComponent": the node, and so the tree, does not read.
    json noPath = fnd::archiveObject(FileSystemTreeNode::kClassName);
    // The list of children is present and empty, which leaves the absent path as the reason for
    // the refusal.
    noPath["children"] = json::array();
    EXPECT_FALSE(FileSystemTreeNode::unarchiveTree(fnd::archivedData(noPath)).ok());
    // A child without a path fails the whole tree.
    json root = fnd::archiveObject(FileSystemTreeNode::kClassName);
    root["pathComponent"] = "/x";
    // The root has its own path this time. The fault lies in the child, and the tree must be
    // refused as a whole rather than read without that child.
    root["children"] = json::array({noPath});
    EXPECT_FALSE(FileSystemTreeNode::unarchiveTree(fnd::archivedData(root)).ok());
    // A class that is no node class is refused.
    json alien = fnd::archiveObject("NSTask");
    // The path is given so that the class name is what the reader objects to.
    alien["pathComponent"] = "/x";
    EXPECT_FALSE(FileSystemTreeNode::unarchiveTree(fnd::archivedData(alien)).ok());
    // A plain node where a checksum node is required.
    json plain = fnd::archiveObject(FileSystemTreeNode::kClassName);
    plain["pathComponent"] = "/x";
    EXPECT_FALSE(FileSystemTreeNode::unarchiveTree(fnd::archivedData(plain), ChecksumFileSystemTreeNode::kClassName).ok());
    // The same bytes are accepted when no class is asked for, which shows that the refusal above
    // came from the required class.
    EXPECT_TRUE(FileSystemTreeNode::unarchiveTree(fnd::archivedData(plain)).ok());
    // Bytes that form no archive must come back as a failed result. An exception would end the
    // test as a failure.
    const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13};
    EXPECT_FALSE(FileSystemTreeNode::unarchiveTree(garbage).ok());
}

TEST(TreeNode, UnreadableFileIsArchivedWithoutSizeAndAsksTheDiskAgain) {
    TempFolder dir;
    auto node = std::make_shared<FileSystemTreeNode>((dir / "later.bin").string());
    // The file does not exist yet, so there is no size to save.
    const auto data = FileSystemTreeNode::archivedData(*node);
    auto back = FileSystemTreeNode::unarchiveTree(data);
    ASSERT_TRUE(back.ok());
    // The gap must come back as an unknown size. A stored 0 would be taken for an empty file and
    // hide the real size later.
    EXPECT_EQ(back.value()->cachedFileSize(), std::nullopt);
    // The file appears after the node was restored, so the 3 expected below can come from the disk
    // alone.
    writeFile(dir / "later.bin", "abc");
    EXPECT_EQ(back.value()->fileSize(), std::optional<std::uint64_t>(3));
}

TEST(UnicodeNames, CanonicalEquivalenceAndOrder) {
    const std::string composed = "caf\xC3\xA9";     // é precomposed
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
    EXPECT_TRUE(namesCanonicallyEqual(composed, decomposed));
    // Canonical equality joins different encodings of the same letter, but it does not fold letter
    // case.
    EXPECT_FALSE(namesCanonicallyEqual("Clip.MOV", "clip.mov"));
    EXPECT_EQ(nfcName(decomposed), composed);
    // The byte 0xFF cannot occur in UTF-8, so there is no NFC form to compute and the name has to
    // come back as it was.
    const std::string invalid = "bad\xFF";
    EXPECT_EQ(nfcName(invalid), invalid);
    // Replacing each bad byte with one common marker would make these two names equal. They have
    // to stay different.
    EXPECT_FALSE(namesCanonicallyEqual(invalid, "bad\xFE"));
    EXPECT_TRUE(canonicalNameLess("A", "a"));
    // Order goes by code value and not by alphabet: "Z" is 0x5A and "a" is 0x61, so capitals come
    // before small letters.
    EXPECT_TRUE(canonicalNameLess("Z", "a"));
    EXPECT_TRUE(canonicalNameLess("a", "b"));
}

}  // namespace
}  // namespace sumwise

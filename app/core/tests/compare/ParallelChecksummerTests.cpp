// The folder comparisons' parallel passes: sizes read in one look per item
// must agree with the tree nodes' own sum, and a file that changed after its
// earlier look must get no checksum.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "compare/ParallelFileChecksummer.hpp"
#include "tests/compare/CompareTestSupport.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::oracleOutput;
using testing::toolDigest;
using testing::TempFolder;
using testing::writeFile;

// Serves both as the type asked of checksumFiles and as the key into each result's checksums map.
// The digests found under it are held against xxhsum -H1.
constexpr ChecksumType kXXHash64 = 2;

// GNU find's sum of the file sizes below root, links followed, hidden names
// left out as the tree walk leaves them out. A link to a folder already
// walked is not entered again by the walk, so find skips it as well.
std::uint64_t findSum(const fs::path& root) {
    // -mindepth 1 keeps the tests off root itself, so find prints nothing when root is a plain
    // file; call this for folders only. With -L a link to a file counts with its target's size,
    // while a dangling link stays a link and fails -type f. find itself turns the escaped \n into
    // a line end.
    std::istringstream sizes(oracleOutput({"find", "-L", root.string(), "-mindepth", "1", "(", "-name", ".*", "-o", "-name",
                                           "clips-link", ")", "-prune", "-o", "-type", "f", "-printf", "%s\\n"}));
    std::uint64_t sum = 0;
    // Ends at the first failed read, so empty output gives 0, the right answer for an empty
    // folder.
    for (std::uint64_t size = 0; sizes >> size;) sum += size;
    return sum;
}

// The cached sizes of a tree, level by level, with the names.
std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cachedSizes(const FileSystemTreeNodePtr& root) {
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> out;
    std::vector<FileSystemTreeNodePtr> level{root};
    // Goes by index because push_back may move the vector's storage while the loop runs, which
    // would break iterators. The order is part of the result: two trees compare equal only if
    // their children are listed in the same order.
    for (std::size_t i = 0; i < level.size(); ++i) {
        out.emplace_back(level[i]->pathComponent(), level[i]->cachedFileSize());
        for (const auto& child : level[i]->children()) level.push_back(child);
    }
    return out;
}

TEST(ParallelSizingTest, AgreesWithTheNodeSumAndWithFind) {
    TempFolder dir;
    const fs::path root = dir / "card";
    writeFile(root / "A001.mov", std::string(5000, 'a'));
    writeFile(root / "empty.bin", "");
    // These 77 bytes must be missing from every sum.
    writeFile(root / ".hidden", std::string(77, 'h'));
    writeFile(root / "CLIPS" / "B002.mov", std::string(1234, 'b'));
    writeFile(root / "CLIPS" / "deep" / "er" / "C003.wav", std::string(9, 'c'));
    fs::create_directories(root / "emptyfolder");
    fs::create_directories(root / "onlyempty");
    writeFile(root / "onlyempty" / "zero", "");
    // Counted again at its target's size, so the whole tree comes to 5000 + 5000 + 1234 + 9 =
    // 11243 bytes.
    fs::create_symlink(root / "A001.mov", root / "link.mov");
    fs::create_symlink(root / "gone", root / "dangling");
    fs::create_symlink(root / "CLIPS", root / "clips-link");

    struct Case {
        const char* name;
        fs::path root;
    };
    const std::vector<Case> cases{{"folder tree", root},
                                  {"a sub-folder", root / "CLIPS"},
                                  {"an empty folder", root / "emptyfolder"},
                                  {"a plain file as root", root / "A001.mov"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two trees over one path, because totalSize leaves its sizes cached in the nodes. With a
        // single tree the second sum could be answered from the first one's caches.
        auto byNodes = std::make_shared<ChecksumFileSystemTreeNode>(c.root.native());
        auto byLooks = std::make_shared<ChecksumFileSystemTreeNode>(c.root.native());
        buildFileSystemTree(byNodes, true);
        buildFileSystemTree(byLooks, true);
        const std::uint64_t expected = FileSystemTreeNode::totalSize(*byNodes, true);
        const TreeAttributes attributes = ParallelFileChecksummer::attributesOfTrees({byLooks});
        // Has to run before the caches are compared, since this call is what fills those of
        // byLooks.
        EXPECT_EQ(FileSystemTreeNode::totalSize(*byLooks, true, &attributes), expected);
        EXPECT_EQ(cachedSizes(byLooks), cachedSizes(byNodes));
        // A file as root is left out here because findSum would answer 0 for it.
        if (fs::is_directory(c.root)) {
            EXPECT_EQ(expected, findSum(c.root));
        }
    }
}

TEST(ParallelSizingTest, OneLookServesTreesThatShareTheirPaths) {
    TempFolder dir;
    writeFile(dir / "x" / "one", "1");
    writeFile(dir / "x" / "sub" / "two", "22");
    auto first = std::make_shared<ChecksumFileSystemTreeNode>((dir / "x").native());
    auto second = std::make_shared<ChecksumFileSystemTreeNode>((dir / "x").native());
    buildFileSystemTree(first, true);
    buildFileSystemTree(second, true);
    const TreeAttributes attributes = ParallelFileChecksummer::attributesOfTrees({first, second});
    // 1 byte in one plus 2 bytes in sub/two.
    EXPECT_EQ(FileSystemTreeNode::totalSize(*first, true, &attributes), 3u);
    EXPECT_EQ(FileSystemTreeNode::totalSize(*second, true, &attributes), 3u);
    traverseFileNodes<ChecksumFileSystemTreeNode>(second, [&](const ChecksumFileSystemTreeNodePtr& node, bool&) {
        const std::string* path = attributes.pathOf(*node);
        // Inside the lambda a failed ASSERT returns from this one visit only; it does not end the
        // test.
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(*path, node->url().native());
    });
    // A node of no sized tree is not answered for.
    const ChecksumFileSystemTreeNode stranger((dir / "x" / "one").native());
    EXPECT_EQ(attributes.attributesOf(stranger), nullptr);
    EXPECT_EQ(attributes.pathOf(stranger), nullptr);
}

// Only trees of which one lies in another can list an item twice; then each
// item is still looked at once, and the nodes of both trees share that look.
TEST(ParallelSizingTest, PathsRepeatOnlyWhereOneTreeLiesInAnother) {
    TempFolder dir;
    writeFile(dir / "x" / "sub" / "two", "22");
    writeFile(dir / "xy" / "three", "333");
    writeFile(dir / "y" / "four", "4444");
    // x is a string prefix of xy but no folder above it, so a bare prefix test would get that pair
    // wrong. The slash at the end of x/ must not hide that x/sub lies within it.
    const struct {
        const char* first;
        const char* second;
        bool repeat;
    } cases[] = {
        {"x", "x", true}, {"x", "x/sub", true}, {"x/sub", "x", true}, {"x/", "x/sub", true},
        {"x", "xy", false}, {"x", "y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        auto first = std::make_shared<ChecksumFileSystemTreeNode>(dir.path().native() + "/" + c.first);
        auto second = std::make_shared<ChecksumFileSystemTreeNode>(dir.path().native() + "/" + c.second);
        buildFileSystemTree(first, true);
        buildFileSystemTree(second, true);
        const TreeAttributes attributes = ParallelFileChecksummer::attributesOfTrees({first, second});
        EXPECT_EQ(attributes.pathsMayRepeat(), c.repeat);
        // Keeps the address of the string first handed out for each path. The pointers lead into
        // attributes, which must outlive this map.
        std::map<std::string, const std::string*> lookOfPath;
        for (const auto& root : {first, second}) {
            traverseFileNodes<ChecksumFileSystemTreeNode>(root, [&](const ChecksumFileSystemTreeNodePtr& node, bool&) {
                const std::string* path = attributes.pathOf(*node);
                ASSERT_NE(path, nullptr);
                // Normalised on both sides, so that a doubled slash from a root such as x/ does
                // not count as a difference.
                EXPECT_EQ(fs::path(*path).lexically_normal(), node->url().lexically_normal());
                auto [it, inserted] = lookOfPath.emplace(*path, path);
                if (!inserted) {
                    // Compares addresses, not text: equal paths held in two separate strings would
                    // fail.
                    EXPECT_EQ(it->second, path) << "one look per item";
                }
            });
        }
    }
}

TEST(ParallelChecksumTest, EarlierLooksStandForTheLookBeforeTheRead) {
    TempFolder dir;
    const fs::path steady = dir / "steady.bin";
    const fs::path rewritten = dir / "rewritten.bin";
    const fs::path replaced = dir / "replaced.bin";
    const fs::path large = dir / "large.bin";  // more than one read
    const fs::path piped = dir / "piped.bin";
    writeFile(steady, std::string(70000, 's'));
    writeFile(rewritten, std::string(100, 'r'));
    writeFile(replaced, "old");
    std::string pattern(3u << 20, '\0');
    // The bytes vary with their position (index 7 gives 917 + 1 = 918, low byte 150), so a block
    // read twice or left out shows in the digest.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + i / 7);
    writeFile(large, pattern);
    writeFile(piped, "a file for now");
    const std::vector<fs::path> files{steady, rewritten, replaced, large, piped};
    std::vector<std::optional<fnd::FileAttributes>> earlier;
    // Must come before the changes below, as these looks are what the files are later judged
    // against.
    for (const auto& file : files) earlier.push_back(fnd::attributesOfItem(file).value());
    // After the earlier look one file grows, one is replaced by another file
    // and one by a FIFO that nobody writes to (it must not hold the pass up).
    writeFile(rewritten, std::string(200, 'R'));
    writeFile(dir / "other", "new");
    // Old and new contents are both 3 bytes long, so the size alone cannot give this change away.
    fs::rename(dir / "other", replaced);
    // mkfifo fails on a name that exists, so the file has to go first.
    fs::remove(piped);
    ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0);

    // Runs when a result is checked, after the changes, and so digests the present contents.
    const auto oracle = [](const fs::path& file) { return toolDigest("xxhsum -H1", file); };
    struct Case {
        const char* name;
        std::vector<std::optional<fnd::FileAttributes>> before;
        std::vector<bool> checksummed;
    };
    // Flags follow the order of files. With earlier looks, rewritten (100 bytes, now 200) and
    // replaced are refused; without them there is nothing to differ from, and both are checksummed
    // as they now stand. The FIFO is refused in each case.
    const std::vector<Case> cases{
        {"earlier looks", earlier, {true, false, false, true, false}},
        {"no earlier looks", {}, {true, true, true, true, false}},
        {"a list of the wrong length is not used", {earlier[0]}, {true, true, true, true, false}},
        {"an empty entry is looked at afresh",
         {earlier[0], std::nullopt, std::nullopt, earlier[3], std::nullopt},
         {true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = ParallelFileChecksummer::checksumFiles(files, {kXXHash64}, nullptr, {}, c.before);
        // An ASSERT, because the loop below indexes results by file position; a refused file still
        // holds its slot.
        ASSERT_EQ(results.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            if (c.checksummed[i]) {
                ASSERT_TRUE(results[i].attributes.has_value());
                EXPECT_EQ(results[i].attributes->size, fs::file_size(files[i]));
                EXPECT_EQ(results[i].checksums.at(kXXHash64), oracle(files[i]));
            } else {
                EXPECT_TRUE(results[i].checksums.empty());
                EXPECT_FALSE(results[i].attributes.has_value());
            }
        }
    }
}

TEST(ParallelChecksumTest, ManySmallFilesAgreeWithXxhsumAndReportEveryByte) {
    TempFolder dir;
    std::vector<fs::path> files;
    std::vector<std::optional<fnd::FileAttributes>> earlier;
    std::uint64_t total = 0;
    for (int i = 0; i < 64; ++i) {
        const fs::path file = dir / ("f" + std::to_string(i));
        // Sizes run from 0 bytes for f0 to 62811 for f63, 2009952 in all, so the empty file is
        // covered too.
        writeFile(file, std::string(static_cast<std::size_t>(i) * 997, static_cast<char>('a' + i % 26)));
        files.push_back(file);
        earlier.push_back(fnd::attributesOfItem(file).value());
        total += static_cast<std::uint64_t>(i) * 997;
    }
    // Atomic so that additions from parallel workers cannot be lost.
    std::atomic<std::uint64_t> reported{0};
    const auto results = ParallelFileChecksummer::checksumFiles(
        files, {1, kXXHash64}, nullptr, [&](std::uint64_t bytes) { reported += bytes; }, earlier);
    EXPECT_EQ(reported.load(), total);
    // Each tool runs once over all 64 files and prints one line per file in argument order, which
    // lets line i be matched with results[i].
    std::vector<std::string> md5Arguments{"md5sum"}, xxhArguments{"xxhsum", "-H1"};
    for (const auto& file : files) {
        md5Arguments.push_back(file.string());
        xxhArguments.push_back(file.string());
    }
    std::istringstream md5(oracleOutput(md5Arguments)), xxh(oracleOutput(xxhArguments));
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string md5Digest, xxhDigest, name;
        // The name is read only to move on to the next digest. Extraction splits at white space,
        // so this holds only while the paths contain none.
        md5 >> md5Digest >> name;
        xxh >> xxhDigest >> name;
        EXPECT_EQ(results[i].checksums.at(1), md5Digest) << files[i];
        EXPECT_EQ(results[i].checksums.at(kXXHash64), xxhDigest) << files[i];
    }
}

}  // namespace
}  // namespace sumwise

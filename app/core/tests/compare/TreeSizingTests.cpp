// The sizing pass of the file trees against GNU find, and the runs that size
// their trees through it (checksums, folder equality, containment, common
// files) against the same numbers.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checksum/ChecksumActivity.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/ParallelFileChecksummer.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "tests/compare/CompareTestSupport.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/TreeSizing.hpp"
#include "testsupport/ToolRunner.hpp"
#include "trees/TreeWalkers.hpp"


namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace flog = outside::foundation::log;
namespace qs = outside::QuillonSecurity;
using outside::foundation::MainQueue;
using testing::RecordingDelegate;
using testing::TempFolder;
using testing::writeFile;

using SizeMap = std::map<std::string, std::optional<std::uint64_t>>;

// Runs argv (no shell) and answers what it wrote on its standard output.
std::optional<std::string> outputOf(const std::vector<std::string>& arguments) {
    auto result = testsupport::runTool(arguments);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

// The size of every regular file below root as GNU find sees it, links
// followed and hidden entries left out (as the trees do).
std::map<std::string, std::uint64_t> findFileSizes(const fs::path& root) {
    const auto output = outputOf(
        {"find", "-L", root.native(), "-name", ".*", "-prune", "-o", "-type", "f", "-printf", "%s\t%p\n"});
    EXPECT_TRUE(output.has_value()) << "find did not run";
    std::map<std::string, std::uint64_t> sizes;
    std::size_t start = 0;
    while (output && start < output->size()) {
        const std::size_t end = output->find('\n', start);
        const std::string line = output->substr(start, end - start);
        const std::size_t tab = line.find('\t');
        sizes[line.substr(tab + 1)] = std::stoull(line.substr(0, tab));
        start = end == std::string::npos ? output->size() : end + 1;
    }
    return sizes;
}

std::uint64_t sumOf(const std::map<std::string, std::uint64_t>& sizes) {
    std::uint64_t sum = 0;
    for (const auto& [path, size] : sizes) sum += size;
    return sum;
}

// What find says lies below path (path itself when it is a file).
std::uint64_t bytesBelow(const std::map<std::string, std::uint64_t>& sizes, const std::string& path) {
    if (auto it = sizes.find(path); it != sizes.end()) return it->second;
    std::uint64_t sum = 0;
    const std::string prefix = path + "/";
    for (auto it = sizes.lower_bound(prefix); it != sizes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        sum += it->second;
    return sum;
}

// Visits every node with its path (built as url() builds it, without a climb
// to the root per node: the chain case has 2,000 levels).
template <class Visit>
void forEachNode(const FileSystemTreeNodePtr& root, const Visit& visit) {
    std::vector<std::pair<FileSystemTreeNode*, std::string>> stack{{root.get(), root->url().native()}};
    while (!stack.empty()) {
        auto [node, path] = std::move(stack.back());
        stack.pop_back();
        for (const auto& child : node->children()) stack.emplace_back(child.get(), path + "/" + child->pathComponent());
        visit(*node, path);
    }
}

SizeMap cachedSizes(const FileSystemTreeNodePtr& root) {
    SizeMap sizes;
    forEachNode(root, [&](const FileSystemTreeNode& node, const std::string& path) { sizes[path] = node.cachedFileSize(); });
    return sizes;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The caches a total-size pass with caching leaves, from find's numbers: each
// file of known size keeps it, each folder below the root keeps a total that
// is not 0, the root keeps nothing unless it is a file. Nodes listed below an
// entry that is a file now keep nothing.
SizeMap expectedTotalCaches(const FileSystemTreeNodePtr& root, const std::map<std::string, std::uint64_t>& sizes) {
    SizeMap expected;
    std::vector<std::string> files;  // nodes that are files now: nothing below them counts
    forEachNode(root, [&](const FileSystemTreeNode& node, const std::string& path) {
        while (!files.empty() && path.compare(0, files.back().size() + 1, files.back() + "/") != 0) files.pop_back();
        std::optional<std::uint64_t> cached;
        if (!files.empty()) {
            cached.reset();
        } else if (sizes.count(path) != 0) {
            cached = sizes.at(path);
        } else if (&node != root.get() && bytesBelow(sizes, path) != 0) {
            cached = bytesBelow(sizes, path);
        }
        if (sizes.count(path) != 0) files.push_back(path);
        expected[path] = cached;
    });
    return expected;
}

// The caches of a folder-size pass: every folder, the root included, keeps
// its total (also 0); files keep nothing.
SizeMap expectedFolderCaches(const FileSystemTreeNodePtr& root, const std::map<std::string, std::uint64_t>& sizes) {
    SizeMap expected;
    forEachNode(root, [&](const FileSystemTreeNode&, const std::string& path) {
        expected[path] = sizes.count(path) != 0 || !isFolder(path) ? std::nullopt : std::optional(bytesBelow(sizes, path));
    });
    return expected;
}

// Runs work on a thread whose stack is far too small for one frame per level
// of a 2,000-level tree.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    auto trampoline = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

constexpr int kChainDepth = 2000;

fs::path chainFolder(const fs::path& root, int depth) {
    std::string path = root.native();
    for (int level = 0; level < depth; ++level) path += "/d";
    return path;
}

// A chain this deep outgrows the descriptor limit of the library's recursive
// removal; GNU rm takes it down level by level.
void makeChain(const fs::path& root, int levels) {
    // Level by level: the library's create_directories gives up on a path
    // this long although the system takes it.
    fs::create_directories(root);
    for (int depth = 1; depth <= levels; ++depth) ASSERT_EQ(::mkdir(chainFolder(root, depth).c_str(), 0755), 0);
    for (int depth = 0; depth <= levels; depth += 250) {
        writeFile(chainFolder(root, depth) / "f", std::string(static_cast<std::size_t>(depth % 7 + 1), 'x'));
    }
}

void removeChain(const fs::path& root) { EXPECT_TRUE(outputOf({"rm", "-rf", root.native()}).has_value()); }

struct TreeCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Done after the tree is listed and before it is sized.
    std::function<void(const fs::path&)> afterListing;
    std::size_t unreadableFiles;  // "File size retrieval error" lines a pass writes
};

bool isChain(const TreeCase& c) { return std::string(c.name).find("chain") != std::string::npos; }

std::vector<TreeCase> treeCases() {
    return {
        {"an empty folder", [](const fs::path& root) { fs::create_directories(root); }, {}, 0},
        {"nested folders",
         [](const fs::path& root) {
             writeFile(root / "A001.mov", std::string(1000, 'a'));
             writeFile(root / "CLIPS/B002.mov", std::string(234, 'b'));
             writeFile(root / "CLIPS/deep/er/C003.wav", std::string(9, 'c'));
             writeFile(root / "CLIPS/zero.bin", "");
             fs::create_directories(root / "empty/emptier");
             writeFile(root / ".hidden", std::string(77, 'h'));
         },
         {}, 0},
        {"a folder of 5,000 small files",
         [](const fs::path& root) {
             for (int i = 0; i < 5000; ++i) writeFile(root / "many" / ("f" + std::to_string(i)), std::string(i % 13, 'm'));
         },
         {}, 0},
        {"a chain of 2,000 folders", [](const fs::path& root) { makeChain(root, kChainDepth); }, {}, 0},
        {"a file removed after listing",
         [](const fs::path& root) {
             writeFile(root / "keep.bin", std::string(40, 'k'));
             writeFile(root / "sub/gone.bin", std::string(50, 'g'));
         },
         [](const fs::path& root) { fs::remove(root / "sub/gone.bin"); }, 1},
        {"symbolic links",
         [](const fs::path& root) {
             writeFile(root / "real/A001.mov", std::string(321, 'r'));
             fs::create_symlink(root / "real/A001.mov", root / "link.mov");
             fs::create_symlink(root / "nowhere", root / "dangling");
         },
         {}, 1},
        {"a plain file where a folder was listed",
         [](const fs::path& root) {
             writeFile(root / "keep.bin", std::string(12, 'k'));
             writeFile(root / "card/clip1.mov", std::string(500, '1'));
             writeFile(root / "card/sub/clip2.mov", std::string(600, '2'));
         },
         [](const fs::path& root) {
             fs::remove_all(root / "card");
             writeFile(root / "card", std::string(77, 'p'));
         },
         0},
    };
}

// The test name of a case: its description without spaces and commas.
std::string caseName(const ::testing::TestParamInfo<TreeCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

class TreeSizingTable : public ::testing::TestWithParam<TreeCase> {};

void forgetSizes(const FileSystemTreeNodePtr& root) {
    std::vector<FileSystemTreeNode*> stack{root.get()};
    while (!stack.empty()) {
        FileSystemTreeNode* node = stack.back();
        stack.pop_back();
        node->setCachedFileSize(std::nullopt);
        for (const auto& child : node->children()) stack.push_back(child.get());
    }
}

TEST_P(TreeSizingTable, TotalsAndCachesAgreeWithFind) {
    const TreeCase& c = GetParam();
    TempFolder dir;
    const fs::path root = dir / "tree";
    c.make(root);
    // One listing serves every pass; the sizes each pass caches are
    // forgotten before the next.
    auto tree = std::make_shared<ChecksumFileSystemTreeNode>(root.native());
    buildFileSystemTree(tree, true);
    if (c.afterListing) c.afterListing(root);
    const auto sizes = findFileSizes(root);
    const std::uint64_t expected = sumOf(sizes);

    flog::Capture capture;
    std::uint64_t total = 0;
    onSmallStack([&] { total = FileSystemTreeNode::totalSize(*tree, true); });
    EXPECT_EQ(total, expected);
    EXPECT_EQ(cachedSizes(tree), expectedTotalCaches(tree, sizes));
    EXPECT_EQ(capture.count(flog::Level::error, "File size retrieval error: "), c.unreadableFiles);

    // A second pass answers the files from their caches and gives the same.
    EXPECT_EQ(FileSystemTreeNode::totalSize(*tree, true), expected);
    EXPECT_EQ(cachedSizes(tree), expectedTotalCaches(tree, sizes));

    forgetSizes(tree);
    onSmallStack([&] { total = FileSystemTreeNode::cacheDirectorySizes(*tree); });
    EXPECT_EQ(total, expected);
    EXPECT_EQ(cachedSizes(tree), expectedFolderCaches(tree, sizes));

    forgetSizes(tree);
    EXPECT_EQ(FileSystemTreeNode::totalSize(*tree, false), expected);
    for (const auto& [path, cached] : cachedSizes(tree)) EXPECT_EQ(cached, std::nullopt) << path;

    // Attributes read beforehand serve instead of the disk: the same answer
    // even once the disk has lost every file.
    const TreeAttributes attributes = ParallelFileChecksummer::attributesOfTrees({tree});
    capture.clear();
    if (fs::is_directory(root)) {
        for (const auto& [path, size] : sizes) fs::remove(path);
    }
    EXPECT_EQ(FileSystemTreeNode::totalSize(*tree, true, &attributes), expected);
    EXPECT_EQ(cachedSizes(tree), expectedTotalCaches(tree, sizes));
    EXPECT_EQ(capture.count(flog::Level::error, "File size retrieval error: "), c.unreadableFiles);

    if (isChain(c)) removeChain(root);
}

INSTANTIATE_TEST_SUITE_P(TreeSizing, TreeSizingTable, ::testing::ValuesIn(treeCases()),
                         caseName);

TEST(TreeSizing, AFileRootIsItsOwnSizeAndKeepsIt) {
    TempFolder dir;
    writeFile(dir / "clip.mov", std::string(4321, 'c'));
    auto totals = std::make_shared<FileSystemTreeNode>((dir / "clip.mov").native());
    auto folders = std::make_shared<FileSystemTreeNode>((dir / "clip.mov").native());
    EXPECT_EQ(FileSystemTreeNode::totalSize(*totals, true), 4321u);
    EXPECT_EQ(totals->cachedFileSize(), std::optional<std::uint64_t>(4321));
    EXPECT_EQ(FileSystemTreeNode::cacheDirectorySizes(*folders), 4321u);
    EXPECT_EQ(folders->cachedFileSize(), std::optional<std::uint64_t>(4321));

    flog::Capture capture;
    auto missing = std::make_shared<FileSystemTreeNode>((dir / "gone.mov").native());
    EXPECT_EQ(FileSystemTreeNode::totalSize(*missing, true), 0u);
    EXPECT_EQ(FileSystemTreeNode::cacheDirectorySizes(*missing), 0u);
    EXPECT_EQ(missing->cachedFileSize(), std::nullopt);
    EXPECT_EQ(capture.count(flog::Level::error, "File size retrieval error: "), 2u);
}

// The runs that size their trees: each must arrive at find's numbers.

bool runToFinish(const std::shared_ptr<SumwiseActivity>& activity, const std::shared_ptr<RecordingDelegate>& delegate) {
    activity->setTaskDelegate(delegate);
    activity->begin();
    return MainQueue::shared().runUntil(
        [&] {
            const auto events = delegate->events();
            return !events.empty() && events.back() == "finish";
        },
        std::chrono::seconds(120));
}

const std::vector<ChecksumType> kXXHash{qs::kChecksumTypeXXHash64};

class CallerSizingTable : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CallerSizingTable, EveryRunSizesItsTreesAsFindDoes) {
    const TreeCase& c = GetParam();
    TempFolder dir;
    // The same tree four times over: source and copy for the comparisons,
    // and a folder of the same name inside the copy's parent for the
    // containment search to find.
    const fs::path source = dir / "src" / "CARD";
    const fs::path copy = dir / "dest" / "CARD";
    c.make(source);
    c.make(copy);
    const auto sourceSizes = findFileSizes(source);
    const auto copySizes = findFileSizes(copy);
    const std::uint64_t expected = sumOf(sourceSizes);
    ASSERT_EQ(sumOf(copySizes), expected);

    {
        SCOPED_TRACE("checksum run");
        auto activity = ChecksumActivity::create("ChecksumTask-1.000000", {source}, kXXHash);
        ASSERT_TRUE(runToFinish(activity, std::make_shared<RecordingDelegate>()));
        ASSERT_EQ(activity->treesToChecksum().size(), 1u);
        const auto& builder = activity->treesToChecksum().front();
        EXPECT_EQ(builder->totalTreeSize, expected);
        EXPECT_EQ(cachedSizes(builder->rootNode), expectedTotalCaches(builder->rootNode, sourceSizes));
    }
    {
        SCOPED_TRACE("folder equality by checksum");
        auto activity = FileSystemDirectoryEqualsComparisonActivity::create("ComparisonTask-1", {source}, {copy}, kXXHash);
        ASSERT_TRUE(runToFinish(activity, std::make_shared<RecordingDelegate>()));
        const auto& associations = activity->sourceToTargetsTreeAssociations();
        ASSERT_EQ(associations.size(), 1u);
        ASSERT_EQ(associations.begin()->second.size(), 1u);
        const auto& tree = associations.begin()->second.begin()->second;
        EXPECT_EQ(cachedSizes(tree->sourceTreeRoot()), expectedTotalCaches(tree->sourceTreeRoot(), sourceSizes));
        EXPECT_EQ(cachedSizes(tree->compareTreeRoot()), expectedTotalCaches(tree->compareTreeRoot(), copySizes));
    }
    // Every level of the chain shares its name with the level below, so the
    // containment search finds every level as a candidate and checksums
    // every one: far too long for a test, and nothing more to learn of sizing.
    if (!isChain(c)) {
        SCOPED_TRACE("containment by checksum");
        auto activity =
            FileSystemDirectoryContainsDirectoryActivity::make("ComparisonTask-2", {source}, {dir / "dest"}, kXXHash);
        ASSERT_TRUE(runToFinish(activity, std::make_shared<RecordingDelegate>()));
        const auto associations = activity->sourceToTargetsTreeAssociations();
        ASSERT_EQ(associations.size(), 1u);
        ASSERT_EQ(associations.begin()->second.size(), 1u);
        const auto& tree = associations.begin()->second.begin()->second;
        EXPECT_EQ(cachedSizes(tree->sourceTreeRoot()), expectedTotalCaches(tree->sourceTreeRoot(), sourceSizes));
        EXPECT_EQ(cachedSizes(tree->compareTreeRoot()), expectedTotalCaches(tree->compareTreeRoot(), copySizes));
    }
    {
        SCOPED_TRACE("common files by attributes");
        // Its walk fills the first tenth of the progress by bytes over the
        // sized total: half of it once the source is walked, all of it once
        // the copy is.
        auto delegate = std::make_shared<RecordingDelegate>();
        auto activity = FileSystemDirectoryCommonFilesActivity::create("ComparisonTask-3", {source}, {copy},
                                                                       FileEqualityAttributes::size);
        ASSERT_TRUE(runToFinish(activity, delegate));
        const std::vector<float> progress = delegate->progressValues();
        const std::size_t files = sourceSizes.size();
        if (expected != 0) {
            ASSERT_GE(progress.size(), 2 * files);
            EXPECT_NEAR(progress[files - 1], 0.05, 1e-6);
            EXPECT_NEAR(progress[2 * files - 1], 0.1, 1e-6);
        }
    }
    if (isChain(c)) {
        removeChain(source);
        removeChain(copy);
    }
}

// The runs see no change after their own listing. Their chain is shorter:
// listing and checksumming a tree climb to the root once per node, which on
// 2,000 levels costs the runs far more than the sizing pass (shown on 2,000
// levels above) and tells nothing more of it.
constexpr int kCallerChainDepth = 500;

std::vector<TreeCase> callerCases() {
    std::vector<TreeCase> cases;
    for (auto& c : treeCases()) {
        if (c.afterListing) continue;
        if (isChain(c)) {
            c.name = "a chain of 500 folders";
            c.make = [](const fs::path& root) { makeChain(root, kCallerChainDepth); };
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TreeSizing, CallerSizingTable, ::testing::ValuesIn(callerCases()),
                         caseName);

}  // namespace
}  // namespace sumwise

// Trees of many files, which the builder reads and hashes several at a time:
// the callbacks still come on the calling thread in post-order with every
// progress report in order, a stop or a cancel lands on the right file, the
// digests match xxhsum, and the one-look sizing of a walked tree gives what
// the node's own sizing gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "ChecksumTestSupport.hpp"
#include "compare/ParallelFileChecksummer.hpp"
#include "trees/ChecksumTreeBuilder.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace qs = outside::QuillonSecurity;
using testing::oracleOutput;
using testing::TempFolder;
using testing::writeFile;

constexpr std::size_t kBlock = ChecksumGenerator::kReadSize;

// Five folders of 60 files of sizes 0 to a few KiB, a nested folder, an empty
// folder and two files of more than one read block, so that files of
// different lengths are in flight at once.
void makeTree(const fs::path& root) {
    for (int folder = 0; folder < 5; ++folder) {
        for (int file = 0; file < 60; ++file) {
            const int n = folder * 60 + file;
            writeFile(root / ("card" + std::to_string(folder)) / ("clip" + std::to_string(n)),
                      std::string(static_cast<std::size_t>((n * 37) % 5000), static_cast<char>('a' + n % 26)));
        }
    }
    writeFile(root / "card2/deeper/inner.bin", "inner");
    fs::create_directories(root / "empty");
    writeFile(root / "big/one.bin", std::string(kBlock + 123, 'x'));
    writeFile(root / "big/two.bin", std::string(2 * kBlock + 5, 'y'));
}

// The post-order of the built tree, by plain recursion over it.
void expectedOrder(const FileSystemTreeNodePtr& node, std::vector<fs::path>& out) {
    if (walksAsDirectory(*node)) {
        for (const auto& child : node->children()) expectedOrder(child, out);
    }
    out.push_back(node->url());
}

struct Recorded {
    std::vector<fs::path> updates;
    std::vector<float> fractions;
    bool offThread = false;
};

std::unique_ptr<ChecksumTreeBuilder> builtBuilder(const fs::path& root, qs::ChecksumType algorithm) {
    auto builder = std::make_unique<ChecksumTreeBuilder>(root, std::vector<ChecksumType>{algorithm});
    builder->subTreeIsBuilt = true;
    buildFileSystemTree(builder->rootNode, true);
    builder->totalTreeSize = FileSystemTreeNode::totalSize(*builder->rootNode, true);
    builder->floatingTreeSize = static_cast<long double>(builder->totalTreeSize);
    return builder;
}

// Runs the pass; `stopAt` names a file whose progress call asks to stop and
// `cancelAfter` a node whose update raises the cancel flag.
Recorded runPass(ChecksumTreeBuilder& builder, const fs::path& stopAt = {}, const fs::path& cancelAfter = {}) {
    Recorded recorded;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> cancel{false};
    builder.setCancelFlag(&cancel);
    // The progress block does not learn which file it is for: the file is
    // the one after the last update, so the stop is asked for there.
    fs::path lastUpdated;
    bool stopAsked = false;
    std::vector<fs::path> postorder;
    expectedOrder(builder.rootNode, postorder);
    auto fileAfter = [&](const fs::path& updated) {
        auto it = updated.empty() ? postorder.begin() : std::find(postorder.begin(), postorder.end(), updated) + 1;
        while (it != postorder.end() && fs::is_directory(*it)) ++it;
        return it == postorder.end() ? fs::path() : *it;
    };
    builder.postorderCalculateChecksumsForTreeRootedAtURL(
        builder.rootNode,
        [&](float fraction, bool& stop) {
            if (std::this_thread::get_id() != caller) recorded.offThread = true;
            recorded.fractions.push_back(fraction);
            if (!stopAsked && !stopAt.empty() && fileAfter(lastUpdated) == stopAt) stop = stopAsked = true;
        },
        [&](const FileSystemTreeNodePtr& node, const ChecksumPair&, bool&) {
            if (std::this_thread::get_id() != caller) recorded.offThread = true;
            recorded.updates.push_back(node->url());
            lastUpdated = node->url();
            if (node->url() == cancelAfter) cancel.store(true);
        });
    builder.setCancelFlag(nullptr);
    return recorded;
}

std::map<fs::path, std::string> xxhsumDigests(const fs::path& root) {
    std::map<fs::path, std::string> digests;
    const auto found = testsupport::runTool({"find", root.string(), "-type", "f", "-print0"});
    EXPECT_TRUE(found.succeeded()) << found.describe();
    std::vector<std::string> arguments{"xxhsum", "-H64"};
    std::istringstream names(found.standardOutput);
    for (std::string name; std::getline(names, name, '\0');) arguments.push_back(name);
    if (arguments.size() == 2) return digests;  // no file: xxhsum would read its standard input
    std::istringstream lines(oracleOutput(arguments));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find("  ");
        if (space != std::string::npos) digests[line.substr(space + 2)] = line.substr(0, space);
    }
    return digests;
}

std::string storedDigest(const FileSystemTreeNodePtr& node, qs::ChecksumType algorithm) {
    const auto* checksumNode = dynamic_cast<const ChecksumFileSystemTreeNode*>(node.get());
    if (checksumNode == nullptr) return {};
    auto it = checksumNode->checksumLookup.find(algorithm);
    return it == checksumNode->checksumLookup.end() ? std::string() : it->second;
}

TEST(ChecksumPipeline, ManyFilesKeepPostorderProgressAndDigests) {
    TempFolder dir;
    makeTree(dir.path());
    auto builder = builtBuilder(dir.path(), qs::kChecksumTypeXXHash64);
    const Recorded run = runPass(*builder);

    std::vector<fs::path> order;
    expectedOrder(builder->rootNode, order);
    EXPECT_EQ(run.updates, order);
    EXPECT_FALSE(run.offThread);
    ASSERT_FALSE(run.fractions.empty());
    for (std::size_t i = 1; i < run.fractions.size(); ++i) EXPECT_GE(run.fractions[i], run.fractions[i - 1]);
    EXPECT_FLOAT_EQ(run.fractions.back(), 1.0f);
    // Every file reported at least once, the multi-block ones once per block.
    EXPECT_GE(run.fractions.size(), 300u + 1 + 2 + 3);
    EXPECT_EQ(builder->totalFileBytesChecksummed, builder->totalTreeSize);

    const auto oracle = xxhsumDigests(dir.path());
    ASSERT_EQ(oracle.size(), 300u + 1 + 2);
    std::size_t compared = 0;
    traverseFileNodes<FileSystemTreeNode>(builder->rootNode, [&](const FileSystemTreeNodePtr& node, bool&) {
        EXPECT_EQ(storedDigest(node, qs::kChecksumTypeXXHash64), oracle.at(node->url())) << node->url();
        ++compared;
    });
    EXPECT_EQ(compared, oracle.size());
}

TEST(ChecksumPipeline, StopAndCancelLandOnTheirFile) {
    TempFolder dir;
    makeTree(dir.path());
    struct Case {
        const char* name;
        fs::path stopAt;
        fs::path cancelAfter;
    };
    const fs::path small = dir / "card3" / "clip190";
    const fs::path large = dir / "big" / "two.bin";
    const std::vector<Case> cases = {
        {"stop on a small file", small, {}},
        {"stop on a multi-block file", large, {}},
        {"cancel after a file", {}, dir / "card1" / "clip70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = builtBuilder(dir.path(), qs::kChecksumTypeMD5);
        std::vector<fs::path> order;
        expectedOrder(builder->rootNode, order);
        const Recorded run = runPass(*builder, c.stopAt, c.cancelAfter);
        EXPECT_FALSE(run.offThread);
        if (!c.stopAt.empty()) {
            // Only the stopped file and its folders go without; the run goes on.
            std::vector<fs::path> wanted;
            for (const auto& path : order) {
                const auto relative = c.stopAt.lexically_relative(path);
                const bool above = !relative.empty() && *relative.begin() != "..";
                if (!above) wanted.push_back(path);
            }
            EXPECT_EQ(run.updates, wanted);
            // A stopped multi-block file counts the bytes up to the stop only.
            const std::uint64_t stoppedAfter = c.stopAt == large ? kBlock : fs::file_size(c.stopAt);
            EXPECT_EQ(builder->totalFileBytesChecksummed, builder->totalTreeSize - fs::file_size(c.stopAt) + stoppedAfter);
        } else {
            // Nothing at all after the node that raised the cancel.
            auto end = std::find(order.begin(), order.end(), c.cancelAfter);
            ASSERT_NE(end, order.end());
            EXPECT_EQ(run.updates, std::vector<fs::path>(order.begin(), end + 1));
            EXPECT_TRUE(storedDigest(builder->rootNode, qs::kChecksumTypeMD5).empty());
        }
    }
}

// Each node's cached size after sizing, by path.
std::map<fs::path, std::optional<std::uint64_t>> cachedSizes(const FileSystemTreeNodePtr& root) {
    std::map<fs::path, std::optional<std::uint64_t>> sizes;
    std::vector<FileSystemTreeNodePtr> stack{root};
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        sizes[node->url()] = node->cachedFileSize();
        for (const auto& child : node->children()) stack.push_back(child);
    }
    return sizes;
}

TEST(ChecksumPipeline, WalkedSizingMatchesTheNodesOwnSizing) {
    TempFolder dir;
    makeTree(dir.path());
    // Enough files that the sizing spreads its looks over threads.
    for (int i = 0; i < 2100; ++i) writeFile(dir / "many" / ("f" + std::to_string(i)), std::string(i % 7, 'm'));
    writeFile(dir / "zero/empty.bin", "");
    writeFile(dir / "gone/vanishes.bin", "soon gone");
    fs::create_symlink(dir / "card0", dir / "linked");

    auto walked = std::make_shared<ChecksumFileSystemTreeNode>(dir.path().native());
    auto reference = std::make_shared<ChecksumFileSystemTreeNode>(dir.path().native());
    buildFileSystemTree(walked, true);
    buildFileSystemTree(reference, true);
    fs::remove(dir / "gone/vanishes.bin");

    // The reference answers from attributes read beforehand, the walked tree
    // from its own looks on the sizing threads.
    const TreeAttributes readBefore = ParallelFileChecksummer::attributesOfTrees({reference});
    const std::uint64_t expected = FileSystemTreeNode::totalSize(*reference, true, &readBefore);
    EXPECT_EQ(FileSystemTreeNode::totalSize(*walked, true), expected);
    EXPECT_EQ(cachedSizes(walked), cachedSizes(reference));
    // And again from the caches, as the activity sizes every tree twice.
    EXPECT_EQ(FileSystemTreeNode::totalSize(*walked, true), FileSystemTreeNode::totalSize(*reference, true));
    EXPECT_EQ(cachedSizes(walked), cachedSizes(reference));
    EXPECT_EQ(cachedSizes(walked).at(dir / "gone/vanishes.bin"), std::nullopt);
}

}  // namespace
}  // namespace sumwise

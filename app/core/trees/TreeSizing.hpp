#pragma once
// The one sizing pass of the file trees. Every walker and comparison that
// totals a tree's bytes comes through here (FileSystemTreeNode::totalSize and
// cacheDirectorySizes are its named entry points).
//
// A pass goes in three steps:
//  1. on the calling thread, every node below the root is gathered in tree
//     order with its path; a node whose type and size are already known (its
//     caches, or attributes the caller read beforehand) needs no look;
//  2. the nodes that do need one are looked at (one attribute read each,
//     links followed), on a few threads when there are many; the workers
//     touch nothing but their own paths and result slots;
//  3. back on the calling thread the sizes are summed bottom up and the
//     caches written, without recursion, so a deep chain of folders cannot
//     exhaust the stack.
// A node's type is the one the disk gives at sizing time, not the one it had
// when its folder was listed: an entry that has become a plain file is sized
// as that file (what was listed below it is not counted), and one that has
// become a folder counts as a folder whose entries are unknown (0 bytes).

#include <cstdint>
#include <functional>
#include <string_view>

#include "outside/foundation/Error.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

// Attributes (links followed) that a caller read before sizing, per node.
class KnownItemAttributes {
public:
    using Attributes = outside::foundation::Result<outside::foundation::FileAttributes>;

    virtual ~KnownItemAttributes() = default;
    // The node's attributes; nullptr when they were not read, so the sizing
    // looks at the disk itself. Called on the sizing's calling thread only.
    virtual const Attributes* attributesOf(const FileSystemTreeNode& node) const = 0;
};

enum class TreeSizeCaching {
    // The total only; no cache is written.
    none,
    // Every file of known size keeps it; every folder below the root whose
    // total is not 0 keeps its total; the root keeps its size only when it is
    // itself a file.
    fileAndFolderTotals,
    // Every folder of the tree, the root included, keeps its total (also 0);
    // file sizes are read but kept only when the root itself is a file.
    folderSizes,
};

// The sum of the file sizes below root (root's own size when it is no
// folder). A file whose size cannot be read counts 0 and logs
// "File size retrieval error: " with the reason, once per pass.
std::uint64_t sizeFileSystemTree(FileSystemTreeNode& root, TreeSizeCaching caching,
                                 const KnownItemAttributes* known = nullptr);

// Runs worker on up to threads threads, the calling thread among them, and
// returns when all are done. Workers take their items from a shared counter,
// so a thread that cannot be started leaves its share to the others; that is
// logged once, naming what the threads were for.
void runOnWorkerThreads(unsigned threads, const std::function<void()>& worker, std::string_view purpose);

}  // namespace sumwise

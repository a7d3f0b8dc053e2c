#pragma once
// Checksums a list of files on a few threads at once, each file read once for
// all algorithms. The folder comparisons use it so that a large tree keeps the
// disk and the cores busy; their delegate calls still go through their own
// status queue in order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/TreeSizing.hpp"

namespace sumwise {

struct FileChecksumResult {
    // Empty when the pass was stopped, failed to read, or the file changed
    // while it was read.
    std::map<ChecksumType, std::string> checksums;
    std::optional<ChecksummedAttributes> attributes;
};

// The disk's attributes (links followed) of every node of some trees, read
// once per distinct path, and the path of each node.
// They also serve the sizing pass, which then looks at the disk no more.
class TreeAttributes : public KnownItemAttributes {
public:
    // The node's attributes and path; nullptr when the node was not in the trees.
    const Attributes* attributesOf(const FileSystemTreeNode& node) const override;
    const std::string* pathOf(const FileSystemTreeNode& node) const;
    // Whether two nodes of the trees can have the same path: only when one
    // root is, or lies inside, another. Otherwise every node's path is its own.
    bool pathsMayRepeat() const { return pathsMayRepeat_; }

private:
    friend class ParallelFileChecksummer;
    bool pathsMayRepeat_ = false;
    std::unordered_map<const FileSystemTreeNode*, std::size_t> indexOfNode_;
    std::vector<std::string> paths_;
    std::vector<Attributes> attributes_;
};

class ParallelFileChecksummer {
public:
    // Called from the worker threads with the bytes just read.
    using BytesBlock = std::function<void(std::uint64_t bytes)>;

    // One result per file, in the order given. No file is started once
    // cancelFlag is raised, and a pass in work stops at its next read.
    // attributesBefore, when it holds one entry per file, gives attributes read
    // before the pass; a file whose entry is empty is looked at when its turn
    // comes. A file whose attributes differ after its read gets no checksums.
    static std::vector<FileChecksumResult> checksumFiles(
        const std::vector<std::filesystem::path>& files, const std::vector<ChecksumType>& algorithms,
        const std::atomic<bool>* cancelFlag, const BytesBlock& onBytes,
        std::span<const std::optional<outside::foundation::FileAttributes>> attributesBefore = {});
    // The same for paths given as text: each is made a path on the thread
    // that reads the file, so many small files cost the caller's thread little.
    static std::vector<FileChecksumResult> checksumFiles(
        const std::vector<std::string>& files, const std::vector<ChecksumType>& algorithms,
        const std::atomic<bool>* cancelFlag, const BytesBlock& onBytes,
        std::span<const std::optional<outside::foundation::FileAttributes>> attributesBefore = {});

    // Reads the attributes of every node below and including each root, on a
    // few threads, each distinct path once.
    static TreeAttributes attributesOfTrees(const std::vector<FileSystemTreeNodePtr>& roots);

    // The folder digests of a tree whose files hold their checksums already,
    // by the tree builder's rule: per algorithm, the digest of the children's
    // raw digests in canonical name order; a folder with a child that has no
    // digest (or whose entries are unknown) gets none.
    static void checksumFolders(const ChecksumFileSystemTreeNodePtr& root, const std::vector<ChecksumType>& algorithms,
                                const std::atomic<bool>* cancelFlag);

    // The same for several trees at once, side by side; the trees must not
    // share nodes.
    static void checksumFolders(const std::vector<ChecksumFileSystemTreeNodePtr>& roots,
                                const std::vector<ChecksumType>& algorithms, const std::atomic<bool>* cancelFlag);

    static unsigned threadCount(std::size_t files);
};

}  // namespace sumwise

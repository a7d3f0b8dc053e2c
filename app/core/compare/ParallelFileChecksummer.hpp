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
#include <string>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"

namespace sumwise {

struct FileChecksumResult {
    // Empty when the pass was stopped, failed to read, or the file changed
    // while it was read.
    std::map<ChecksumType, std::string> checksums;
    std::optional<ChecksummedAttributes> attributes;
};

class ParallelFileChecksummer {
public:
    // Called from the worker threads with the bytes just read.
    using BytesBlock = std::function<void(std::uint64_t bytes)>;

    // One result per file, in the order given. No file is started once
    // cancelFlag is raised, and a pass in work stops at its next read.
    static std::vector<FileChecksumResult> checksumFiles(const std::vector<std::filesystem::path>& files,
                                                         const std::vector<ChecksumType>& algorithms,
                                                         const std::atomic<bool>* cancelFlag,
                                                         const BytesBlock& onBytes);

    // The folder digests of a tree whose files hold their checksums already,
    // by the tree builder's rule: per algorithm, the digest of the children's
    // raw digests in canonical name order; a folder with a child that has no
    // digest (or whose entries are unknown) gets none.
    static void checksumFolders(const ChecksumFileSystemTreeNodePtr& root, const std::vector<ChecksumType>& algorithms,
                                const std::atomic<bool>* cancelFlag);

    static unsigned threadCount(std::size_t files);
};

}  // namespace sumwise

#pragma once
// A replication bundle: one source node per dropped file or folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace outside::Dupliset {

struct REPReplicationNode {
    std::filesystem::path sourceURL;
    std::vector<std::filesystem::path> targetURLs;
};

class REPReplicationBundle {
public:
    using NodeBlock = std::function<void(const std::shared_ptr<REPReplicationNode>& node)>;

    // One node per source, in order (a source given twice is one node, reported
    // once per time it was given). Both blocks are called once per source on
    // the calling thread before this returns.
    void createOrOptimizeReplicationNodeWithSources(const std::vector<std::filesystem::path>& sources,
                                                    const std::vector<std::filesystem::path>& unrealizedTargets,
                                                    const NodeBlock& nodeIsBeingCreatedBlock,
                                                    const NodeBlock& nodeIsReadyBlock);

    std::vector<std::shared_ptr<REPReplicationNode>> nodes() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<REPReplicationNode>> nodes_;
};

}  // namespace outside::Dupliset

/*
 * Keeps the bundle's list of source nodes and the shared root folder for report locations. Each
 * class guards its state with its own mutex and hands out copies of the list or path, so a caller
 * can go through the nodes while more are added.
 */
#include "outside/Dupliset/REPReplicationBundle.hpp"

#include "outside/Dupliset/REPReportLocationManager.hpp"

namespace outside::Dupliset {

void REPReplicationBundle::createOrOptimizeReplicationNodeWithSources(
    const std::vector<std::filesystem::path>& sources, const std::vector<std::filesystem::path>& unrealizedTargets,
    const NodeBlock& nodeIsBeingCreatedBlock, const NodeBlock& nodeIsReadyBlock) {
    for (const auto& source : sources) {
        std::shared_ptr<REPReplicationNode> node;
        {
            // The lock ends before the blocks are called, so a block may itself call nodes(); one
            // thread cannot lock mutex_ twice.
            std::lock_guard lock(mutex_);
            for (const auto& existing : nodes_) {
                if (existing->sourceURL == source) node = existing;
            }
            if (!node) {
                node = std::make_shared<REPReplicationNode>();
                node->sourceURL = source;
                // Targets are taken only when the node is made; a repeated source keeps its first
                // ones.
                node->targetURLs = unrealizedTargets;
                nodes_.push_back(node);
            }
        }
        if (nodeIsBeingCreatedBlock) nodeIsBeingCreatedBlock(node);
        if (nodeIsReadyBlock) nodeIsReadyBlock(node);
    }
}

std::vector<std::shared_ptr<REPReplicationNode>> REPReplicationBundle::nodes() const {
    std::lock_guard lock(mutex_);
    return nodes_;
}

REPReportLocationManager& REPReportLocationManager::sharedInstance() {
    static REPReportLocationManager* instance = new REPReportLocationManager;
    return *instance;
}

bool REPReportLocationManager::setRootURLLocation(const std::filesystem::path& root) {
    std::error_code ec;
    // An error counts as no folder, and the earlier root stays.
    if (!std::filesystem::is_directory(root, ec)) return false;
    std::lock_guard lock(mutex_);
    root_ = root;
    return true;
}

std::optional<std::filesystem::path> REPReportLocationManager::rootURLLocation() const {
    std::lock_guard lock(mutex_);
    return root_;
}

}  // namespace outside::Dupliset

#pragma once
// Pairs two folder trees by name, at every depth: entries whose names are
// canonically equivalent (letter case counting) pair up, the others stay on
// one side. Sizes, dates, checksums and kinds play no part. The tree owns both
// folder trees; its nodes link to them weakly.

#include <memory>

#include <nlohmann/json.hpp>

#include "activity/ActivityTypes.hpp"
#include "outside/foundation/Error.hpp"
#include "trees/FileSystemAssociationTreeNode.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

class FileSystemAssociationTree {
public:
    // Keeps both roots and makes the "root" node linked to them; pairs nothing yet.
    FileSystemAssociationTree(FileSystemTreeNodePtr sourceTreeRoot, FileSystemTreeNodePtr compareTreeRoot);

    const FileSystemTreeNodePtr& sourceTreeRoot() const { return sourceTreeRoot_; }
    const FileSystemTreeNodePtr& compareTreeRoot() const { return compareTreeRoot_; }
    const FileSystemAssociationTreeNodePtr& associationRoot() const { return associationRoot_; }
    MatchLevel rootMatchLevel() const { return rootMatchLevel_; }
    void setRootMatchLevel(MatchLevel level) { rootMatchLevel_ = level; }

    // Pairs the two trees below the roots: source entries first, in source
    // order, then the compare-only entries in compare order.
    void buildAssociations();
    FileSystemAssociationTreeNodePtr buildAssociationNode(const FileSystemTreeNodePtr& node, bool isSource) const;
    void associateCompareNode(const FileSystemTreeNodePtr& node,
                              const FileSystemAssociationTreeNodePtr& parent) const;

    // Saved form: "sourceRootData" and "compareRootData" (Base64 keyed archives
    // of the two roots) and "matchLevel". Reading rebuilds the pairing.
    outside::foundation::Result<nlohmann::json> encode() const;
    static outside::foundation::Result<std::shared_ptr<FileSystemAssociationTree>> decode(const nlohmann::json& json);

private:
    FileSystemTreeNodePtr sourceTreeRoot_;
    FileSystemTreeNodePtr compareTreeRoot_;
    FileSystemAssociationTreeNodePtr associationRoot_;
    MatchLevel rootMatchLevel_ = MatchLevel::unmatched;
};

using FileSystemAssociationTreePtr = std::shared_ptr<FileSystemAssociationTree>;

}  // namespace sumwise

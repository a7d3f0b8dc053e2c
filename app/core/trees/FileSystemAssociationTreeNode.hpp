#pragma once
// One entry of the pairing of two folder trees: a name with weak links to the
// source-side and compare-side tree nodes of that name at that place.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

class FileSystemAssociationTreeNode;
using FileSystemAssociationTreeNodePtr = std::shared_ptr<FileSystemAssociationTreeNode>;

class FileSystemAssociationTreeNode {
public:
    explicit FileSystemAssociationTreeNode(std::string moniker);
    ~FileSystemAssociationTreeNode();
    FileSystemAssociationTreeNode(const FileSystemAssociationTreeNode&) = delete;
    FileSystemAssociationTreeNode& operator=(const FileSystemAssociationTreeNode&) = delete;

    std::string moniker;
    std::weak_ptr<FileSystemTreeNode> sourceTreeNode;
    std::weak_ptr<FileSystemTreeNode> compareTreeNode;
    std::weak_ptr<FileSystemAssociationTreeNode> parent;
    std::vector<FileSystemAssociationTreeNodePtr> children;

    // The source side's answer when it is linked, else the compare side's, else false.
    bool isDirectory() const;

    // Saved form: "name" and "children" (the links are not saved).
    nlohmann::json encode() const;
    static outside::foundation::Result<FileSystemAssociationTreeNodePtr> decode(const nlohmann::json& json);
};

}  // namespace sumwise

#pragma once
// A tree node that can point at its counterpart in another tree. The link is
// weak and is neither archived nor restored.

#include <memory>

#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

class MatchingDirectoryTreeNode : public FileSystemTreeNode {
public:
    static constexpr const char* kClassName = "MatchingDirectoryTreeNode";

    explicit MatchingDirectoryTreeNode(std::string pathComponent);
    MatchingDirectoryTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent);

    FileSystemTreeNodePtr makeNode(std::string pathComponent,
                                   const FileSystemTreeNodePtr& parent) const override;
    const char* archiveClassName() const override { return kClassName; }

    std::weak_ptr<FileSystemTreeNode> sourceTreeSibling;
};

}  // namespace sumwise

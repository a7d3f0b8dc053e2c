/*
 * Constructs tree nodes whose link to a counterpart starts out empty, leaving path and parent to
 * the base class.
 */
#include "trees/MatchingDirectoryTreeNode.hpp"

namespace sumwise {

MatchingDirectoryTreeNode::MatchingDirectoryTreeNode(std::string pathComponent)
    : FileSystemTreeNode(std::move(pathComponent)) {}

MatchingDirectoryTreeNode::MatchingDirectoryTreeNode(std::string pathComponent,
                                                     const FileSystemTreeNodePtr& parent)
    : FileSystemTreeNode(std::move(pathComponent), parent) {}

// buildFileSystemTree calls this on its root for each listed entry, so the root's class decides
// whether the nodes below carry sourceTreeSibling.
FileSystemTreeNodePtr MatchingDirectoryTreeNode::makeNode(std::string pathComponent,
                                                          const FileSystemTreeNodePtr& parent) const {
    return std::make_shared<MatchingDirectoryTreeNode>(std::move(pathComponent), parent);
}

}  // namespace sumwise

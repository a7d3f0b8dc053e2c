#pragma once
// Breadth-first walks over tree nodes: the tree builder fills a tree from the
// disk, the file traversal hands every file node of a tree in memory to a
// visitor. Both run on the caller's thread and take no locks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

using TreeNodeVisitor = std::function<void(const FileSystemTreeNodePtr& node, bool& stop)>;

// Device and inode of every folder a walk has listed: a folder reached again
// (through a symbolic link, say) is not entered twice, so link loops end.
using EnteredFolders = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Lists root and, when deep, every folder below it, level by level. Every node
// made is of the root's class and is handed to the visitor (never the root).
// Hidden entries (names beginning with a dot, AppleDouble "._" files among
// them) are skipped; entries keep the order the file system lists them in.
// The stop flag, and cancelFlag when given, are looked at before each folder.
void buildFileSystemTree(const FileSystemTreeNodePtr& root, bool deep,
                         const TreeNodeVisitor& visitor = {},
                         const std::atomic<bool>* cancelFlag = nullptr);

// One step of the builder: lists the folder at the front of queue (nodes made
// like nodeClass) and removes it from the queue.
void expandFileSystemTreeQueue(std::deque<FileSystemTreeNodePtr>& queue,
                               const FileSystemTreeNode& nodeClass, const TreeNodeVisitor& visitor,
                               bool& stop, bool deep, EnteredFolders& enteredFolders);

// Whether a walk over a built tree treats node as a folder: its cached flag,
// else the disk; but an entry that was a file when the tree was listed stays a
// file (it has no listing of its own to walk).
bool walksAsDirectory(const FileSystemTreeNode& node);

// Visits every file node of the tree that is a Node, level by level and
// within a folder in children order; folders are never visited and never
// listed. The walk ends right after a visit that sets the stop flag.
template <class Node = FileSystemTreeNode>
void traverseFileNodes(const FileSystemTreeNodePtr& root,
                       const std::function<void(const std::shared_ptr<Node>& node, bool& stop)>& visitor) {
    if (!root || !visitor) return;
    std::deque<FileSystemTreeNodePtr> queue{root};
    bool stop = false;
    while (!queue.empty() && !stop) {
        FileSystemTreeNodePtr node = std::move(queue.front());
        queue.pop_front();
        if (walksAsDirectory(*node)) {
            for (const auto& child : node->children()) queue.push_back(child);
        } else if (auto typed = std::dynamic_pointer_cast<Node>(node)) {
            visitor(typed, stop);
        }
    }
}

}  // namespace sumwise

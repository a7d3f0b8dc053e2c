/*
 * Builds one tree of name pairs out of two folder trees. The source side is copied into
 * association nodes first; each compare entry is then looked up by canonical name under the node
 * its parent paired with, and either adds its link to a match or joins as a new compare-only
 * branch. The saved form holds the two folder trees and the match level, not the pairs, so reading
 * it runs the pairing again.
 */
#include "trees/FileSystemAssociationTree.hpp"

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "outside/foundation/JsonCoding.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
using nlohmann::json;

FileSystemAssociationTree::FileSystemAssociationTree(FileSystemTreeNodePtr sourceTreeRoot,
                                                     FileSystemTreeNodePtr compareTreeRoot)
    : sourceTreeRoot_(std::move(sourceTreeRoot)),
      compareTreeRoot_(std::move(compareTreeRoot)),
      associationRoot_(std::make_shared<FileSystemAssociationTreeNode>("root")) {
    // The roots are paired without comparing their names, so two differently named folders can
    // still be matched entry by entry below them.
    associationRoot_->sourceTreeNode = sourceTreeRoot_;
    associationRoot_->compareTreeNode = compareTreeRoot_;
}

namespace {

// The canonical names of an association node's children, each to the last
// child of that name, made the first time the node is looked in and kept up
// to date as compare-only entries join it. Looking a name up here gives the
// child a scan of all children for the last equal name would give, without a
// scan per compare entry.
using ChildIndexes = std::unordered_map<const FileSystemAssociationTreeNode*,
                                        std::unordered_map<std::string, FileSystemAssociationTreeNodePtr>>;

std::unordered_map<std::string, FileSystemAssociationTreeNodePtr>& childIndex(
    ChildIndexes& indexes, const FileSystemAssociationTreeNodePtr& node) {
    // A newly inserted, empty entry means the node was not looked in before. Its children are then
    // stored in order, so a later child overwrites an earlier one of the same canonical name.
    auto [it, inserted] = indexes.try_emplace(node.get());
    if (inserted) {
        for (const auto& child : node->children) it->second[nfcName(child->moniker)] = child;
    }
    return it->second;
}

void associate(const FileSystemAssociationTree& tree, const FileSystemTreeNodePtr& node,
               const FileSystemAssociationTreeNodePtr& parent, ChildIndexes& indexes) {
    std::deque<std::pair<FileSystemTreeNodePtr, FileSystemAssociationTreeNodePtr>> pending{{node, parent}};
    while (!pending.empty()) {
        // Moved into a local pair first, because pop_front destroys the queue's element.
        auto [compareNode, under] = std::move(pending.front());
        pending.pop_front();
        std::string name = nfcName(compareNode->pathComponent());
        auto& index = childIndex(indexes, under);
        // Of the children whose names compare equal, the last one is the match.
        if (auto found = index.find(name); found != index.end()) {
            const FileSystemAssociationTreeNodePtr& match = found->second;
            match->compareTreeNode = compareNode;
            // Queued under the match, so the children are looked up at the same place in the tree,
            // not anywhere else.
            for (const auto& child : compareNode->children()) pending.emplace_back(child, match);
        } else {
            // Without a partner here there is nothing to pair below, so the whole subtree is
            // copied at once and its children are not queued.
            auto built = tree.buildAssociationNode(compareNode, false);
            built->parent = under;
            under->children.push_back(built);
            // The index was filled before this child existed. Adding it lets a later compare entry
            // of the same canonical name find it instead of starting a second branch.
            index.emplace(std::move(name), std::move(built));
        }
    }
}

}  // namespace

// Adds to the root without clearing it, so call it once per tree.
void FileSystemAssociationTree::buildAssociations() {
    if (sourceTreeRoot_) {
        for (const auto& child : sourceTreeRoot_->children()) {
            auto node = buildAssociationNode(child, true);
            node->parent = associationRoot_;
            associationRoot_->children.push_back(std::move(node));
        }
    }
    // The source side must be in place before this pass, or nothing would find a partner. Source
    // entries a, b and compare entries b, c leave the root with a (source only), b (both) and c
    // (compare only).
    if (compareTreeRoot_) {
        ChildIndexes indexes;
        for (const auto& child : compareTreeRoot_->children()) associate(*this, child, associationRoot_, indexes);
    }
}

// The top node comes back without a parent, and the caller links it in. Children keep the order of
// the folder tree.
FileSystemAssociationTreeNodePtr FileSystemAssociationTree::buildAssociationNode(const FileSystemTreeNodePtr& node,
                                                                                bool isSource) const {
    // Level by level rather than by recursion, so deep trees cannot exhaust the stack.
    auto top = std::make_shared<FileSystemAssociationTreeNode>(node->pathComponent());
    std::deque<std::pair<FileSystemTreeNodePtr, FileSystemAssociationTreeNodePtr>> pending{{node, top}};
    while (!pending.empty()) {
        auto [treeNode, associationNode] = std::move(pending.front());
        pending.pop_front();
        if (isSource) {
            associationNode->sourceTreeNode = treeNode;
        } else {
            associationNode->compareTreeNode = treeNode;
        }
        for (const auto& child : treeNode->children()) {
            auto childNode = std::make_shared<FileSystemAssociationTreeNode>(child->pathComponent());
            childNode->parent = associationNode;
            associationNode->children.push_back(childNode);
            pending.emplace_back(child, std::move(childNode));
        }
    }
    return top;
}

void FileSystemAssociationTree::associateCompareNode(const FileSystemTreeNodePtr& node,
                                                     const FileSystemAssociationTreeNodePtr& parent) const {
    // Made anew for each call: the index is keyed by node address and would not notice children
    // added by other code between calls.
    ChildIndexes indexes;
    associate(*this, node, parent, indexes);
}

fnd::Result<json> FileSystemAssociationTree::encode() const {
    json out = json::object();
    out["sourceRootData"] = fnd::base64Encode(FileSystemTreeNode::archivedData(*sourceTreeRoot_));
    out["compareRootData"] = fnd::base64Encode(FileSystemTreeNode::archivedData(*compareTreeRoot_));
    out["matchLevel"] = rawValue(rootMatchLevel_);
    return out;
}

fnd::Result<FileSystemAssociationTreePtr> FileSystemAssociationTree::decode(const json& object) {
    if (!object.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 4864, "The folder pairing could not be read.",
                                "FileSystemAssociationTree: not an object");
    }
    fnd::JsonReader reader(object, "FileSystemAssociationTree");
    const auto sourceData = reader.required<fnd::Data>("sourceRootData");
    const auto compareData = reader.required<fnd::Data>("compareRootData");
    if (!reader.ok()) return reader.error();
    auto source = FileSystemTreeNode::unarchiveTree(sourceData);
    if (!source.ok()) return source.error();
    auto compare = FileSystemTreeNode::unarchiveTree(compareData);
    if (!compare.ok()) return compare.error();

    auto tree = std::make_shared<FileSystemAssociationTree>(std::move(source.value()), std::move(compare.value()));
    // The level is optional: a missing, non-text or unknown value leaves the default, unmatched,
    // and does not fail the read.
    if (auto it = object.find("matchLevel"); it != object.end() && it->is_string()) {
        if (auto level = matchLevelFromRawValue(it->get<std::string>())) tree->rootMatchLevel_ = *level;
    }
    tree->buildAssociations();
    return tree;
}

}  // namespace sumwise

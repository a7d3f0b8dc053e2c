/*
 * Holds a name, the child entries it owns and weak links to both folder trees and to the parent.
 * As ownership runs only downward, dropping the top node frees the branch. Saving keeps names and
 * nesting, so a decoded node has no folder links until they are set.
 */
#include "trees/FileSystemAssociationTreeNode.hpp"

#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
using nlohmann::json;

FileSystemAssociationTreeNode::FileSystemAssociationTreeNode(std::string moniker) : moniker(std::move(moniker)) {}

FileSystemAssociationTreeNode::~FileSystemAssociationTreeNode() {
    // Released level by level, not by one recursion per level.
    std::vector<FileSystemAssociationTreeNodePtr> pending = std::move(children);
    while (!pending.empty()) {
        FileSystemAssociationTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        // A count of one means this list holds the last reference, so the node is about to go and
        // its children can be taken. A node still held elsewhere keeps its children.
        if (node && node.use_count() == 1) {
            for (auto& child : node->children) pending.push_back(std::move(child));
            node->children.clear();
        }
    }
}

bool FileSystemAssociationTreeNode::isDirectory() const {
    // A link whose folder node is gone fails to lock and counts as not linked.
    if (auto source = sourceTreeNode.lock()) return source->isDirectory();
    if (auto compare = compareTreeNode.lock()) return compare->isDirectory();
    return false;
}

json FileSystemAssociationTreeNode::encode() const {
    json out = json::object();
    out["name"] = moniker;
    json list = json::array();
    for (const auto& child : children) list.push_back(child->encode());
    out["children"] = std::move(list);
    return out;
}

fnd::Result<FileSystemAssociationTreeNodePtr> FileSystemAssociationTreeNode::decode(const json& object) {
    if (!object.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 4864, "The association node could not be read.",
                                "FileSystemAssociationTreeNode: not an object");
    }
    fnd::JsonReader reader(object, "FileSystemAssociationTreeNode");
    auto name = reader.required<std::string>("name");
    auto list = reader.required<fnd::Json>("children");
    // Tested only once both fields were read, so a missing field is not also reported as a wrong
    // type.
    if (reader.ok() && !list.is_array()) reader.fail("children", "not an array");
    if (!reader.ok()) return reader.error();
    auto node = std::make_shared<FileSystemAssociationTreeNode>(std::move(name));
    for (const auto& element : list) {
        auto child = decode(element);
        // One unreadable child fails the whole node.
        if (!child.ok()) return child.error();
        child.value()->parent = node;
        node->children.push_back(std::move(child.value()));
    }
    return node;
}

}  // namespace sumwise

#pragma once
// One file or folder of an in-memory copy of a folder tree. A node owns its
// children; the parent link is weak. Attribute getters answer from the caches
// when they are filled (by unarchiving or a size pass) and ask the disk
// otherwise. Nodes take no locks: one tree is worked on by one queue at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Date.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "outside/foundation/Error.hpp"

namespace sumwise {

using Date = outside::foundation::Date;

// "The same file": the same path, the same resolved path, or the same device
// and inode. Letter case always counts.
bool isSameFileSystemItem(const std::filesystem::path& a, const std::filesystem::path& b);

class FileSystemTreeNode;
class KnownItemAttributes;
using FileSystemTreeNodePtr = std::shared_ptr<FileSystemTreeNode>;

// What the tree builder learnt of a node when its turn in the walk came.
// Nothing reads the disk to fill it and it is not archived.
enum class WalkState {
    unvisited,  // not looked at by a walk (hand-made, unarchived or a shallow walk's sub-folder)
    file,       // no folder when the walk looked at it
    listed,     // a folder whose entries are all in children
    unlisted,   // a folder whose entries are unknown: unreadable, already entered through
                // another path, or the walk stopped before listing it
};

class FileSystemTreeNode : public std::enable_shared_from_this<FileSystemTreeNode> {
public:
    static constexpr const char* kClassName = "FileSystemTreeNode";

    // A root: pathComponent is the item's full path.
    explicit FileSystemTreeNode(std::string pathComponent);
    // A node inside parent's folder: pathComponent is one name. The parent's
    // children are not changed.
    FileSystemTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent);
    virtual ~FileSystemTreeNode();
    FileSystemTreeNode(const FileSystemTreeNode&) = delete;
    FileSystemTreeNode& operator=(const FileSystemTreeNode&) = delete;

    // A new node of this node's own class (the class's required initialiser);
    // the tree builder makes every node of a tree this way.
    virtual FileSystemTreeNodePtr makeNode(std::string pathComponent,
                                           const FileSystemTreeNodePtr& parent) const;
    // The class name that archives record for this node.
    virtual const char* archiveClassName() const { return kClassName; }

    const std::string& pathComponent() const { return pathComponent_; }
    FileSystemTreeNodePtr parent() const { return parent_.lock(); }
    const std::vector<FileSystemTreeNodePtr>& children() const { return children_; }
    void setChildren(std::vector<FileSystemTreeNodePtr> children) { children_ = std::move(children); }

    // The item's location: a root's own path, else the parent's url with the
    // name appended as one more component. A node whose parent is gone answers
    // as a root would.
    std::filesystem::path url() const;

    bool isDirectory() const;
    std::optional<std::uint64_t> fileSize() const;
    std::optional<Date> dateCreated() const;
    std::optional<Date> dateModified() const;

    const std::optional<bool>& cachedIsDirectory() const { return cachedIsDirectory_; }
    const std::optional<std::uint64_t>& cachedFileSize() const { return cachedFileSize_; }
    const std::optional<Date>& cachedDateCreated() const { return cachedDateCreated_; }
    const std::optional<Date>& cachedDateModified() const { return cachedDateModified_; }
    void setCachedFileSize(std::optional<std::uint64_t> size) { cachedFileSize_ = size; }

    WalkState walkState() const { return walkState_; }
    void setWalkState(WalkState state) { walkState_ = state; }

    // The file equality attributes this node shares with other.
    virtual FileEqualityAttributes sharedEqualityAttributes(const FileSystemTreeNode& other) const;

    // Sum of the file sizes below node (a file's own size; 0 when unknown).
    // With caching, every file of known size keeps it and every folder below
    // node whose total is not 0 keeps its total; node's own cache is written
    // only when it is a file. known, when given, answers for the nodes whose
    // attributes the caller read beforehand. See trees/TreeSizing.hpp.
    static std::uint64_t totalSize(FileSystemTreeNode& node, bool cachingSizes,
                                   const KnownItemAttributes* known = nullptr);
    // Caches the size of every folder of the subtree, node included (also 0);
    // the sizes of the files below node are read but not kept.
    static std::uint64_t cacheDirectorySizes(FileSystemTreeNode& node);

    // Archiving: writes this node's keys (and its children) into an archive
    // object that already holds "$class".
    virtual void encode(nlohmann::json& coder) const;
    nlohmann::json archiveObject() const;
    // The same, on a stack sized for the tree's depth (the coding recurses once
    // per level); null when no such stack could be had.
    nlohmann::json deepArchiveObject() const;

    // The keyed archive of a tree with root as the archive's root object.
    static std::vector<std::uint8_t> archivedData(const FileSystemTreeNode& root);
    // Reads a tree back. rootClass empty: any node class; otherwise the root
    // must be of that class. Every object must be of a registered node class.
    static outside::foundation::Result<FileSystemTreeNodePtr> unarchiveTree(
        std::span<const std::uint8_t> data, const std::string& rootClass = {});
    // Builds the node of one archive object (and its subtree).
    static outside::foundation::Result<FileSystemTreeNodePtr> decodeNode(const nlohmann::json& coder);
    // decodeNode on a stack sized for the archive object's depth.
    static outside::foundation::Result<FileSystemTreeNodePtr> decodeTree(const nlohmann::json& coder);

    // Node classes that archives may hold. The three classes of this unit are
    // registered from the start; other node classes register themselves.
    using NodeFactory = std::function<FileSystemTreeNodePtr()>;
    static void registerArchiveClass(const std::string& className, NodeFactory factory);
    static std::set<std::string> archiveClassNames();

protected:
    // Reads this node's keys from an archive object; fails when
    // "pathComponent" is missing or not text. Children are decoded and linked.
    virtual outside::foundation::Status decode(const nlohmann::json& coder);

private:
    std::string pathComponent_;
    std::optional<bool> cachedIsDirectory_;
    std::optional<std::uint64_t> cachedFileSize_;
    std::optional<Date> cachedDateCreated_;
    std::optional<Date> cachedDateModified_;
    std::weak_ptr<FileSystemTreeNode> parent_;
    std::vector<FileSystemTreeNodePtr> children_;
    WalkState walkState_ = WalkState::unvisited;
};

}  // namespace sumwise

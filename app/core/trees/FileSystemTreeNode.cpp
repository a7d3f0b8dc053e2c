/*
 * Models a folder tree whose nodes hold one piece of the path, a weak link to the parent and the
 * children they own. Full paths are put together from the chain of parents on demand; kind, size
 * and dates come from cached values when present. Archiving writes each node with its class name,
 * and reading looks that name up in a shared registry to make the right kind of node. Both
 * recurse, so whole trees go through deepArchiveObject and decodeTree, which run the recursion on
 * a deep enough stack.
 */
#include "trees/FileSystemTreeNode.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "outside/foundation/DeepStack.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/MatchingDirectoryTreeNode.hpp"
#include "trees/TreeSizing.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
using nlohmann::json;

namespace {

// Nesting of an archive grows by two per folder level (node map, children
// array). A path holds at most PATH_MAX (4096) bytes, so no walk builds more
// than 2,048 levels; this leaves room for all of them and the archive's own.
constexpr std::size_t kArchiveMaxDepth = 8192;

// Maps an archived class name to the function that makes an empty node of that class. The mutex
// guards the map, so hold it for any read or change.
struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, FileSystemTreeNode::NodeFactory> factories;
};

ClassRegistry& registry() {
    // The heap object is never deleted, so code running during static destruction can still use
    // it. The three built-in classes are entered when the registry is first used.
    static ClassRegistry* instance = [] {
        auto* reg = new ClassRegistry;
        reg->factories[FileSystemTreeNode::kClassName] = [] {
            return std::make_shared<FileSystemTreeNode>(std::string());
        };
        reg->factories[ChecksumFileSystemTreeNode::kClassName] = [] {
            return std::make_shared<ChecksumFileSystemTreeNode>(std::string());
        };
        reg->factories[MatchingDirectoryTreeNode::kClassName] = [] {
            return std::make_shared<MatchingDirectoryTreeNode>(std::string());
        };
        return reg;
    }();
    return *instance;
}

// Accepts non-negative integers however nlohmann stores them: 5 held as signed gives 5, while -1,
// 5.0 and text give nothing.
std::optional<std::uint64_t> unsignedValue(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<Date> dateValue(const json& value) {
    if (!value.is_number()) return std::nullopt;
    return Date::fromReferenceSeconds(value.get<double>());
}

}  // namespace

// Tries the cheapest proof first. Equal spelling is enough, even when nothing exists there. Next
// the resolved paths are compared, which sees through symbolic links. Last, device and inode
// together catch two hard links to one file; the inode alone would not do, as numbers repeat
// across devices.
bool isSameFileSystemItem(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea);
    const fs::path cb = fs::weakly_canonical(b, eb);
    if (!ea && !eb && ca == cb) return true;
    auto attrsA = fnd::attributesOfItem(a);
    auto attrsB = fnd::attributesOfItem(b);
    return attrsA.ok() && attrsB.ok() && attrsA->device == attrsB->device &&
           attrsA->inode == attrsB->inode;
}

FileSystemTreeNode::FileSystemTreeNode(std::string pathComponent)
    : pathComponent_(std::move(pathComponent)) {}

// Sets only the link up; adding the node to the parent's children is left to the caller.
FileSystemTreeNode::FileSystemTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent)
    : pathComponent_(std::move(pathComponent)), parent_(parent) {}

FileSystemTreeNode::~FileSystemTreeNode() {
    // Deep trees are released level by level rather than by one recursion per
    // level of the tree.
    std::vector<FileSystemTreeNodePtr> pending = std::move(children_);
    while (!pending.empty()) {
        FileSystemTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        // A node that is still shared, say by a caller that kept a subfolder, stays whole; only
        // one held by nobody else gives up its children here.
        if (node && node.use_count() == 1) {
            for (auto& child : node->children_) pending.push_back(std::move(child));
            node->children_.clear();
        }
    }
}

FileSystemTreeNodePtr FileSystemTreeNode::makeNode(std::string pathComponent,
                                                   const FileSystemTreeNodePtr& parent) const {
    return std::make_shared<FileSystemTreeNode>(std::move(pathComponent), parent);
}

fs::path FileSystemTreeNode::url() const {
    std::vector<const FileSystemTreeNode*> chain;
    std::vector<FileSystemTreeNodePtr> keep;  // holds each ancestor while we read it
    chain.push_back(this);
    // The walk ends at the first node whose parent is unset or gone, and the path then starts with
    // that node's own name.
    for (auto holder = parent_.lock(); holder; holder = holder->parent_.lock()) {
        keep.push_back(holder);
        chain.push_back(holder.get());
    }
    std::string path = chain.back()->pathComponent_;
    // "/data" and "a" give "/data/a"; "/" and "etc" give "/etc" with no second slash. A child
    // named "/b" under "/data" gives "/data//b", where joining with the / operator of fs::path
    // would give just "/b".
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        // Appended as one more component, whatever the name holds: a name is
        // never allowed to replace the path above it.
        if (path.empty() || path.back() != '/') path += '/';
        path += (*it)->pathComponent_;
    }
    return fs::path(std::move(path));
}

// Also answers false when the attributes cannot be read, so false does not prove that a file is
// there.
bool FileSystemTreeNode::isDirectory() const {
    if (cachedIsDirectory_) return *cachedIsDirectory_;
    auto attrs = fnd::attributesOfItem(url(), true);
    return attrs.ok() && attrs->type == fnd::FileType::directory;
}

std::optional<std::uint64_t> FileSystemTreeNode::fileSize() const {
    if (cachedFileSize_) return cachedFileSize_;
    // A folder's size is summed from its child nodes, leaving out those of unknown size: 10,
    // unknown and 5 give 15. The sum is not cached here, so each call walks down again to the
    // nearest cached sizes.
    if (isDirectory()) {
        std::uint64_t sum = 0;
        for (const auto& child : children_) {
            if (auto size = child->fileSize()) sum += *size;
        }
        return sum;
    }
    auto attrs = fnd::attributesOfItem(url(), true);
    if (!attrs.ok()) {
        flog::error("File size retrieval error: {}", attrs.error().description);
        return std::nullopt;
    }
    return attrs->size;
}

// A cached value answers without touching the disk. Otherwise each call reads the attributes
// again, and a failure is logged and comes back as no value.
std::optional<Date> FileSystemTreeNode::dateCreated() const {
    if (cachedDateCreated_) return cachedDateCreated_;
    auto attrs = fnd::attributesOfItem(url(), true);
    if (!attrs.ok()) {
        flog::error("Date created retrieval error: {}", attrs.error().description);
        return std::nullopt;
    }
    return attrs->creationDate;
}

std::optional<Date> FileSystemTreeNode::dateModified() const {
    if (cachedDateModified_) return cachedDateModified_;
    auto attrs = fnd::attributesOfItem(url(), true);
    if (!attrs.ok()) {
        flog::error("Date modified retrieval error: {}", attrs.error().description);
        return std::nullopt;
    }
    return attrs->modificationDate;
}

FileEqualityAttributes FileSystemTreeNode::sharedEqualityAttributes(const FileSystemTreeNode& other) const {
    const fs::path mine = url();
    const fs::path theirs = other.url();
    if (isSameFileSystemItem(mine, theirs)) return FileEqualityAttributes::all;

    FileEqualityAttributes shared;
    if (pathComponent_ == other.pathComponent_) shared.insert(FileEqualityAttributes::name);
    const auto sizeA = fileSize();
    const auto sizeB = other.fileSize();
    // A value counts only when both sides have it, so two unknown sizes are not taken as equal.
    // The dates below follow the same rule.
    if (sizeA && sizeB && *sizeA == *sizeB) shared.insert(FileEqualityAttributes::size);
    const auto createdA = dateCreated();
    const auto createdB = other.dateCreated();
    if (createdA && createdB && *createdA == *createdB) shared.insert(FileEqualityAttributes::dateCreated);
    const auto modifiedA = dateModified();
    const auto modifiedB = other.dateModified();
    if (modifiedA && modifiedB && *modifiedA == *modifiedB) shared.insert(FileEqualityAttributes::dateModified);
    // Compares the last path component, allowing canonically equivalent spellings. It matters for
    // roots, whose pathComponent_ can be a longer path: "/a/Photos" and "/b/Photos" differ in the
    // first name test but match here.
    if (namesCanonicallyEqual(mine.filename().native(), theirs.filename().native())) shared.insert(FileEqualityAttributes::name);
    return shared;
}

std::uint64_t FileSystemTreeNode::totalSize(FileSystemTreeNode& node, bool cachingSizes,
                                          const KnownItemAttributes* known) {
    return sizeFileSystemTree(node, cachingSizes ? TreeSizeCaching::fileAndFolderTotals : TreeSizeCaching::none,
                              known);
}

std::uint64_t FileSystemTreeNode::cacheDirectorySizes(FileSystemTreeNode& node) {
    return sizeFileSystemTree(node, TreeSizeCaching::folderSizes);
}

// Saves what the getters report now, cached or read from disk, so that a decoded node can answer
// from the saved values. An unknown size or date is left out rather than written as null.
void FileSystemTreeNode::encode(json& coder) const {
    coder["pathComponent"] = pathComponent_;
    coder["savedIsDirectory"] = isDirectory();
    if (const auto size = fileSize()) coder["savedFileSize"] = *size;
    if (const auto created = dateCreated()) coder["savedDateCreated"] = created->timeIntervalSinceReferenceDate();
    if (const auto modified = dateModified()) coder["savedDateModified"] = modified->timeIntervalSinceReferenceDate();
    json children = json::array();
    for (const auto& child : children_) children.push_back(child->archiveObject());
    coder["children"] = std::move(children);
}

json FileSystemTreeNode::archiveObject() const {
    json object = fnd::archiveObject(archiveClassName());
    encode(object);
    return object;
}

// Only the path is required. The node must already be owned by a shared_ptr, because
// shared_from_this is called below to link the children to it.
fnd::Status FileSystemTreeNode::decode(const json& coder) {
    const auto path = coder.find("pathComponent");
    if (path == coder.end() || !path->is_string()) {
        return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864,
                                "The tree node could not be read because its path is missing.",
                                "\"pathComponent\" is absent or not text");
    }
    pathComponent_ = path->get<std::string>();
    if (auto it = coder.find("savedIsDirectory"); it != coder.end() && it->is_boolean()) {
        cachedIsDirectory_ = it->get<bool>();
    }
    if (auto it = coder.find("savedFileSize"); it != coder.end()) cachedFileSize_ = unsignedValue(*it);
    if (auto it = coder.find("savedDateCreated"); it != coder.end()) cachedDateCreated_ = dateValue(*it);
    if (auto it = coder.find("savedDateModified"); it != coder.end()) cachedDateModified_ = dateValue(*it);

    if (auto it = coder.find("children"); it != coder.end() && it->is_array()) {
        // If some element is not an object with a class name, the list is passed over and the node
        // is read without it. An element that has a class name but cannot be decoded fails the
        // whole node instead.
        bool allNodes = true;
        for (const auto& element : *it) {
            if (!element.is_object() || fnd::archiveClassName(element).empty()) allNodes = false;
        }
        if (allNodes) {
            std::vector<FileSystemTreeNodePtr> children;
            children.reserve(it->size());
            for (const auto& element : *it) {
                auto child = decodeNode(element);
                if (!child.ok()) return child.error();
                children.push_back(std::move(child.value()));
            }
            children_ = std::move(children);
            const FileSystemTreeNodePtr self = shared_from_this();
            for (auto& child : children_) child->parent_ = self;
        }
    }
    return {};
}

fnd::Result<FileSystemTreeNodePtr> FileSystemTreeNode::decodeNode(const json& coder) {
    const std::string className = fnd::archiveClassName(coder);
    // The factory is copied out so that the lock is released before decoding starts: decode calls
    // decodeNode for each child, which takes the same non-recursive mutex and would deadlock.
    NodeFactory factory;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.factories.find(className);
        if (it != reg.factories.end()) factory = it->second;
    }
    if (!factory) {
        return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864,
                                "The archive holds an object that is no tree node.",
                                "class \"" + className + "\" is not a tree node class");
    }
    FileSystemTreeNodePtr node = factory();
    auto status = node->decode(coder);
    if (!status.ok()) return status.error();
    return node;
}

json FileSystemTreeNode::deepArchiveObject() const {
    // The depth of the tree, without recursion.
    std::size_t levels = 0;
    // The starting node counts as 1, so a folder holding a folder holding a file gives 3 levels,
    // and 6 is passed on below.
    std::vector<std::pair<const FileSystemTreeNode*, std::size_t>> pending{{this, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        levels = std::max(levels, depth);
        for (const auto& child : node->children_) pending.push_back({child.get(), depth + 1});
    }
    json object;
    // Two nesting levels per folder, and the coder's frames for each.
    if (!fnd::runWithDeepStack(2 * levels, [&] { object = archiveObject(); })) {
        flog::error("A tree of {} levels could not be archived: no thread for its depth", levels);
        return json();
    }
    return object;
}

fnd::Result<FileSystemTreeNodePtr> FileSystemTreeNode::decodeTree(const json& coder) {
    std::optional<fnd::Result<FileSystemTreeNodePtr>> decoded;
    // The depth is measured on the JSON because no nodes exist yet. decoded is filled during the
    // run and read only after the run succeeded.
    if (!fnd::runWithDeepStack(fnd::jsonNestingDepth(coder), [&] { decoded.emplace(decodeNode(coder)); }))
        return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864, "The tree could not be read back.",
                                "no thread for its depth");
    return std::move(*decoded);
}

std::vector<std::uint8_t> FileSystemTreeNode::archivedData(const FileSystemTreeNode& root) {
    const json object = root.deepArchiveObject();
    // No bytes means the tree could not be archived; the empty result is the only sign the caller
    // gets.
    if (object.is_null()) return {};
    return fnd::archivedData(object);
}

fnd::Result<FileSystemTreeNodePtr> FileSystemTreeNode::unarchiveTree(std::span<const std::uint8_t> data,
                                                                    const std::string& rootClass) {
    const std::set<std::string> allowed = archiveClassNames();
    fnd::ArchiveLimits limits;
    limits.maxDepth = kArchiveMaxDepth;
    std::vector<std::string> candidates;
    if (!rootClass.empty()) {
        candidates.push_back(rootClass);
    } else {
        // With no rootClass given, every registered class is tried in name order until the archive
        // yields a root of that class. Nested nodes may be of any registered class in either case.
        candidates.assign(allowed.begin(), allowed.end());
    }
    std::optional<fnd::Error> firstError;
    for (const auto& candidate : candidates) {
        auto object = fnd::unarchiveObject(data, candidate, allowed, limits);
        if (!object.ok()) {
            if (!firstError) firstError = object.error();
            continue;
        }
        // The first class that fits settles the result: a decoding error from here is returned,
        // and no further class is tried.
        return decodeTree(object.value());
    }
    if (firstError) return *firstError;
    return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864, "The archive holds no tree node.");
}

// Replaces the factory if the name is already known. Register a class before reading archives that
// hold it, or its nodes are refused.
void FileSystemTreeNode::registerArchiveClass(const std::string& className, NodeFactory factory) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.factories[className] = std::move(factory);
}

std::set<std::string> FileSystemTreeNode::archiveClassNames() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::set<std::string> names;
    for (const auto& [name, factory] : reg.factories) names.insert(name);
    return names;
}

}  // namespace sumwise

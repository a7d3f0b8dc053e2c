#pragma once
// The folder walks of the aggregate and the discovery tasks: depth first, a folder before
// its contents, names in byte order within each folder (so results do not depend on the
// order the file system lists), hidden items skipped, no link to a folder followed, and
// every folder entered once by its device and inode, so a tree with a link loop or a
// bind mount of itself still ends. A folder that cannot be read is passed over.

#include <filesystem>
#include <functional>
#include <vector>

namespace mediorb {

class HDFTreeWalk {
public:
    HDFTreeWalk() = delete;

    struct Item {
        std::filesystem::path path;
        bool isFolder = false;  // a real folder, not a link to one
    };

    // The visitor answers false to end the walk; it clears `descend` to keep the walk
    // out of a folder it has dealt with.
    using Visitor = std::function<bool(const Item& item, bool& descend)>;
    // Visits everything below root (not root itself).
    static void walk(const std::filesystem::path& root, const Visitor& visitor);

    // The folder's children, hidden ones left out, sorted by name; links to folders are
    // left out too. Empty when the folder cannot be read.
    static std::vector<Item> children(const std::filesystem::path& folder);

    // A name starting with ".".
    static bool isHidden(const std::filesystem::path& path);
    // The path names an existing item; a dangling link counts as missing.
    static bool exists(const std::filesystem::path& path);
    static bool isFolder(const std::filesystem::path& path);
};

}  // namespace mediorb

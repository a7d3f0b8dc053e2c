#pragma once
// What the discovery may open of a tree a parent names. A decoder that opens a pipe waits
// for a writer for ever, and one that opens a device may read without end, so only
// regular files and folders are handed to decoders. A link is followed only when what it
// leads to lies inside the folder it was found in (the named folder): a tree never leads
// the daemon's reads out of what the parent named.

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "formats/sequences/HDFFolderListing.hpp"

namespace framewell::detail {

// `inner` is `outer` or lies below it, compared by whole path components.
// Compared as normal texts: taking a deep path apart into components costs its depth.
inline bool liesWithinFolder(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::string b = mediorb::HDFFolderListing::normalFolderText(outer);
    if (b.empty()) return true;
    const std::string a = mediorb::HDFFolderListing::normalFolderText(inner);
    if (a.compare(0, b.size(), b) != 0) return false;
    return a.size() == b.size() || b.back() == '/' || a[b.size()] == '/';
}

// A regular file or a folder (after following a link); false for anything else and for
// what does not exist.
inline bool isReadableKind(const std::filesystem::path& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

inline bool isLink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// What a walk inside one root may open. Each folder on the way is looked at once: the
// folders known to be no link (with none above them up to the root) are kept, so an item
// costs one look at itself and at the folders not seen before, and a deep tree costs
// what its items do, not its depth squared. Safe to share between threads.
class DiscoveryScope {
public:
    explicit DiscoveryScope(std::filesystem::path root) : root_(root.lexically_normal()) {
        if (!root_.has_filename() && root_.has_parent_path() && root_ != root_.root_path()) root_ = root_.parent_path();
    }

    // The item found inside the root may be opened: of a readable kind, and when it is a
    // link (or lies below one), what it leads to lies inside the root's own real location.
    bool mayOpen(const std::filesystem::path& item) {
        // One look at the item itself: what it is, and whether it is a link.
        struct stat info {};
        if (item.empty() || ::lstat(item.c_str(), &info) != 0) return false;
        const bool itemIsLink = S_ISLNK(info.st_mode);
        if (itemIsLink ? !isReadableKind(item) : !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
        const std::filesystem::path normal = mediorb::HDFFolderListing::normalFolderText(item);
        if (!liesWithinFolder(normal, root_)) return mayOpenThroughLinks(normal);
        // The folders between the root and the item not yet known, nearest the root last.
        std::vector<std::filesystem::path> unseen;
        {
            std::lock_guard lock(mutex_);
            for (std::filesystem::path folder = normal.parent_path();
                 folder != root_ && liesWithinFolder(folder, root_) && !plainFolders_.count(folder.native());
                 folder = folder.parent_path()) {
                unseen.push_back(folder);
                if (!folder.has_relative_path()) break;
            }
        }
        bool linked = false;
        for (auto it = unseen.rbegin(); it != unseen.rend(); ++it) {
            if (isLink(*it)) {
                linked = true;
                break;
            }
            std::lock_guard lock(mutex_);
            plainFolders_.insert(it->native());
        }
        if (!linked && normal != root_ && itemIsLink) linked = true;
        // A plain folder below plain folders: its own items need no look above them.
        if (!linked && !itemIsLink && S_ISDIR(info.st_mode) && normal != root_) {
            std::lock_guard lock(mutex_);
            plainFolders_.insert(normal.native());
        }
        return !linked || mayOpenThroughLinks(normal);
    }

private:
    bool mayOpenThroughLinks(const std::filesystem::path& item) {
        std::error_code ec;
        std::filesystem::path realRoot;
        {
            std::lock_guard lock(mutex_);
            if (!realRoot_) {
                auto resolved = std::filesystem::canonical(root_, ec);
                if (ec) return false;
                realRoot_ = resolved;
            }
            realRoot = *realRoot_;
        }
        const auto realItem = std::filesystem::canonical(item, ec);
        return !ec && liesWithinFolder(realItem, realRoot);
    }

    std::filesystem::path root_;
    std::mutex mutex_;
    std::unordered_set<std::string> plainFolders_;
    std::optional<std::filesystem::path> realRoot_;
};

// The scope check of one item on its own; a walk keeps one DiscoveryScope for all its items.
inline bool mayOpenWithin(const std::filesystem::path& item, const std::filesystem::path& root) {
    return DiscoveryScope(root).mayOpen(item);
}

// The requested folders of a discovery with a scope each: an item may be opened, judged
// within the requested folder that holds it; a path named by the parent itself (or
// lying in no requested folder) only needs to be of a readable kind.
class RequestedScopes {
public:
    explicit RequestedScopes(const std::vector<std::string>& requested) {
        for (const auto& folder : requested)
            if (!folder.empty()) scopes_.emplace_back(std::filesystem::path(folder).lexically_normal(), std::make_unique<DiscoveryScope>(folder));
    }
    bool mayOpen(const std::filesystem::path& item) {
        if (!isReadableKind(item)) return false;
        const auto normal = item.lexically_normal();
        for (auto& [folder, scope] : scopes_) {
            if (normal == folder) continue;
            if (liesWithinFolder(normal, folder)) return scope->mayOpen(normal);
        }
        return true;
    }

private:
    std::vector<std::pair<std::filesystem::path, std::unique_ptr<DiscoveryScope>>> scopes_;
};

inline bool mayOpen(const std::filesystem::path& item, const std::vector<std::string>& requested) {
    return RequestedScopes(requested).mayOpen(item);
}

// The folder directly holds an item no reader may open: a sequence reader of the folder
// would open it among the frames, so the folder is not read as a sequence.
inline bool holdsUnreadableItem(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') continue;
        if (!isReadableKind(it->path())) return true;
    }
    return false;
}

}  // namespace framewell::detail

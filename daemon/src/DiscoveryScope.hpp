#pragma once
// What the discovery may open of a tree a parent names. A decoder that opens a pipe waits
// for a writer for ever, and one that opens a device may read without end, so only
// regular files and folders are handed to decoders. A link is followed only when what it
// leads to lies inside the folder it was found in (the named folder): a tree never leads
// the daemon's reads out of what the parent named.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace framewell::detail {

// `inner` is `outer` or lies below it, compared by whole path components.
inline bool liesWithinFolder(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::filesystem::path a = inner.lexically_normal();
    std::filesystem::path b = outer.lexically_normal();
    if (!b.has_filename() && b.has_parent_path() && b != b.root_path()) b = b.parent_path();
    return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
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

// The item found inside `root` may be opened: of a readable kind, and when it is a link
// (or lies below one), what it leads to lies inside the root's own real location.
inline bool mayOpenWithin(const std::filesystem::path& item, const std::filesystem::path& root) {
    if (!isReadableKind(item)) return false;
    std::error_code ec;
    const auto relative = item.lexically_normal().lexically_relative(root.lexically_normal());
    bool linked = false;
    std::filesystem::path walked = root;
    for (const auto& part : relative) {
        if (part == "." || part.empty()) continue;
        walked /= part;
        if (isLink(walked)) {
            linked = true;
            break;
        }
    }
    if (!linked) return true;
    const auto realRoot = std::filesystem::canonical(root, ec);
    if (ec) return false;
    const auto realItem = std::filesystem::canonical(item, ec);
    return !ec && liesWithinFolder(realItem, realRoot);
}

// May be opened, judged within the requested folder that holds it; a path named by the
// parent itself (or lying in no requested folder) only needs to be of a readable kind.
inline bool mayOpen(const std::filesystem::path& item, const std::vector<std::string>& requested) {
    if (!isReadableKind(item)) return false;
    for (const auto& folder : requested) {
        if (folder.empty() || item.lexically_normal() == std::filesystem::path(folder).lexically_normal()) continue;
        if (liesWithinFolder(item, folder)) return mayOpenWithin(item, folder);
    }
    return true;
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

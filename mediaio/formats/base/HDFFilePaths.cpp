/*
 * Finds the real spelling of a path whose case may differ from the disk, and tells whether two
 * paths mean one item. The lookup walks down from the root, keeping components that exist as
 * written and listing a folder only where one does not. Failure to list such a folder counts as
 * not found.
 */
#include "formats/base/HDFFilePaths.hpp"

#include <string>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mediorb {

namespace fs = std::filesystem;

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool itemIsThere(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as there.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<fs::path> HDFFilePaths::resolveCaseInsensitive(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    if (itemIsThere(path)) return path;

    // For a relative path this is empty and the walk starts in the current folder.
    fs::path resolved = path.root_path();
    for (const auto& component : path.relative_path()) {
        const std::string name = component.string();
        if (name.empty()) continue;  // a trailing separator
        fs::path candidate = resolved / component;
        if (name == "." || name == ".." || itemIsThere(candidate)) {
            resolved = std::move(candidate);
            continue;
        }
        // An empty path cannot be listed, so the current folder is named explicitly.
        const fs::path folder = resolved.empty() ? fs::path(".") : resolved;
        std::error_code ec;
        fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return std::nullopt;
        std::optional<std::string> found;
        for (auto end = fs::directory_iterator(); entries != end; entries.increment(ec)) {
            if (ec) return std::nullopt;
            const std::string entryName = entries->path().filename().string();
            // Taking the smallest name makes the result independent of listing order: of "Clip"
            // and "CLIP", "CLIP" wins.
            if (equalIgnoringCase(entryName, name) && (!found || entryName < *found)) found = entryName;
        }
        if (!found) return std::nullopt;
        resolved /= *found;
    }
    return resolved;
}

bool HDFFilePaths::isSameFile(const fs::path& a, const fs::path& b) {
    // The comparison by text comes first because it also answers for items that do not exist,
    // where equivalent() reports an error.
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace mediorb

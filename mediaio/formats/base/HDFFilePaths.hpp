#pragma once
// Path rules of the format utilities on file systems that keep case. Cards written on
// other systems carry names in whatever case their camera chose, while the card
// layouts name folders and sidecars in fixed case ("CLIPINF", "<clip>.XML"); a path
// built that way is looked up ignoring case, component by component. Paths are
// otherwise compared exactly, and "the same file" is the same path or the same
// device and inode.

#include <filesystem>
#include <optional>

namespace mediorb {

class HDFFilePaths {
public:
    HDFFilePaths() = delete;

    // The existing item whose path equals this one ignoring case in every component
    // that does not exist as written. A component that exists as written is kept; of
    // several names that differ only in case, the first in byte order is taken.
    // "." and ".." are kept as they are. nullopt when no such item exists.
    static std::optional<std::filesystem::path> resolveCaseInsensitive(const std::filesystem::path& path);

    // The same path once normalised, or the same device and inode.
    static bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);
};

}  // namespace mediorb

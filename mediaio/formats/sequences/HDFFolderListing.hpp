#pragma once
// One-level folder listings of the frame-sequence and vendor-raw utilities.
//
// Entries come in the order the file system lists them, one at a time, so a folder of
// any size is walked without holding its names; links are listed as they are and never
// followed. Tests put their own lister in place to fix the order ("the first XML file
// the folder lists"), since ext4 lists in hash order.
//
// AppleDouble companions ("._A001.ari"), which macOS writes beside every file on cards
// it touches, are no frames, sidecars or audio: the listings of these utilities skip
// them (isAppleDouble).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mediorb {

class HDFFolderListing {
public:
    HDFFolderListing() = delete;

    // Answers false to stop the walk.
    using Visitor = std::function<bool(const std::filesystem::path& entry)>;
    // Calls the visitor with the full path of each entry of the folder, in listing order,
    // until it answers false; nothing for a folder that cannot be read.
    using Lister = std::function<void(const std::filesystem::path& folder, const Visitor& visitor)>;

    static void forEachEntry(const std::filesystem::path& folder, const Visitor& visitor);
    // The entries, at most `limit` of them.
    static std::vector<std::filesystem::path> entries(const std::filesystem::path& folder,
                                                      std::size_t limit = SIZE_MAX);

    // Replaces the file system's lister (an empty one puts it back); for tests.
    static void setLister(Lister lister);

    // A "._" name: the resource companion macOS writes beside a file.
    static bool isAppleDouble(const std::filesystem::path& entry);
    // A name starting with ".".
    static bool isHidden(const std::filesystem::path& entry);
    // The path names a folder (following links); false for a loop or a missing item.
    static bool isFolder(const std::filesystem::path& path);
    // The path names an existing item that is no folder.
    static bool isFile(const std::filesystem::path& path);
    // The extension without its dot, "" when none.
    static std::string extensionOf(const std::filesystem::path& path);
};

}  // namespace mediorb

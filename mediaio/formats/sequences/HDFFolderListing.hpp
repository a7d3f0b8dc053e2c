#pragma once
// One-level folder listings of the frame-sequence and vendor-raw utilities.
//
// Entries come in the order the file system lists them, one at a time, so a folder of
// any size is walked without holding its names; links are listed as they are and never
// followed. Tests put their own lister in place to fix the order ("the first XML file
// the folder lists"), since ext4 lists in hash order.
//
// During one format evaluation the listings are read once: the evaluation opens a
// ListingScope, and every utility asked about a folder while the scope is open walks the
// names read by the first one to ask (in the same order, through the same lister). The
// scope belongs to the evaluation, never to the process, so the next evaluation reads
// the folder afresh and sees what was added meanwhile. A scope is per thread; work the
// evaluation hands to another queue carries its listings there (currentListings).
//
// AppleDouble companions ("._A001.ari"), which macOS writes beside every file on cards
// it touches, are no frames, sidecars or audio: the listings of these utilities skip
// them (isAppleDouble).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

    // The listings of one evaluation; opaque outside this class.
    class Listings;

    // Opens the listings of an evaluation on this thread for its lifetime, or joins the
    // ones already open here (an evaluation inside another shares its listings). Given
    // listings (from currentListings on another thread) are installed as they are; null
    // ones leave this thread without any. Scopes nest and are left in reverse order.
    class ListingScope {
    public:
        ListingScope();
        explicit ListingScope(std::shared_ptr<Listings> listings);
        ~ListingScope();
        ListingScope(const ListingScope&) = delete;
        ListingScope& operator=(const ListingScope&) = delete;

    private:
        std::shared_ptr<Listings> previous_;
    };
    // The listings open on this thread, or null.
    static std::shared_ptr<Listings> currentListings();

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
    // The path in its lexically normal form without a trailing separator ("/" stays).
    static std::string normalFolderText(const std::filesystem::path& folder);
    // The path names a folder (following links); false for a loop or a missing item.
    static bool isFolder(const std::filesystem::path& path);
    // The path names an existing item that is no folder.
    static bool isFile(const std::filesystem::path& path);
    // The extension without its dot, "" when none.
    static std::string extensionOf(const std::filesystem::path& path);
    // The same two without a copy, as views into the path (which must outlive them):
    // the text after the last separator, and the extension of that name as extensionOf
    // answers it.
    static std::string_view nameOf(const std::filesystem::path& path);
    static std::string_view extensionViewOf(const std::filesystem::path& path);
    // Orders frames by their full path, byte by byte.
    static bool pathPrecedes(const std::filesystem::path& a, const std::filesystem::path& b) {
        return a.native() < b.native();
    }
};

}  // namespace mediorb

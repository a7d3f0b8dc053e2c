#pragma once
// The folders the daemon made itself. Only these are ever emptied or removed: a path
// named by a peer or by the arguments may hold anything of the user's, so a folder
// that is already there and was not made here is left exactly as it is. A folder is
// known by its path together with its device and inode, and a descriptor of it stays
// open while it is registered, so its inode cannot be handed to a folder made later in
// its place; removal works through folder descriptors and never follows a link.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace framewell::detail {

inline constexpr const char* kOwnedFoldersErrorDomain = "Framewell.Folders";
inline constexpr std::int64_t kOwnedFolderNotOursError = 1;
inline constexpr std::int64_t kOwnedFolderSystemError = 2;

class OwnedFolders {
public:
    OwnedFolders() = default;
    ~OwnedFolders();
    OwnedFolders(const OwnedFolders&) = delete;
    OwnedFolders& operator=(const OwnedFolders&) = delete;

    // An absolute path only. Nothing there: makes the folders leading to it and the folder
    // itself (mode 0700), which becomes ours. One of ours: empties it. Anything else: an
    // error, and nothing is touched.
    outside::foundation::Status createCleanFolder(const std::filesystem::path& path);
    // Removes one of our folders with everything in it; refuses anything else.
    outside::foundation::Status removeFolder(const std::filesystem::path& path);
    // True when the path names a folder made here, still the same folder.
    bool owns(const std::filesystem::path& path) const;
    // Removes every folder made here that is still ours (the end of the process).
    void removeAll();

private:
    struct Identity {
        dev_t device;
        ino_t inode;
        int fd;  // held open while registered
    };
    bool ownsLocked(const std::string& key) const;
    outside::foundation::Status registerMadeLocked(const std::string& key);
    // Drops the folders registered inside the folder, which went with its contents.
    void forgetBelowLocked(const std::string& key);

    mutable std::mutex mutex_;
    std::map<std::string, Identity> made_;
};

}  // namespace framewell::detail

/*
 * Makes, empties and removes folders on disk, and keeps a map from each made folder's normalized
 * path to its device, inode and open descriptor. createCleanFolder fills the map through
 * registerMadeLocked, while removeFolder and forgetBelowLocked take entries out and close their
 * descriptors. Before deleting, ownsLocked compares what is at the path with the entry,
 * openChecked repeats the check on the opened descriptor, and removeContents then works from that
 * descriptor. Methods ending in Locked need mutex_ held by the caller; the mutex is not recursive,
 * so a public method must not be called while holding it.
 */
#include "OwnedFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "outside/foundation/FileSystem.hpp"

namespace framewell::detail {

namespace {

using outside::foundation::Error;
using outside::foundation::Status;

// Deeper trees than this are not made by a conversion; what lies below stays.
constexpr int kMaximumRemovalDepth = 256;

Error notOurs(const std::filesystem::path& path) {
    return Error::make(kOwnedFoldersErrorDomain, kOwnedFolderNotOursError,
                       "The folder was not made by this daemon, so it is neither emptied nor removed", path.string());
}

Error systemError(int err, const std::filesystem::path& path, const std::string& what) {
    return Error::make(kOwnedFoldersErrorDomain, kOwnedFolderSystemError, what + ": " + std::generic_category().message(err),
                       path.string());
}

// Purely textual, so "/t/x/../a" and "/t/a" share one key without the disk being asked.
std::string keyFor(const std::filesystem::path& path) { return path.lexically_normal().string(); }

// Removes everything inside the open folder; false when something could not be removed.
bool removeContents(int folder, int depth) {
    // The top folder is depth 0, so a folder at depth 256 is still emptied and a call at 257
    // returns false, which every level above passes up.
    if (depth > kMaximumRemovalDepth) return false;
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and the
    // caller's descriptor stays usable for the calls below.
    const int listing = ::dup(folder);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return false;
    }
    // The names are collected before anything is removed, because deleting entries while readdir
    // is still walking the folder can make it skip some.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    bool ok = true;
    for (const auto& name : names) {
        struct stat st{};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing counts as removed; any other failure is
            // remembered while the loop goes on with the rest.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            // The recursive call stands on the left of &&, so it runs even when ok is already
            // false.
            ok = removeContents(child, depth + 1) && ok;
            ::close(child);
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

// Opens the folder at the path without following a link there, checked to be the
// folder of the identity.
int openChecked(const std::filesystem::path& path, dev_t device, ino_t inode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        ::close(fd);
        // Set after close, which may change errno itself, since the callers report errno.
        errno = ESTALE;
        return -1;
    }
    return fd;
}

}  // namespace

void OwnedFolders::forgetBelowLocked(const std::string& key) {
    // The trailing slash keeps siblings out: for "/t/a" the prefix "/t/a/" matches "/t/a/b" but
    // not "/t/ab". Matching keys lie side by side in the sorted map, so the loop can stop at the
    // first that differs.
    const std::string prefix = key.ends_with('/') ? key : key + "/";
    for (auto it = made_.lower_bound(prefix); it != made_.end() && it->first.starts_with(prefix);) {
        ::close(it->second.fd);
        it = made_.erase(it);
    }
}

// Only closes the descriptors; the folders stay on disk unless removeAll ran before.
OwnedFolders::~OwnedFolders() {
    for (const auto& [path, identity] : made_) ::close(identity.fd);
}

bool OwnedFolders::ownsLocked(const std::string& key) const {
    const auto found = made_.find(key);
    if (found == made_.end()) return false;
    struct stat st{};
    // lstat does not follow a link at the path itself, so a link put in the folder's place fails
    // the S_ISDIR test even if it points to the same folder.
    return ::lstat(key.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == found->second.device &&
           st.st_ino == found->second.inode;
}

bool OwnedFolders::owns(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return ownsLocked(keyFor(path));
}

Status OwnedFolders::createCleanFolder(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return Error::make(kOwnedFoldersErrorDomain, kOwnedFolderNotOursError, "A folder to make must be an absolute path",
                           path.string());
    }
    const std::string key = keyFor(path);
    std::lock_guard lock(mutex_);
    struct stat st{};
    if (::lstat(key.c_str(), &st) == 0) {
        if (!ownsLocked(key)) return notOurs(key);
        const int fd = openChecked(key, st.st_dev, st.st_ino);
        if (fd < 0) return systemError(errno, key, "The folder cannot be opened");
        const bool emptied = removeContents(fd, 0);
        ::close(fd);
        forgetBelowLocked(key);
        if (!emptied) return systemError(EBUSY, key, "Not everything in the folder could be removed");
        return {};
    }
    if (errno != ENOENT) return systemError(errno, key, "The folder cannot be looked at");
    // The folders leading to it that are missing are made here too, and so are ours: the
    // daemon's end removes them with the rest.
    std::vector<std::filesystem::path> missing;
    // Walks upwards until something exists. For "/t/a/b/c" with only "/t" there, missing becomes
    // "/t/a/b", "/t/a", and the loop below goes through it backwards so that each parent is made
    // before its child.
    for (std::filesystem::path at = std::filesystem::path(key).parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path()) {
        if (::lstat(at.c_str(), &st) == 0) break;
        if (errno != ENOENT) return systemError(errno, at, "The folders leading to the folder cannot be looked at");
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) {
            (void)registerMadeLocked(keyFor(*it));
        } else if (errno != EEXIST) {  // made meanwhile by someone else: not ours
            return systemError(errno, *it, "The folders leading to the folder cannot be made");
        }
    }
    // mkdir fails if something has appeared at the path since the lstat above, so a folder made by
    // someone else is not registered as ours.
    if (::mkdir(key.c_str(), 0700) != 0) return systemError(errno, key, "The folder cannot be made");
    return registerMadeLocked(key);
}

Status OwnedFolders::registerMadeLocked(const std::string& key) {
    const int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemError(errno, key, "The folder went away");
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return systemError(err, key, "The folder went away");
    }
    // A folder that was made here, vanished and is made again still has its old entry, whose
    // descriptor would leak when overwritten.
    if (const auto old = made_.find(key); old != made_.end()) ::close(old->second.fd);
    made_[key] = Identity{st.st_dev, st.st_ino, fd};
    return {};
}

void OwnedFolders::removeAll() {
    // The keys are copied because removeFolder takes the mutex itself and erases entries from the
    // map.
    std::vector<std::string> keys;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, identity] : made_) keys.push_back(key);
    }
    // In path order a folder comes before the folders inside it, which go with it.
    for (const auto& key : keys) {
        {
            std::lock_guard lock(mutex_);
            // Removing "/t/a" also drops the entry for "/t/a/b", so that key is skipped when its
            // turn comes.
            if (!made_.count(key)) continue;
        }
        (void)removeFolder(key);
    }
}

Status OwnedFolders::removeFolder(const std::filesystem::path& path) {
    const std::string key = keyFor(path);
    std::lock_guard lock(mutex_);
    if (!ownsLocked(key)) return notOurs(key);
    const Identity identity = made_.at(key);
    const int fd = openChecked(key, identity.device, identity.inode);
    if (fd < 0) return systemError(errno, key, "The folder cannot be opened");
    const bool emptied = removeContents(fd, 0);
    ::close(fd);
    ::close(identity.fd);
    made_.erase(key);
    forgetBelowLocked(key);
    if (!emptied || ::rmdir(key.c_str()) != 0) return systemError(errno ? errno : EBUSY, key, "The folder cannot be removed");
    return {};
}

}  // namespace framewell::detail

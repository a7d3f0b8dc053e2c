#include "trees/TreeWalkers.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace sumwise {

namespace {

enum class ListingOutcome { notAFolder, listed, failed, alreadyEntered };

// Lists the folder at path (links followed) into names, without hidden
// entries. The descriptor that is listed is the one whose device and inode
// are recorded, so a folder swapped in between the test and the listing
// cannot slip past the loop guard.
// An entry the listing already shows to be a regular file (not a link) has no
// listing of its own, so the walk need not try to open it as a folder.
struct ListedEntry {
    std::string name;
    bool regularFile;
};

ListingOutcome listFolder(const std::string& path, EnteredFolders& entered, std::vector<ListedEntry>& names) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOTDIR || err == ENOENT) return ListingOutcome::notAFolder;
        // A folder we may not read (or one too deep to open) is still a folder.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ListingOutcome::failed;
        return ListingOutcome::notAFolder;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ListingOutcome::failed;
    }
    const auto key = std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    if (!entered.insert(key).second) {
        ::close(fd);
        return ListingOutcome::alreadyEntered;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return ListingOutcome::failed;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (name[0] == '.') continue;  // ".", "..", hidden entries and "._" AppleDouble files
        names.push_back({name, entry->d_type == DT_REG});
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        names.clear();
        return ListingOutcome::failed;
    }
    return ListingOutcome::listed;
}

}  // namespace

bool walksAsDirectory(const FileSystemTreeNode& node) {
    if (node.walkState() == WalkState::file) return false;
    return node.isDirectory();
}

void expandFileSystemTreeQueue(std::deque<FileSystemTreeNodePtr>& queue, const FileSystemTreeNode& nodeClass,
                               const TreeNodeVisitor& visitor, bool& stop, bool deep,
                               EnteredFolders& enteredFolders) {
    if (queue.empty()) return;
    const FileSystemTreeNodePtr front = queue.front();
    std::vector<ListedEntry> names;
    const ListingOutcome outcome = listFolder(front->url().native(), enteredFolders, names);
    switch (outcome) {
        case ListingOutcome::notAFolder:
            front->setWalkState(WalkState::file);
            break;
        case ListingOutcome::failed:
        case ListingOutcome::alreadyEntered:
            front->setWalkState(WalkState::unlisted);
            front->setChildren({});
            break;
        case ListingOutcome::listed: {
            std::vector<FileSystemTreeNodePtr> children;
            children.reserve(names.size());
            std::vector<bool> regularFiles;
            regularFiles.reserve(names.size());
            for (auto& entry : names) {
                FileSystemTreeNodePtr child = nodeClass.makeNode(std::move(entry.name), front);
                if (visitor) visitor(child, stop);
                regularFiles.push_back(entry.regularFile);
                children.push_back(std::move(child));
            }
            front->setWalkState(WalkState::listed);
            if (deep) {
                for (std::size_t i = 0; i < children.size(); ++i) {
                    if (regularFiles[i]) {
                        children[i]->setWalkState(WalkState::file);
                    } else {
                        queue.push_back(children[i]);
                    }
                }
            }
            front->setChildren(std::move(children));
            break;
        }
    }
    queue.pop_front();
}

void buildFileSystemTree(const FileSystemTreeNodePtr& root, bool deep, const TreeNodeVisitor& visitor,
                         const std::atomic<bool>* cancelFlag) {
    if (!root) return;
    std::deque<FileSystemTreeNodePtr> queue{root};
    EnteredFolders entered;
    bool stop = false;
    auto cancelled = [&] { return cancelFlag != nullptr && cancelFlag->load(std::memory_order_acquire); };
    while (!queue.empty() && !stop && !cancelled()) {
        expandFileSystemTreeQueue(queue, *root, visitor, stop, deep, entered);
    }
    // Whatever is still queued was never listed: its contents are unknown,
    // which is not the same as an empty folder.
    for (const auto& node : queue) node->setWalkState(WalkState::unlisted);
}

}  // namespace sumwise

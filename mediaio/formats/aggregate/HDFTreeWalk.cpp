#include "formats/aggregate/HDFTreeWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace mediorb {

namespace fs = std::filesystem;

bool HDFTreeWalk::isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

bool HDFTreeWalk::exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool HDFTreeWalk::isFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

namespace {

struct Child {
    std::string name;
    bool isFolder = false;
};

// The children of an open folder by name (a path per child would hold every component
// above it, which a deep walk keeps for each level it is in). The listing's own types
// answer what each child is; a child is looked at, relative to the folder, only when it is
// a link or its type is not listed, so a child costs no walk of the whole path.
std::vector<Child> childrenOf(int folderDescriptor) {
    std::vector<Child> items;
    DIR* dir = ::fdopendir(folderDescriptor);
    if (dir == nullptr) {
        ::close(folderDescriptor);
        return items;
    }
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        unsigned char type = entry->d_type;
        struct stat info {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
            // A link to a folder may lead back up the tree; links to files are items (a
            // dangling one is left out).
            if (::fstatat(at, entry->d_name, &info, 0) != 0 || S_ISDIR(info.st_mode)) continue;
            items.push_back({std::string(name), false});
            continue;
        }
        items.push_back({std::string(name), type == DT_DIR});
    }
    ::closedir(dir);
    // Within one folder, byte order of the names is byte order of the paths.
    std::sort(items.begin(), items.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    return items;
}

// The folder opened for listing, with its identity; a folder entered by the walk is opened
// without following a link (one that became a link since it was listed is not entered).
int openFolder(const fs::path& folder, bool followLink, std::pair<dev_t, ino_t>& identity) {
    const int descriptor =
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor < 0) return -1;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        ::close(descriptor);
        return -1;
    }
    identity = {info.st_dev, info.st_ino};
    return descriptor;
}

}  // namespace

std::vector<HDFTreeWalk::Item> HDFTreeWalk::children(const fs::path& folder) {
    std::vector<Item> items;
    std::pair<dev_t, ino_t> identity;
    const int descriptor = openFolder(folder, true, identity);
    if (descriptor < 0) return items;
    for (auto& child : childrenOf(descriptor)) items.push_back({folder / child.name, child.isFolder});
    return items;
}

void HDFTreeWalk::walk(const fs::path& root, const Visitor& visitor) {
    if (!visitor) return;
    std::set<std::pair<dev_t, ino_t>> entered;
    std::pair<dev_t, ino_t> identity;
    const int rootDescriptor = openFolder(root, true, identity);
    if (rootDescriptor < 0) return;
    entered.insert(identity);
    // Explicit stack: a deep tree costs memory, never the call stack. Each level keeps its
    // children's names and where the folder's path ends in `folder`, so a level costs its
    // names, not its depth.
    struct Level {
        std::vector<Child> children;
        std::size_t position = 0;
        std::size_t folderLength = 0;
    };
    fs::path folder = root;
    std::vector<Level> stack;
    stack.push_back({childrenOf(rootDescriptor), 0, folder.native().size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.position >= level.children.size()) {
            stack.pop_back();
            if (!stack.empty()) folder = fs::path(folder.native().substr(0, stack.back().folderLength));
            continue;
        }
        const Child& child = level.children[level.position++];
        const Item item{folder / child.name, child.isFolder};
        bool descend = item.isFolder;
        if (!visitor(item, descend)) return;
        if (!descend || !item.isFolder) continue;
        const int descriptor = openFolder(item.path, false, identity);
        if (descriptor < 0) continue;
        if (!entered.insert(identity).second) {
            ::close(descriptor);
            continue;
        }
        auto children = childrenOf(descriptor);
        folder = item.path;
        stack.push_back({std::move(children), 0, folder.native().size()});
    }
}

}  // namespace mediorb

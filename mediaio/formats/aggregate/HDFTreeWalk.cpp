#include "formats/aggregate/HDFTreeWalk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace mediorb {

namespace fs = std::filesystem;

namespace {

std::pair<dev_t, ino_t> identityOf(const fs::path& folder, bool& ok) {
    struct stat info {};
    ok = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return {info.st_dev, info.st_ino};
}

}  // namespace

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

// The folder's children by name (a path per child would hold every component above it,
// which a deep walk keeps for each level it is in).
std::vector<Child> childrenOf(const fs::path& folder) {
    std::vector<Child> items;
    std::error_code ec;
    fs::directory_iterator listing(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return items;
    for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        const fs::path& path = listing->path();
        if (HDFTreeWalk::isHidden(path)) continue;
        std::error_code statusError;
        const fs::file_status own = listing->symlink_status(statusError);
        if (statusError) continue;
        if (fs::is_symlink(own)) {
            // A link to a folder may lead back up the tree; links to files are items.
            if (fs::is_directory(fs::status(path, statusError)) || statusError) continue;
            items.push_back({path.filename().string(), false});
            continue;
        }
        items.push_back({path.filename().string(), fs::is_directory(own)});
    }
    // Within one folder, byte order of the names is byte order of the paths.
    std::sort(items.begin(), items.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    return items;
}

}  // namespace

std::vector<HDFTreeWalk::Item> HDFTreeWalk::children(const fs::path& folder) {
    std::vector<Item> items;
    for (auto& child : childrenOf(folder)) items.push_back({folder / child.name, child.isFolder});
    return items;
}

void HDFTreeWalk::walk(const fs::path& root, const Visitor& visitor) {
    if (!visitor) return;
    std::set<std::pair<dev_t, ino_t>> entered;
    bool ok = false;
    entered.insert(identityOf(root, ok));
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
    stack.push_back({childrenOf(root), 0, folder.native().size()});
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
        const auto identity = identityOf(item.path, ok);
        if (!ok || !entered.insert(identity).second) continue;
        auto children = childrenOf(item.path);
        folder = item.path;
        stack.push_back({std::move(children), 0, folder.native().size()});
    }
}

}  // namespace mediorb

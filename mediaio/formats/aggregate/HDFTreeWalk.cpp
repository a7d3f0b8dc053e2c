#include "formats/aggregate/HDFTreeWalk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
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

std::vector<HDFTreeWalk::Item> HDFTreeWalk::children(const fs::path& folder) {
    std::vector<Item> items;
    std::error_code ec;
    fs::directory_iterator listing(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return items;
    for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        const fs::path& path = listing->path();
        if (isHidden(path)) continue;
        std::error_code statusError;
        const fs::file_status own = listing->symlink_status(statusError);
        if (statusError) continue;
        if (fs::is_symlink(own)) {
            // A link to a folder may lead back up the tree; links to files are items.
            if (fs::is_directory(fs::status(path, statusError)) || statusError) continue;
            items.push_back({path, false});
            continue;
        }
        items.push_back({path, fs::is_directory(own)});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path.native() < b.path.native(); });
    return items;
}

void HDFTreeWalk::walk(const fs::path& root, const Visitor& visitor) {
    if (!visitor) return;
    std::set<std::pair<dev_t, ino_t>> entered;
    bool ok = false;
    entered.insert(identityOf(root, ok));
    // Explicit stack: a deep tree costs memory, never the call stack.
    std::vector<std::vector<Item>> stack;
    stack.push_back(children(root));
    std::vector<std::size_t> positions{0};
    while (!stack.empty()) {
        if (positions.back() >= stack.back().size()) {
            stack.pop_back();
            positions.pop_back();
            continue;
        }
        const Item item = stack.back()[positions.back()++];
        bool descend = item.isFolder;
        if (!visitor(item, descend)) return;
        if (!descend || !item.isFolder) continue;
        const auto identity = identityOf(item.path, ok);
        if (!ok || !entered.insert(identity).second) continue;
        stack.push_back(children(item.path));
        positions.push_back(0);
    }
}

}  // namespace mediorb

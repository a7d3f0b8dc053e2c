#include "formats/sequences/HDFFolderListing.hpp"

#include <mutex>
#include <system_error>

namespace mediorb {

namespace {

std::mutex& listerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const HDFFolderListing::Lister>& installedLister() {
    static std::shared_ptr<const HDFFolderListing::Lister> lister;
    return lister;
}

void listFileSystemFolder(const std::filesystem::path& folder, const HDFFolderListing::Visitor& visitor) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    const std::filesystem::directory_iterator end;
    while (!ec && it != end) {
        if (!visitor(it->path())) return;
        it.increment(ec);
    }
}

}  // namespace

void HDFFolderListing::forEachEntry(const std::filesystem::path& folder, const Visitor& visitor) {
    std::shared_ptr<const Lister> lister;
    {
        std::lock_guard lock(listerMutex());
        lister = installedLister();
    }
    if (lister && *lister) {
        (*lister)(folder, visitor);
    } else {
        listFileSystemFolder(folder, visitor);
    }
}

std::vector<std::filesystem::path> HDFFolderListing::entries(const std::filesystem::path& folder, std::size_t limit) {
    std::vector<std::filesystem::path> found;
    if (limit == 0) return found;
    forEachEntry(folder, [&](const std::filesystem::path& entry) {
        found.push_back(entry);
        return found.size() < limit;
    });
    return found;
}

void HDFFolderListing::setLister(Lister lister) {
    std::lock_guard lock(listerMutex());
    installedLister() = lister ? std::make_shared<const Lister>(std::move(lister)) : nullptr;
}

bool HDFFolderListing::isAppleDouble(const std::filesystem::path& entry) {
    return entry.filename().string().rfind("._", 0) == 0;
}

bool HDFFolderListing::isHidden(const std::filesystem::path& entry) {
    const std::string name = entry.filename().string();
    return !name.empty() && name.front() == '.';
}

bool HDFFolderListing::isFolder(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool HDFFolderListing::isFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string HDFFolderListing::extensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace mediorb

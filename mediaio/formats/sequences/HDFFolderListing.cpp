#include "formats/sequences/HDFFolderListing.hpp"

#include <dirent.h>

#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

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

void listFolder(const std::filesystem::path& folder, const HDFFolderListing::Visitor& visitor);
bool readFileSystemFolder(const std::filesystem::path& folder, std::vector<std::string>& names);

}  // namespace

// The folders listed during one evaluation, by their normal form. Beyond kMaximumEntries
// names held, a listing is read for its caller and not kept: a deep evaluation of a
// huge tree must not keep every name of it in memory.
class HDFFolderListing::Listings {
public:
    static constexpr std::size_t kMaximumEntries = 1u << 18;

    void forEachEntry(const std::filesystem::path& folder, const Visitor& visitor) {
        std::shared_ptr<const Listing> listing;
        {
            // Held while reading, so two utilities asking at once read the folder once.
            std::lock_guard lock(mutex_);
            const std::string key = keyOf(folder);
            if (const auto it = listings_.find(key); it != listings_.end()) {
                listing = it->second;
            } else {
                auto read = std::make_shared<Listing>();
                read->folder = folder.native();
                if (!readFileSystemFolder(folder, read->names)) {
                    listFolder(folder, [&read](const std::filesystem::path& entry) {
                        read->entries.push_back(entry);
                        return true;
                    });
                }
                const std::size_t held = read->names.size() + read->entries.size();
                if (entriesHeld_ + held <= kMaximumEntries) {
                    entriesHeld_ += held;
                    listings_.emplace(key, read);
                }
                listing = std::move(read);
            }
        }
        // The entries as the caller's spelling of the folder would have listed them.
        for (const auto& name : listing->names) {
            if (!visitor(folder / name)) return;
        }
        const bool sameSpelling = listing->folder == folder.native();
        for (const auto& entry : listing->entries) {
            if (!visitor(sameSpelling ? entry : folder / entry.filename())) return;
        }
    }

    // Whether the path names a folder, looked at once per spelling during the evaluation:
    // every utility asks about every folder, and each look costs the depth of the path.
    // Beyond kMaximumFolderBytes of paths held, an answer is looked up and not kept.
    bool isFolder(const std::filesystem::path& path) {
        {
            std::lock_guard lock(mutex_);
            if (const auto it = folders_.find(path.native()); it != folders_.end()) return it->second;
        }
        const bool folder = lookIsFolder(path);
        std::lock_guard lock(mutex_);
        if (folderBytesHeld_ + path.native().size() <= kMaximumFolderBytes && folders_.emplace(path.native(), folder).second)
            folderBytesHeld_ += path.native().size();
        return folder;
    }

    static bool lookIsFolder(const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    }

private:
    static constexpr std::size_t kMaximumFolderBytes = std::size_t{1} << 26;

    // A folder's file system listing is kept as names: a path held per entry would hold
    // every component above it, which in a deep tree costs its depth per entry kept.
    // What an installed lister gives is kept as it gave it.
    struct Listing {
        std::string folder;  // as text: a path holds each of its components apart
        std::vector<std::string> names;
        std::vector<std::filesystem::path> entries;
    };

    static std::string keyOf(const std::filesystem::path& folder) { return normalFolderText(folder); }

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Listing>> listings_;
    std::size_t entriesHeld_ = 0;
    std::unordered_map<std::string, bool> folders_;
    std::size_t folderBytesHeld_ = 0;
};

namespace {

std::shared_ptr<HDFFolderListing::Listings>& threadListings() {
    thread_local std::shared_ptr<HDFFolderListing::Listings> listings;
    return listings;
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

// The file system's listing kept whole, as names: what listFileSystemFolder visits, in
// its order. False, with nothing read, when a lister is installed.
bool readFileSystemFolder(const std::filesystem::path& folder, std::vector<std::string>& names) {
    {
        std::lock_guard lock(listerMutex());
        if (installedLister() && *installedLister()) return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

void listFolder(const std::filesystem::path& folder, const HDFFolderListing::Visitor& visitor) {
    std::shared_ptr<const HDFFolderListing::Lister> lister;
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

}  // namespace

HDFFolderListing::ListingScope::ListingScope() : previous_(threadListings()) {
    if (!previous_) threadListings() = std::make_shared<Listings>();
}

HDFFolderListing::ListingScope::ListingScope(std::shared_ptr<Listings> listings) : previous_(threadListings()) {
    threadListings() = std::move(listings);
}

HDFFolderListing::ListingScope::~ListingScope() { threadListings() = std::move(previous_); }

std::shared_ptr<HDFFolderListing::Listings> HDFFolderListing::currentListings() { return threadListings(); }

void HDFFolderListing::forEachEntry(const std::filesystem::path& folder, const Visitor& visitor) {
    if (const auto listings = threadListings()) {
        listings->forEachEntry(folder, visitor);
    } else {
        listFolder(folder, visitor);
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
    return nameOf(entry).rfind("._", 0) == 0;
}

bool HDFFolderListing::isHidden(const std::filesystem::path& entry) {
    const std::string_view name = nameOf(entry);
    return !name.empty() && name.front() == '.';
}

namespace {

// No empty, "." or ".." component (a leading separator aside, and one trailing separator):
// the path is its own lexically normal form.
bool isPlainlyNormal(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = text.front() == '/' ? 1 : 0;
    if (start == text.size()) return true;
    if (text.back() == '/') text.remove_suffix(1);
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::string HDFFolderListing::normalFolderText(const std::filesystem::path& folder) {
    // Most paths asked about are the walks' own, already normal: taking a path apart into
    // its components costs its depth, so those are only read through.
    if (isPlainlyNormal(folder.native())) {
        std::string text = folder.native();
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    }
    std::filesystem::path normal = folder.lexically_normal();
    if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
    return normal.native();
}

bool HDFFolderListing::isFolder(const std::filesystem::path& path) {
    if (path.empty()) return false;
    if (const auto listings = threadListings()) return listings->isFolder(path);
    return Listings::lookIsFolder(path);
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

std::string_view HDFFolderListing::nameOf(const std::filesystem::path& path) {
    const std::string_view text = path.native();
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view HDFFolderListing::extensionViewOf(const std::filesystem::path& path) {
    const std::string_view name = nameOf(path);
    if (name == "." || name == "..") return {};
    // A leading dot starts a hidden name, not an extension.
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

}  // namespace mediorb

#include "support/ApplicationSupport.hpp"

#include <cerrno>
#include <climits>
#include <system_error>
#include <unistd.h>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;

namespace {

// Creates the folder and any missing folders above it.
fnd::Status createFolder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fnd::posixError(ec.value(), path, "create the folder");
    return {};
}

// The name split as the naming rule wants it: only the last extension comes
// off, and a name that starts or ends with its only dot has no extension.
struct SplitName {
    std::string base;
    std::string suffix;  // "." + extension, or empty
};

SplitName splitName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::optional<fs::path> sumwiseApplicationSupportFolder() {
    const fs::path base = fnd::applicationSupportDirectory();
    if (base.empty()) return std::nullopt;
    const fs::path folder = base / "QuillonWorks" / "Sumwise";
    if (fnd::itemExists(folder)) return folder;
    auto created = createFolder(folder);
    if (!created) {
        log::error("Could not create the app support directory: {}.", created.error().message());
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> sumwiseApplicationSupportSubFolderWithPath(const std::string& path) {
    auto root = sumwiseApplicationSupportFolder();
    if (!root) return std::nullopt;
    // Appended as components: a leading "/" must not replace the whole path.
    const fs::path relative = fs::path(path).relative_path();
    if (relative.empty()) return root;
    const fs::path folder = *root / relative;
    if (fnd::itemExists(folder)) return folder;
    auto created = createFolder(folder);
    if (!created) {
        log::error("Could not create the app support sub directory: \"{}\" with error {}", folder.string(),
                   created.error().message());
        return std::nullopt;
    }
    return folder;
}

fs::path numberedFileURL(const fs::path& wanted, std::int64_t n) {
    if (n <= 1) return wanted;
    const auto parts = splitName(wanted.filename().string());
    std::string name = parts.base;
    name += '-';
    name += std::to_string(n);
    name += parts.suffix;
    return wanted.parent_path() / name;
}

fs::path uniqueFileURL(const fs::path& wanted) {
    if (!fnd::itemExists(wanted)) return wanted;
    for (std::int64_t n = 2; n < INT64_MAX; ++n) {
        fs::path candidate = numberedFileURL(wanted, n);
        if (!fnd::itemExists(candidate)) return candidate;
    }
    return numberedFileURL(wanted, INT64_MAX);
}

std::map<std::string, fs::path> availableOutputURLs(const fs::path& in, const std::string& baseName,
                                                    const std::vector<std::string>& extensions) {
    std::map<std::string, fs::path> urls;
    if (extensions.empty()) return urls;
    std::string distinguishing;
    for (std::int64_t n = 2;; ++n) {
        urls.clear();
        bool taken = false;
        for (const auto& extension : extensions) {
            fs::path url = in / (baseName + distinguishing + "." + extension);
            if (fnd::itemExists(url)) taken = true;
            urls[extension] = std::move(url);
        }
        if (!taken || n == INT64_MAX) return urls;
        distinguishing = "-" + std::to_string(n);
    }
}

ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int ExclusiveFile::release() { return std::exchange(fd_, -1); }

fnd::Status ExclusiveFile::write(const std::string& bytes) {
    if (fd_ < 0) return fnd::posixError(EBADF, path_, "write");
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fnd::posixError(errno, path_, "write");
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

fnd::Status ExclusiveFile::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return fnd::posixError(errno, path_, "close");
    return {};
}

fnd::Result<ExclusiveFile> createUniqueFile(const fs::path& wanted) {
    for (std::int64_t n = 1; n < INT64_MAX; ++n) {
        fs::path candidate = numberedFileURL(wanted, n);
        auto created = fnd::createFileExclusively(candidate);
        if (created) return ExclusiveFile(std::move(candidate), *created);
        if (created.error().code != EEXIST) return created.error();
    }
    return fnd::posixError(EEXIST, wanted, "create");
}

std::optional<std::uint64_t> sizeOfFileAtPath(const fs::path& path) {
    auto attributes = fnd::attributesOfItem(path, true);
    if (!attributes) {
        log::error("could not find file size with error: {}", attributes.error().message());
        return std::nullopt;
    }
    return attributes->size;
}

std::optional<fnd::Data> jsonEncodedData(const fnd::Json& json) {
    auto text = fnd::jsonText(json);
    if (!text) return std::nullopt;
    return fnd::Data(text->begin(), text->end());
}

}  // namespace sumwise

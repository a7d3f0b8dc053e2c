#include "testsupport/TemporaryFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "testsupport/Files.hpp"

namespace testsupport {

namespace {

// Opens a child folder of dirfd for reading without following a link. A folder the test
// made unreadable or unwritable is given back its owner's rights first: it is about to go.
int openChildFolder(int dirfd, const char* name) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        const int handle = ::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0) return -1;
        const std::string viaProc = "/proc/self/fd/" + std::to_string(handle);
        ::chmod(viaProc.c_str(), S_IRWXU);
        ::close(handle);
        fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) ::fchmod(fd, S_IRWXU);
    return fd;
}

// Empties the folder open at fd (and closes it); false when something could not be removed.
bool emptyFolder(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // Entries are removed while reading; rewind and read again until a pass removes nothing,
    // so no entry is skipped by the directory stream moving under us.
    for (bool removedAny = true; removedAny;) {
        removedAny = false;
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (::unlinkat(fd, name.c_str(), 0) == 0) {
                removedAny = true;
                continue;
            }
            if (errno != EISDIR && errno != EPERM) {
                ok = false;
                continue;
            }
            const int child = openChildFolder(fd, name.c_str());
            if (child < 0) {
                ok = false;
                continue;
            }
            if (!emptyFolder(child)) ok = false;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) removedAny = true;
            else ok = false;
        }
        if (!ok) break;
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

bool removeTree(const std::filesystem::path& path) {
    if (path.empty()) return true;
    // A link (or a file) in the folder's place is removed itself, never its target.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, S_IRWXU);
    const bool emptied = emptyFolder(fd);
    return ::rmdir(path.c_str()) == 0 && emptied;
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    if (prefix.find('/') != std::string_view::npos) throw std::invalid_argument("a folder prefix holds no '/'");
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::generic_category().message(errno));
    std::error_code ec;
    path_ = std::filesystem::canonical(pattern, ec);
    if (ec) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    if (!remove()) std::fprintf(stderr, "could not remove the temporary folder %s\n", path_.c_str());
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

namespace {

// A write through the folder stays inside it: an absolute path or ".." would leave it.
std::filesystem::path inside(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    if (relative.is_absolute()) throw std::invalid_argument("not a relative path: " + relative.string());
    for (const auto& part : relative)
        if (part == "..") throw std::invalid_argument("a path that leaves the folder: " + relative.string());
    return folder / relative;
}

}  // namespace

std::filesystem::path TemporaryFolder::write(const std::filesystem::path& relative, std::string_view contents) const {
    const auto file = inside(path_, relative);
    writeFile(file, contents);
    return file;
}

std::filesystem::path TemporaryFolder::write(const std::filesystem::path& relative,
                                             std::span<const std::uint8_t> bytes) const {
    const auto file = inside(path_, relative);
    writeBytes(file, bytes);
    return file;
}

bool TemporaryFolder::remove() {
    if (path_.empty()) return true;
    if (!removeTree(path_)) return false;
    path_.clear();
    return true;
}

}  // namespace testsupport

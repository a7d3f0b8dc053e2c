#include "outside/foundation/FileSystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outside/foundation/Uuid.hpp"

namespace outside::foundation {

namespace {

Date dateOf(const struct statx_timestamp& ts) {
    return Date::fromUnixSeconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
}

// Closes a descriptor on every path out of a function.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

Status writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posixError(errno, path, "write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Error posixError(int err, const std::filesystem::path& path, const std::string& what) {
    return Error::make(kPOSIXErrorDomain, err, "Could not " + what + " \"" + path.string() + "\"",
                       std::strerror(err));
}

namespace {

FileAttributes attributesFromStatx(const struct statx& sx) {
    FileAttributes a;
    const mode_t mode = sx.stx_mode;
    if (S_ISREG(mode)) a.type = FileType::regular;
    else if (S_ISDIR(mode)) a.type = FileType::directory;
    else if (S_ISLNK(mode)) a.type = FileType::symlink;
    else a.type = FileType::other;
    a.size = sx.stx_size;
    a.modificationDate = dateOf(sx.stx_mtime);
    if (sx.stx_mask & STATX_BTIME) a.creationDate = dateOf(sx.stx_btime);
    a.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    a.inode = sx.stx_ino;
    a.mode = mode;
    a.linkCount = sx.stx_nlink;
    return a;
}

}  // namespace

Result<FileAttributes> attributesOfItem(const std::filesystem::path& path, bool followLinks) {
    struct statx sx {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return posixError(errno, path, "read the attributes of");
    }
    return attributesFromStatx(sx);
}

Result<FileAttributes> attributesOfOpenFile(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return posixError(errno, "/proc/self/fd/" + std::to_string(fd), "read the attributes of");
    }
    return attributesFromStatx(sx);
}

bool itemExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<int> createFileExclusively(const std::filesystem::path& path) {
    // O_EXCL with O_CREAT fails on any existing name, a symlink (dangling or not)
    // included, so a planted link can never redirect the write.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return posixError(errno, path, "create");
    return fd;
}

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.filename().empty()) return posixError(EINVAL, path, "write");
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const std::string base = path.filename().string();

    std::filesystem::path temp;
    FdGuard guard;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = makeUUIDString().substr(0, 8);
        temp = folder / ("." + base + ".tmp-" + suffix);
        auto created = createFileExclusively(temp);
        if (created) {
            guard.fd = *created;
            break;
        }
        if (created.error().code != EEXIST) return created.error();
    }
    if (guard.fd < 0) return posixError(EEXIST, temp, "create a temporary file for");

    auto fail = [&](Error e) -> Status {
        if (guard.fd >= 0) {
            ::close(guard.fd);
            guard.fd = -1;
        }
        ::unlink(temp.c_str());
        return e;
    };

    if (auto st = writeAll(guard.fd, bytes.data(), bytes.size(), temp); !st) return fail(st.error());
    if (::fsync(guard.fd) != 0) return fail(posixError(errno, temp, "flush"));
    int fd = guard.fd;
    guard.fd = -1;
    if (::close(fd) != 0) return fail(posixError(errno, temp, "close"));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(posixError(errno, path, "replace"));

    // Make the rename itself durable; a failure here leaves a complete file in place.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

Status writeFileAtomically(const std::filesystem::path& path, const std::string& text) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<int> openRegularFileForReading(const std::filesystem::path& path, bool followLinks) {
    struct stat before {};
    if ((followLinks ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0)
        return posixError(errno, path, "open");
    if (S_ISDIR(before.st_mode)) return posixError(EISDIR, path, "read");
    if (S_ISLNK(before.st_mode)) return posixError(ELOOP, path, "read");
    if (!S_ISREG(before.st_mode)) return posixError(EINVAL, path, "read");
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    FdGuard guard;
    do {
        guard.fd = ::open(path.c_str(), flags);
    } while (guard.fd < 0 && errno == EINTR);
    if (guard.fd < 0) return posixError(errno, path, "open");
    struct stat st {};
    if (::fstat(guard.fd, &st) != 0) return posixError(errno, path, "read the attributes of");
    // Something else may have been put at the path since it was looked at.
    if (!S_ISREG(st.st_mode)) return posixError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path, "read");
    if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) return posixError(EAGAIN, path, "read");
    const int status = ::fcntl(guard.fd, F_GETFL);
    if (status < 0 || ::fcntl(guard.fd, F_SETFL, status & ~O_NONBLOCK) != 0) return posixError(errno, path, "open");
    const int fd = guard.fd;
    guard.fd = -1;
    return fd;
}

Result<std::string> readFileContents(const std::filesystem::path& path, std::uint64_t maxBytes, bool followLinks) {
    auto opened = openRegularFileForReading(path, followLinks);
    if (!opened) return opened.error();
    FdGuard guard;
    guard.fd = opened.value();
    struct stat st {};
    if (::fstat(guard.fd, &st) != 0) return posixError(errno, path, "read the attributes of");
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return posixError(EFBIG, path, "read");

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(guard.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posixError(errno, path, "read");
        }
        if (n == 0) break;
        // The file may grow while it is read; the limit holds all the same.
        if (content.size() + static_cast<std::size_t>(n) > maxBytes) return posixError(EFBIG, path, "read");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace outside::foundation

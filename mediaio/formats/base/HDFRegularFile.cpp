/*
 * Opens a path once, accepts it only if the descriptor proves to be a regular file, and then
 * serves reads through that descriptor. The size taken at opening bounds both readers. They use
 * pread with explicit offsets, so neither moves a shared file position or depends on earlier
 * calls.
 */
#include "formats/base/HDFRegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace mediorb {

namespace fs = std::filesystem;

HDFRegularFile::HDFRegularFile(const fs::path& path, bool followLinks, Access access) {
    if (path.empty()) return;
    const int flags = (access == Access::update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                      (followLinks ? 0 : O_NOFOLLOW);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) return;
    struct stat status {};
    // The check asks the open descriptor, not the path, so a file swapped in under the same name
    // cannot slip between check and use.
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        notRegular_ = true;
        return;
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

HDFRegularFile::~HDFRegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> HDFRegularFile::read(std::uint64_t offset, std::size_t length) const {
    // Subtracting after the offset check avoids the overflow that offset + length could have: size
    // 100, offset 90 and length 20 fails because 20 > 10.
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return std::nullopt;
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string HDFRegularFile::readLeading(std::size_t maxBytes) const {
    if (fd_ < 0) return {};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, size_));
    std::string bytes(wanted, '\0');
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::pread(fd_, bytes.data() + done, wanted - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Unlike read(), an early end or an error keeps the bytes gathered so far.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

fs::path HDFRegularFile::resolvedPath() const {
    if (fd_ < 0) return {};
    std::error_code ec;
    fs::path resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
    return ec ? fs::path{} : resolved;
}

}  // namespace mediorb

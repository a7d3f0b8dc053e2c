// Output files: written beside their name and linked in when whole, never
// over an existing file.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "Internal.hpp"
#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/foundation/FileSystem.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(digits[engine() % 36]);
    return out;
}

bool isNoLinkError(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV; }

}  // namespace

foundation::Result<RPTOutputFile> RPTOutputFile::begin(const fs::path& folder) {
    RPTOutputFile file;
    file.folder_ = folder.empty() ? fs::path(".") : folder;
    // An unnamed file leaves nothing behind whatever happens to the program.
    int fd;
    do {
        fd = ::open(file.folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        file.fd_ = fd;
        return file;
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return foundation::posixError(errno, file.folder_, "write a report into");
    // File systems without unnamed files (FAT, exFAT, network shares): a
    // hidden name beside the report's.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = file.folder_ / (".partial-" + randomSuffix());
        auto created = foundation::createFileExclusively(candidate);
        if (created.ok()) {
            file.fd_ = created.value();
            file.tempPath_ = candidate;
            return file;
        }
        if (created.error().code != EEXIST) return created.error();
    }
    return foundation::posixError(EEXIST, file.folder_, "find a free temporary name in");
}

RPTOutputFile::~RPTOutputFile() { discard(); }

RPTOutputFile::RPTOutputFile(RPTOutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      failure_(std::move(other.failure_)) {
    other.tempPath_.clear();
}

RPTOutputFile& RPTOutputFile::operator=(RPTOutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::move(other.folder_);
        tempPath_ = std::move(other.tempPath_);
        other.tempPath_.clear();
        fd_ = std::exchange(other.fd_, -1);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

foundation::Status RPTOutputFile::write(std::string_view bytes) {
    if (failure_) return *failure_;
    if (fd_ < 0) return foundation::posixError(EBADF, folder_, "write a report into");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure_ = foundation::posixError(errno, folder_, "write a report into");
            return *failure_;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void RPTOutputFile::fail(foundation::Error error) {
    if (!failure_) failure_ = std::move(error);
}

void RPTOutputFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());  // made by us, exclusively
        tempPath_.clear();
    }
}

foundation::Status RPTOutputFile::flushAndClose() {
    if (failure_) return *failure_;
    if (fd_ < 0) return foundation::posixError(EBADF, folder_, "write a report into");
    if (::fsync(fd_) != 0) {
        failure_ = foundation::posixError(errno, folder_, "flush a report into");
        return *failure_;
    }
    return {};
}

foundation::Result<fs::path> RPTOutputFile::publish(const fs::path& name) {
    return publish([name](int n) { return n == 0 ? name : fs::path(); });
}

foundation::Result<fs::path> RPTOutputFile::publish(const Namer& namer) {
    if (auto flushed = flushAndClose(); !flushed.ok()) {
        const foundation::Error error = flushed.error();
        discard();
        return error;
    }
    const auto giveUp = [this](foundation::Error error) -> foundation::Result<fs::path> {
        discard();
        return error;
    };
    const bool unnamed = tempPath_.empty();
    if (!unnamed) {
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
            return giveUp(foundation::posixError(errno, tempPath_, "close"));
    }
    bool hardLinks = true;
    for (int n = 0; n < 100000; ++n) {
        const fs::path target = namer(n);
        if (target.empty()) break;
        int result;
        if (unnamed) {
            // As root the descriptor links directly; otherwise through its /proc name.
            result = ::linkat(fd_, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
            if (result != 0 && errno == ENOENT) {
                const std::string procName = "/proc/self/fd/" + std::to_string(fd_);
                result = ::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
            }
        } else if (hardLinks) {
            result = ::link(tempPath_.c_str(), target.c_str());
            if (result != 0 && isNoLinkError(errno)) {
                hardLinks = false;
                result = ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
                if (result == 0) tempPath_.clear();
            }
        } else {
            result = ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (result == 0) tempPath_.clear();
        }
        if (result == 0) {
            discard();
            // Make the new name itself durable.
            const int dirFd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                ::fsync(dirFd);
                ::close(dirFd);
            }
            return target;
        }
        if (errno != EEXIST) return giveUp(foundation::posixError(errno, target, "create"));
    }
    return giveUp(detail::paperlynError(kPaperlynErrorWriteFailed, "No free file name in " + folder_.string()));
}

RPTOutputFile::Namer RPTOutputFile::dashedNames(const fs::path& folder, const std::string& base, const std::string& ext) {
    return [folder, base, ext](int n) {
        if (n >= 10000) return fs::path();
        return folder / (n == 0 ? base + ext : base + "-" + std::to_string(n) + ext);
    };
}

namespace detail {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace detail

}  // namespace outside::Paperlyn

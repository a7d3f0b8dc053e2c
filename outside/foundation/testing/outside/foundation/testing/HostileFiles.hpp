#pragma once
// What an unlucky or hostile disk can put where a program expects one of its own
// files: a FIFO (an open or a read of it blocks for ever), a character device, a
// folder, a link to /dev/zero (endless bytes) and a file one byte over the
// reader's limit (sparse, so it costs no disk). For tests only.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace outside::foundation::testing {

enum class HostileKind { fifo, characterDevice, folder, linkToZero, overLimit };

inline const char* hostileKindName(HostileKind kind) {
    switch (kind) {
        case HostileKind::fifo: return "FIFO";
        case HostileKind::characterDevice: return "character device";
        case HostileKind::folder: return "folder";
        case HostileKind::linkToZero: return "link to /dev/zero";
        case HostileKind::overLimit: return "file over the limit";
    }
    return "?";
}

inline const std::vector<HostileKind>& allHostileKinds() {
    static const std::vector<HostileKind> kinds = {HostileKind::fifo, HostileKind::characterDevice,
                                                   HostileKind::folder, HostileKind::linkToZero,
                                                   HostileKind::overLimit};
    return kinds;
}

// Puts one hostile item at path (its parent must exist; anything there is
// removed first). A character device is made with mknod where the test may (as
// root in CI); elsewhere a link to /dev/null stands in for it. False on failure.
inline bool makeHostileItem(HostileKind kind, const std::filesystem::path& path, std::uint64_t limit) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    switch (kind) {
        case HostileKind::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case HostileKind::characterDevice:
            if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return true;
            std::filesystem::create_symlink("/dev/null", path, ec);
            return !ec;
        case HostileKind::folder: return std::filesystem::create_directory(path, ec) && !ec;
        case HostileKind::linkToZero:
            std::filesystem::create_symlink("/dev/zero", path, ec);
            return !ec;
        case HostileKind::overLimit: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            const bool sized = ::ftruncate(fd, static_cast<off_t>(limit + 1)) == 0;
            ::close(fd);
            return sized;
        }
    }
    return false;
}

// Runs work on its own thread and waits at most `bound` for it. When it has not
// returned by then, every FIFO in `fifos` is opened for writing and closed again,
// so a reader stuck on one gets its end of file and the test can go on to fail
// rather than hang. True when work returned within the bound.
inline bool finishesWithin(std::function<void()> work, std::chrono::milliseconds bound,
                           const std::vector<std::filesystem::path>& fifos = {}) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(bound) == std::future_status::ready) return true;
    for (const auto& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    done.wait_for(std::chrono::seconds(10));
    return false;
}

}  // namespace outside::foundation::testing

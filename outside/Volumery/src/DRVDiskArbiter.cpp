#include "outside/Volumery/DRVDiskArbiter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "outside/foundation/Log.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace outside::Volumery {

std::shared_ptr<DRVDiskArbiter> DRVDiskArbiter::sharedInstance() {
    static std::mutex mutex;
    static std::shared_ptr<DRVDiskArbiter> instance;
    static bool tried = false;
    std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd >= 0 && wake >= 0) {
            instance.reset(new DRVDiskArbiter(fd, wake));
        } else {
            if (fd >= 0) ::close(fd);
            if (wake >= 0) ::close(wake);
            foundation::log::warning("The mount table cannot be watched; volumes are listed once");
        }
    }
    return instance;
}

DRVDiskArbiter::DRVDiskArbiter(int mountInfoFd, int wakeFd) : mountInfoFd_(mountInfoFd), wakeFd_(wakeFd) {}

DRVDiskArbiter::~DRVDiskArbiter() {
    stopArbiter();
    ::close(mountInfoFd_);
    ::close(wakeFd_);
}

void DRVDiskArbiter::startArbiter() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { watch(); });
}

void DRVDiskArbiter::stopArbiter() {
    if (!running_.exchange(false)) return;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void DRVDiskArbiter::watch() {
    // The kernel flags the mount table with POLLPRI|POLLERR after every change
    // once it has been read to its end.
    char buffer[4096];
    while (::read(mountInfoFd_, buffer, sizeof buffer) > 0) {
    }
    while (running_.load()) {
        pollfd fds[2] = {{mountInfoFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) break;
        if ((fds[0].revents & (POLLPRI | POLLERR)) != 0) {
            ::lseek(mountInfoFd_, 0, SEEK_SET);
            while (::read(mountInfoFd_, buffer, sizeof buffer) > 0) {
            }
            foundation::NotificationCenter::defaultCenter().post(DRVDiskArbiterVolumesDidChangeNotification);
        }
    }
}

}  // namespace outside::Volumery

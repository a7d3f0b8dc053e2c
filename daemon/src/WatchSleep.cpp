#include "WatchSleep.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

namespace framewell::detail {

namespace {

using Clock = std::chrono::steady_clock;

int pidfdFor(pid_t process) {
#ifdef SYS_pidfd_open
    if (process <= 0) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    errno = ENOSYS;
    return -1;
#endif
}

int millisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

bool processHasEnded(pid_t process) {
    if (process <= 0) return false;
    if (::kill(process, 0) != 0 && errno == ESRCH) return true;
    // A process that ended but was not reaped yet still answers kill; its state is Z.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

WatchSleep::WatchSleep() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WatchSleep::~WatchSleep() {
    if (stopFd_ >= 0) ::close(stopFd_);
}

void WatchSleep::stop() {
    stopped_.store(true);
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    }
}

WatchSleep::Wake WatchSleep::sleepFor(std::chrono::milliseconds duration, pid_t process) {
    if (stopped_.load()) return Wake::stopped;
    const int pidfd = pidfdFor(process);
    if (process > 0 && pidfd < 0) return pollWithoutPidfd(duration, process);
    const auto end = Clock::now() + duration;
    Wake wake = Wake::timeUp;
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{stopFd_, POLLIN, 0}, pollfd{pidfd, POLLIN, 0}};
        const nfds_t count = pidfd >= 0 ? 2 : 1;
        const int ready = ::poll(fds.data(), count, millisecondsLeft(end));
        if (ready < 0 && errno == EINTR) continue;
        if (stopped_.load() || (fds[0].revents & POLLIN)) wake = Wake::stopped;
        else if (count == 2 && fds[1].revents != 0) wake = Wake::processEnded;
        else if (ready != 0 && Clock::now() < end) continue;
        break;
    }
    if (pidfd >= 0) ::close(pidfd);
    return wake;
}

// Without pidfds: the stop descriptor is polled in short slices and the process is
// asked for between them.
WatchSleep::Wake WatchSleep::pollWithoutPidfd(std::chrono::milliseconds duration, pid_t process) {
    const auto end = Clock::now() + duration;
    for (;;) {
        if (processHasEnded(process)) return Wake::processEnded;
        const int slice = std::min(millisecondsLeft(end), 100);
        pollfd fd{stopFd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, slice);
        if (stopped_.load() || (ready > 0 && (fd.revents & POLLIN))) return Wake::stopped;
        if (Clock::now() >= end) return Wake::timeUp;
    }
}

}  // namespace framewell::detail

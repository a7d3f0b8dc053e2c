#pragma once
// The pause between two passes of a parent watch. It ends early when the process that
// answered for the parent ends (watched through a pidfd, or by asking for the process
// now and then where the kernel has no pidfd), so a parent that goes away is noticed at
// once rather than up to a whole pause later; and it ends when the daemon stops its
// watches, so the queue that runs a watch can be shut down.

#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace framewell::detail {

class WatchSleep {
public:
    enum class Wake { timeUp, processEnded, stopped };

    WatchSleep();
    ~WatchSleep();
    WatchSleep(const WatchSleep&) = delete;
    WatchSleep& operator=(const WatchSleep&) = delete;

    // Waits for the time, or less when the process ends or stop() is called. A pid of 0
    // or less watches no process.
    Wake sleepFor(std::chrono::milliseconds duration, pid_t process = 0);
    // Wakes every sleeper now and for ever after.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    Wake pollWithoutPidfd(std::chrono::milliseconds duration, pid_t process);
    int stopFd_ = -1;
    std::atomic<bool> stopped_{false};
};

// True when no process of that id exists any more (a zombie counts as ended).
bool processHasEnded(pid_t process);

}  // namespace framewell::detail

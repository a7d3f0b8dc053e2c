#include "view/AVPDisplayLink.hpp"

#include <chrono>
#include <cmath>

namespace mediorb {

namespace {

std::int64_t periodOf(double refreshesPerSecond) {
    if (!(refreshesPerSecond > 0.0) || !std::isfinite(refreshesPerSecond)) {
        refreshesPerSecond = AVPDisplayLink::kDefaultRefreshRate;
    }
    // No display refreshes faster than 1 kHz; a bound keeps the thread from spinning.
    const double period = std::max(1e9 / refreshesPerSecond, 1e6);
    return static_cast<std::int64_t>(std::llround(period));
}

AVPDisplayLink::TimeStamp stampAt(std::chrono::steady_clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return AVPDisplayLink::TimeStamp{static_cast<std::uint64_t>(ns), 1'000'000'000};
}

}  // namespace

AVPDisplayLink::AVPDisplayLink() : periodNanoseconds_(periodOf(kDefaultRefreshRate)) {}

AVPDisplayLink::~AVPDisplayLink() {
    std::lock_guard joining(joinMutex_);
    std::unique_lock lock(mutex_);
    running_.store(false);
    ending_ = true;
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (linkThreadId_ == std::this_thread::get_id()) {
        thread_.detach();  // destroyed from its own callback: the loop ends on its own
        return;
    }
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
}

void AVPDisplayLink::setOutputCallback(OutputCallback callback, void* context) {
    std::lock_guard guard(mutex_);
    callback_ = std::move(callback);
    context_ = context;
}

void AVPDisplayLink::setCurrentDisplayRefreshRate(double refreshesPerSecond) {
    periodNanoseconds_.store(periodOf(refreshesPerSecond));
}

double AVPDisplayLink::refreshRate() const {
    return 1e9 / static_cast<double>(periodNanoseconds_.load());
}

// The loop runs while running_ holds and no stop has committed to joining it (ending_).
// A stop from another thread holds joinMutex_ until the thread has ended, so every such
// stop returns only once no callback runs; a start during that wait starts a new thread
// once the old one has ended.

void AVPDisplayLink::start() {
    std::unique_lock lock(mutex_);
    if (running_.load()) return;
    running_.store(true);
    // A loop that has not ended goes on by itself; so does the link's own thread when a
    // stop is joining it (that stop starts the new thread).
    if ((loopActive_ && !ending_) || linkThreadId_ == std::this_thread::get_id()) return;
    lock.unlock();
    std::lock_guard joining(joinMutex_);
    lock.lock();
    if (!running_.load() || (loopActive_ && !ending_)) return;
    collectThread(lock);
}

void AVPDisplayLink::stop() {
    std::unique_lock lock(mutex_);
    running_.store(false);
    wake_.notify_all();
    if (linkThreadId_ == std::this_thread::get_id()) return;
    lock.unlock();
    std::lock_guard joining(joinMutex_);
    lock.lock();
    if (running_.load()) return;  // started again meanwhile
    collectThread(lock);
}

// With joinMutex_ and mutex_ held: ends and joins the thread there is, then starts a new
// one when a start came in meanwhile.
void AVPDisplayLink::collectThread(std::unique_lock<std::mutex>& lock) {
    if (thread_.joinable()) {
        ending_ = true;
        wake_.notify_all();
        std::thread ending = std::move(thread_);
        lock.unlock();
        ending.join();
        lock.lock();
        linkThreadId_ = std::thread::id();
        ending_ = false;
    }
    if (running_.load()) {
        loopActive_ = true;
        thread_ = std::thread([this] { run(); });
        linkThreadId_ = thread_.get_id();
    }
}

void AVPDisplayLink::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::unique_lock lock(mutex_);
    while (running_.load() && !ending_) {
        const auto period = std::chrono::nanoseconds(periodNanoseconds_.load());
        const auto now = Clock::now();
        next += period;
        if (next <= now) {
            // Refreshes missed while a callback ran are dropped, not delivered in a burst.
            const auto behind = (now - next) / period + 1;
            next += behind * period;
        }
        OutputCallback callback = callback_;
        void* context = context_;
        lock.unlock();
        if (callback) {
            const TimeStamp inNow = stampAt(now);
            const TimeStamp inOutputTime = stampAt(next);
            callback(*this, &inNow, &inOutputTime, context);
        }
        lock.lock();
        wake_.wait_until(lock, next, [this] { return !running_.load() || ending_; });
    }
    loopActive_ = false;
}

}  // namespace mediorb

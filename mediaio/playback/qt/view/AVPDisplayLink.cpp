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
    stop();
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) {
        // Only a link destroyed from its own callback gets here with its thread alive.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            std::thread ending = std::move(thread_);
            lock.unlock();
            ending.join();
        }
    }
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

void AVPDisplayLink::start() {
    std::unique_lock lock(mutex_);
    if (running_.load()) {
        return;
    }
    running_.store(true);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Restarted from its own callback: the loop sees the flag and goes on.
            return;
        }
        // A thread told to stop may still be on its way out; let it go first.
        std::thread ending = std::move(thread_);
        lock.unlock();
        ending.join();
        lock.lock();
        if (thread_.joinable() || !running_.load()) {
            return;  // another start or a stop came in meanwhile
        }
    }
    thread_ = std::thread([this] { run(); });
}

void AVPDisplayLink::stop() {
    std::unique_lock lock(mutex_);
    running_.store(false);
    wake_.notify_all();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        return;
    }
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
}

void AVPDisplayLink::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::unique_lock lock(mutex_);
    while (running_.load()) {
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
        wake_.wait_until(lock, next, [this] { return !running_.load(); });
    }
}

}  // namespace mediorb

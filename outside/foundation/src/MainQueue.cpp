/*
 * Collects closures from any thread and runs them in order on whichever thread calls drain or
 * runUntil. The first thread to drain is recorded as the main thread unless one was adopted
 * earlier. A caller on another thread can wait for its closure, which requires that some thread
 * keeps draining. One mutex guards the list, the wake-up hook and the recorded thread, and it is
 * not held while closures run.
 */
#include "outside/foundation/MainQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "outside/foundation/Log.hpp"

namespace outside::foundation {

namespace {
// Depth of drain() calls on this thread: a closure that syncs onto the main
// queue while this thread drains it runs inline instead of waiting for itself.
thread_local int tDrainDepth = 0;

// Stops an exception at the closure that threw it, so the rest of the queue still runs and drain
// reaches the line that lowers tDrainDepth again.
void runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        log::error("A closure on the main queue threw: {}", e.what());
    } catch (...) {
        log::error("A closure on the main queue threw an unknown exception");
    }
}
}  // namespace

struct MainQueue::State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::function<void()> wakeUp;
    std::optional<std::thread::id> mainThread;
};

MainQueue::MainQueue() : state_(std::make_unique<State>()) {}
MainQueue::~MainQueue() = default;

MainQueue& MainQueue::shared() {
    // Never destroyed: workers may still queue closures while the process exits.
    static MainQueue* queue = new MainQueue();
    return *queue;
}

void MainQueue::async(std::function<void()> work) {
    if (!work) return;
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(work));
        wakeUp = state_->wakeUp;
    }
    state_->cv.notify_all();
    // Called on the posting thread through a copy taken under the lock, so the hook itself may use
    // the queue without deadlocking.
    if (wakeUp) wakeUp();
}

// On the main or a draining thread the work runs at once, ahead of closures already queued.
// Elsewhere the call blocks until a drain reaches it.
void MainQueue::sync(const std::function<void()>& work) {
    if (!work) return;
    if (isMainThread() || tDrainDepth > 0) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr failure;
    // Capturing locals by reference works because the caller stays in this function until done is
    // set. A failure is carried back to the caller instead of being logged by runGuarded.
    async([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified with the lock held, so the waiting caller cannot return and destroy doneCv
        // during the call.
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

// Also runs closures that are queued while it works. The returned count includes those that threw.
std::size_t MainQueue::drain() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->mainThread) state_->mainThread = std::this_thread::get_id();
    }
    ++tDrainDepth;
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) break;
            work = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        runGuarded(work);
        ++ran;
    }
    --tDrainDepth;
    return ran;
}

// An empty predicate means running for the whole timeout and returning false. The timeout is
// checked between drains, so a long closure can overrun it. With 12 ms and an idle queue the waits
// last about 5, 5 and 2 ms.
bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (done && done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // A last pass, so that work queued during the final wait still counts towards the
            // result.
            drain();
            return done && done();
        }
        // The predicate may turn true on another thread without anything being
        // queued, so it is looked at again every few milliseconds.
        const auto slice = std::min(deadline, now + std::chrono::milliseconds(5));
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_until(lock, slice, [this] { return !state_->queue.empty(); });
    }
}

// An async call that has already copied the old hook may still call it after this returns.
void MainQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(state_->mutex);
    state_->wakeUp = std::move(wakeUp);
}

void MainQueue::adoptCurrentThread() {
    std::lock_guard lock(state_->mutex);
    state_->mainThread = std::this_thread::get_id();
}

bool MainQueue::isMainThread() const {
    std::lock_guard lock(state_->mutex);
    return state_->mainThread && *state_->mainThread == std::this_thread::get_id();
}

}  // namespace outside::foundation

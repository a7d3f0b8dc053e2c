/*
 * Counts outstanding work and releases waiters or queues notifications when the count returns to
 * zero, and provides a counting semaphore built the same way. Each keeps its count under a mutex
 * and lets waiters sleep on a condition variable. Group closures share ownership of the group's
 * state, and each one's end counts as a leave.
 */
#include "outside/foundation/DispatchGroup.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "outside/foundation/Log.hpp"

namespace outside::foundation {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    // Executors are held as plain pointers, so a queue given to notify() must live until the count
    // reaches zero and its closure is handed over.
    std::vector<std::pair<Executor*, std::function<void()>>> notifications;

    void enter() {
        std::lock_guard lock(mutex);
        ++count;
    }

    void leave() {
        std::vector<std::pair<Executor*, std::function<void()>>> ready;
        {
            std::lock_guard lock(mutex);
            if (count <= 0) {
                // Unbalanced leave: a fault of the caller. Keep the count at zero so
                // waiters are not released early by a later enter/leave pair.
                log::error("DispatchGroup: leave() called more often than enter()");
                count = 0;
                return;
            }
            if (--count != 0) return;
            // Taking the list empties it, so each notification is queued once even if the group is
            // used again.
            ready.swap(notifications);
            cv.notify_all();
        }
        // Queued after the lock is released, so an executor that runs work at once can call back
        // into the group without deadlock.
        for (auto& [queue, work] : ready) queue->async(std::move(work));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}
DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() { state_->enter(); }
void DispatchGroup::leave() { state_->leave(); }

void DispatchGroup::async(Executor& queue, std::function<void()> work) {
    // Counted before queueing; otherwise a wait() right after this call could find zero and return
    // early.
    state_->enter();
    // The closure holds the state, so the group object may go away before it runs.
    queue.async([state = state_, work = std::move(work)] {
        // Leaving in a destructor lowers the count even when the work throws or is empty.
        struct Leaver {
            State* s;
            ~Leaver() { s->leave(); }
        } leaver{state.get()};
        if (work) work();
    });
}

void DispatchGroup::notify(Executor& queue, std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard lock(state_->mutex);
        // The check and the insertion share one lock, so the last leave() cannot slip between them
        // and strand the closure.
        if (state_->count != 0) {
            state_->notifications.emplace_back(&queue, std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->count == 0; });
}

bool DispatchGroup::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable cv;
    long value = 0;
};

DispatchSemaphore::DispatchSemaphore(long value) : state_(std::make_unique<State>()) {
    state_->value = value;
}
DispatchSemaphore::~DispatchSemaphore() = default;

void DispatchSemaphore::signal() {
    // Notified under the lock: the woken waiter may destroy the semaphore as
    // soon as it returns.
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    state_->cv.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->value > 0; });
    // Still under the lock that saw a positive value, so two waiters cannot take the same unit.
    --state_->value;
}

bool DispatchSemaphore::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [this] { return state_->value > 0; })) return false;
    --state_->value;
    return true;
}

}  // namespace outside::foundation

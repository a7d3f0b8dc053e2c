#pragma once
// Counts outstanding work; waiters and notify closures run once the count is back at zero.

#include <chrono>
#include <functional>
#include <memory>

#include "outside/foundation/Executor.hpp"

namespace outside::foundation {

class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    void leave();
    // Enters, runs the closure on the executor, leaves.
    void async(Executor& queue, std::function<void()> work);
    // Queues the closure on the executor once the count is zero (at once when it is).
    // The executor must outlive the group's pending notifications.
    void notify(Executor& queue, std::function<void()> work);
    // Blocks until the count is zero.
    void wait();
    // Blocks until the count is zero or the time is up; answers whether it reached zero.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counting semaphore with the dispatch semantics: wait decrements, signal increments.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    ~DispatchSemaphore();
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal();
    void wait();
    bool waitFor(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::foundation

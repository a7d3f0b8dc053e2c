#pragma once
// The main queue: closures queued here run on the thread that drains it. The Qt
// event loop drains it in the application (through the wake-up hook); tests and
// programs without a loop drain it themselves.

#include <chrono>
#include <functional>
#include <memory>

#include "outside/foundation/Executor.hpp"

namespace outside::foundation {

class MainQueue : public Executor {
public:
    static MainQueue& shared();

    void async(std::function<void()> work) override;
    // Runs the closure on the main thread and waits for it; on the main thread it
    // runs at once.
    void sync(const std::function<void()>& work);

    // Runs every closure queued so far, and those they queue, on the calling
    // thread, which becomes the main thread. Answers how many ran.
    std::size_t drain();
    // Drains until the predicate holds or the time is up, sleeping while the queue
    // is empty. Answers whether the predicate held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Called (from any thread) after each async; the application uses it to post
    // a drain into its event loop. Pass an empty function to remove it.
    void setWakeUp(std::function<void()> wakeUp);

    // Makes the calling thread the main thread (the application does this at start).
    void adoptCurrentThread();
    bool isMainThread() const;

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

private:
    MainQueue();
    ~MainQueue() override;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::foundation

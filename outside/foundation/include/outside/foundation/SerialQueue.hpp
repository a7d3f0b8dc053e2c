#pragma once
// A named FIFO queue with one worker thread: closures run one at a time, in the
// order they were queued.

#include <functional>
#include <memory>
#include <string>

#include "outside/foundation/Executor.hpp"

namespace outside::foundation {

class SerialQueue : public Executor {
public:
    explicit SerialQueue(std::string label);
    // Runs every closure still queued, then ends the worker.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work) override;
    // Runs the closure on the queue and waits for it. Called from the queue's
    // own worker it runs the closure at once instead of deadlocking.
    void sync(const std::function<void()>& work);

    // The full label; the worker thread's system name is cut to 15 characters.
    const std::string& label() const;
    // True when the caller runs on this queue's worker.
    bool isCurrent() const;
    // The serial queue whose worker runs the caller, or null.
    static SerialQueue* current();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::foundation

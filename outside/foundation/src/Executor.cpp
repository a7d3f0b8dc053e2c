#include "outside/foundation/Executor.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "outside/foundation/Log.hpp"

namespace outside::foundation {

namespace {

// A fixed pool of workers sharing one FIFO list. The pool lives for the whole
// process (it is never destroyed), so closures queued late at exit still find
// their workers and no worker is joined while static objects are torn down.
class GlobalPool final : public Executor {
public:
    GlobalPool() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            std::thread t([this] { run(); });
            t.detach();
        }
    }

    void async(std::function<void()> work) override {
        if (!work) return;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                work();
            } catch (const std::exception& e) {
                log::error("A closure on the global queue threw: {}", e.what());
            } catch (...) {
                log::error("A closure on the global queue threw an unknown exception");
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

Executor& globalQueue() {
    static GlobalPool* pool = new GlobalPool();
    return *pool;
}

}  // namespace outside::foundation

#include "outside/foundation/SerialQueue.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "outside/foundation/Log.hpp"

namespace outside::foundation {

namespace {
thread_local SerialQueue* tCurrentQueue = nullptr;
}

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    // Cleared when the queue object goes away while its worker still drains.
    SerialQueue* owner = nullptr;
    std::thread worker;
    std::thread::id workerId;
    // Set (on the worker itself) when the queue was destroyed by its own closure.
    bool selfOwned = false;

    void run() {
        // Linux keeps at most 15 characters of a thread name.
        std::string shortName = label.substr(0, 15);
        pthread_setname_np(pthread_self(), shortName.c_str());
        for (;;) {
            std::function<void()> work;
            SerialQueue* self = nullptr;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) return;  // stopping and nothing left
                work = std::move(queue.front());
                queue.pop_front();
                self = owner;
            }
            tCurrentQueue = self;
            try {
                work();
            } catch (const std::exception& e) {
                log::error("A closure on queue \"{}\" threw: {}", label, e.what());
            } catch (...) {
                log::error("A closure on queue \"{}\" threw an unknown exception", label);
            }
            tCurrentQueue = nullptr;
        }
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_unique<State>()) {
    state_->label = std::move(label);
    state_->owner = this;
    State* s = state_.get();
    state_->worker = std::thread([s] {
        s->run();
        if (s->selfOwned) delete s;
    });
    state_->workerId = state_->worker.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (std::this_thread::get_id() == state_->workerId) {
        // The last closure of the queue destroys the queue: the worker cannot join
        // itself, so it finishes the remaining closures on its own and the state
        // goes with it.
        State* s = state_.release();
        {
            std::lock_guard lock(s->mutex);
            s->owner = nullptr;
        }
        tCurrentQueue = nullptr;
        s->selfOwned = true;
        s->worker.detach();
        return;
    }
    if (state_->worker.joinable()) state_->worker.join();
}

void SerialQueue::async(std::function<void()> work) {
    if (!work) return;
    // The closure may destroy the queue the moment it runs, so the queue object
    // is not touched again once the closure is in the list.
    State* s = state_.get();
    std::lock_guard lock(s->mutex);
    s->queue.push_back(std::move(work));
    s->cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (!work) return;
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    // The closure's own failure belongs to the caller, as if it had run here.
    if (failure) std::rethrow_exception(failure);
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->workerId; }

SerialQueue* SerialQueue::current() { return tCurrentQueue; }

}  // namespace outside::foundation

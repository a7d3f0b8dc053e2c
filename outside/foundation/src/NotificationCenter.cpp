#include "outside/foundation/NotificationCenter.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace outside::foundation {

namespace {
struct Observer {
    std::string name;
    const void* object = nullptr;
    NotificationCenter::Handler handler;
    Executor* queue = nullptr;
    std::atomic<bool> alive{true};
};
}  // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    Token nextToken = 1;
    std::map<Token, std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed by objects torn down at exit.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Handler handler, Executor* queue) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->handler = std::move(handler);
    observer->queue = queue;
    std::lock_guard lock(state_->mutex);
    Token token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->observers.find(token);
    if (it == state_->observers.end()) return;
    it->second->alive.store(false);
    state_->observers.erase(it);
}

void NotificationCenter::post(const std::string& name, const void* object) {
    // Handlers run without the lock held, so they may add or remove observers or
    // post again; the liveness flag keeps a removed observer from being called
    // by a post that copied the list before the removal.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [token, observer] : state_->observers) {
            if (observer->name != name) continue;
            if (observer->object != nullptr && observer->object != object) continue;
            matching.push_back(observer);
        }
    }
    Notification notification{name, object};
    for (const auto& observer : matching) {
        if (!observer->alive.load() || !observer->handler) continue;
        if (observer->queue != nullptr) {
            observer->queue->async([observer, notification] {
                if (observer->alive.load()) observer->handler(notification);
            });
        } else {
            observer->handler(notification);
        }
    }
}

}  // namespace outside::foundation

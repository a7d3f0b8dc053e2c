#pragma once
// Named notifications with an optional object. Observers run on the posting thread
// unless they were added with an executor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outside/foundation/Executor.hpp"

namespace outside::foundation {

struct Notification {
    std::string name;
    const void* object = nullptr;
};

class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // object null: every poster. queue null: the posting thread.
    Token addObserver(std::string name, const void* object, Handler handler,
                      Executor* queue = nullptr);
    // After it returns the handler is never called again (unless a call is running
    // on another thread right now).
    void removeObserver(Token token);
    void post(const std::string& name, const void* object = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::foundation

#pragma once
// One object-valued property read and written under its own lock, so that a
// task handed between queues never shows a half-written value.

#include <mutex>
#include <utility>

namespace relaywick {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded& other) : value_(other.get()) {}
    Guarded& operator=(const Guarded& other) {
        if (this != &other) set(other.get());
        return *this;
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace relaywick

#pragma once
// A value read and written whole under its own lock, for the attributes that queues and
// players read while a pipeline writes them.

#include <mutex>
#include <utility>

namespace outside::QuillonAVMediaFoundation {

template <class T>
class AVMLocked {
public:
    AVMLocked() = default;
    explicit AVMLocked(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace outside::QuillonAVMediaFoundation

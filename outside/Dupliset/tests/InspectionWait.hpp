/*
 * Turns the inspector's asynchronous completion into a bool that a test can check before it looks
 * at results.
 */
#pragma once
// Starts an inspection and waits (up to a minute) for its completion block.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "outside/Dupliset/REPSourceInspector.hpp"

namespace outside::Dupliset {

inline bool initializeAndWait(const std::shared_ptr<REPSourceInspector>& inspector) {
    // Shared ownership, captured by value below, keeps all three alive for a completion block that
    // runs after the wait has timed out and returned.
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto done = std::make_shared<bool>(false);
    inspector->replicatorInitalizeWithCompletionBlock(
        [mutex, cv, done](const std::shared_ptr<REPSourceInspector>&) {
            std::lock_guard lock(*mutex);
            *done = true;
            cv->notify_all();
        },
        [] {});
    std::unique_lock lock(*mutex);
    return cv->wait_for(lock, std::chrono::minutes(1), [&] { return *done; });
}

}  // namespace outside::Dupliset

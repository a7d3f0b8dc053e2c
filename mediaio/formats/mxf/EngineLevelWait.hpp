#pragma once
// Asks a utility for a level or node type and waits for its answer. The playback
// engines answer MXF and card probes on the calling thread, but nothing forces a handler
// to run before its call returns; the answer is kept in shared state so a late handler
// finds it alive, and a handler that never runs is given up after a bound (0 then).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "formats/base/HDFUtility.hpp"

namespace mediorb::mxf {

inline constexpr std::chrono::seconds kEngineAnswerTimeLimit{120};

// ask receives the handler to pass on, and must call the utility with it.
inline std::uint64_t waitForLevel(const std::function<void(HDFUtility::LevelHandler)>& ask) {
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::uint64_t level = 0;
    };
    auto state = std::make_shared<State>();
    ask([state](std::uint64_t level) {
        std::lock_guard lock(state->mutex);
        if (state->done) return;
        state->level = level;
        state->done = true;
        state->answered.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (!state->answered.wait_for(lock, kEngineAnswerTimeLimit, [&] { return state->done; })) {
        state->done = true;  // a late answer is dropped
        return 0;
    }
    return state->level;
}

// The playback level of url as utility reports it.
inline std::uint64_t playbackLevel(const HDFUtility& utility, const std::filesystem::path& url) {
    return waitForLevel([&](HDFUtility::LevelHandler handler) {
        utility.determineMediaPlaybackLevelOfItemAtURL(url, std::move(handler));
    });
}

}  // namespace mediorb::mxf

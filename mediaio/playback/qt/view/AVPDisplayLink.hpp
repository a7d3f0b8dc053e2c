#pragma once
// The display link of the video view: a thread of its own that wakes once per refresh of
// the display showing the view and calls its output callback with the time now and the
// time the coming refresh will be seen. Both are host times of the display clock
// (steady_clock nanoseconds), the clock the frame player reads its frames against.
//
// The thread sleeps to absolute deadlines, so a slow callback shortens the next wait
// instead of shifting every later refresh; refreshes it misses altogether are skipped,
// never delivered late in a burst.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "outside/QuillonAVMediaFoundation/AVMVideoPlaybackDataSource.hpp"

namespace mediorb {

class AVPDisplayLink {
public:
    using TimeStamp = outside::QuillonAVMediaFoundation::AVMDisplayTimeStamp;
    // Returns 0 on success; what it returns is not otherwise used.
    using OutputCallback = std::function<int(AVPDisplayLink& link, const TimeStamp* inNow,
                                             const TimeStamp* inOutputTime, void* context)>;

    static constexpr double kDefaultRefreshRate = 60.0;

    AVPDisplayLink();
    // Stops the thread and waits for a callback in progress to return.
    ~AVPDisplayLink();
    AVPDisplayLink(const AVPDisplayLink&) = delete;
    AVPDisplayLink& operator=(const AVPDisplayLink&) = delete;

    // Set before start; the context is handed to every call.
    void setOutputCallback(OutputCallback callback, void* context);
    // The refresh rate of the display the view is on, in refreshes a second; rates that
    // are not positive and finite (an unknown display) fall back to 60.
    void setCurrentDisplayRefreshRate(double refreshesPerSecond);
    double refreshRate() const;
    std::uint64_t hostClockFrequency() const { return 1'000'000'000; }

    // Both may be called from any thread, the link's own included (from its callback);
    // stop called from elsewhere returns once no callback runs any more.
    void start();
    void stop();
    bool isRunning() const { return running_.load(); }

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    OutputCallback callback_;
    void* context_ = nullptr;
    std::atomic<std::int64_t> periodNanoseconds_;
    std::atomic<bool> running_{false};
};

}  // namespace mediorb

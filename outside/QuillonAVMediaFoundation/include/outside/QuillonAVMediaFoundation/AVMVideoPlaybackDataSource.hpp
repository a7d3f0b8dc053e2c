#pragma once
// What a video view asks of the player that feeds it. The view's display clock calls
// requestVideoFrameCorrespondingToClockTimeStamp once per display refresh with the time
// of that refresh; the player answers through its own delegates.
//
// Host times are steady_clock nanoseconds (frequency 1e9), so a test can hand in a clock
// of its own: a 60 Hz display is a stamp every 16 666 667 ns.

#include <chrono>
#include <cstdint>

namespace outside::QuillonAVMediaFoundation {

struct AVMDisplayTimeStamp {
    std::uint64_t hostTime = 0;                        // ticks of the host clock
    std::uint64_t hostClockFrequency = 1'000'000'000;  // ticks a second
};

// The display clock's time now.
inline AVMDisplayTimeStamp AVMDisplayTimeStampNow() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return AVMDisplayTimeStamp{
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()), 1'000'000'000};
}

class AVMVideoPlaybackDataSource {
public:
    virtual ~AVMVideoPlaybackDataSource() = default;
    // True while the view should not ask for frames.
    virtual bool suppressPlayback() const = 0;
    virtual void requestVideoFrameCorrespondingToClockTimeStamp(const AVMDisplayTimeStamp* timeStamp) = 0;
    // The rate the view should refresh at, in frames a second; 0 when not known.
    virtual double playbackFrameRate() const = 0;
};

}  // namespace outside::QuillonAVMediaFoundation

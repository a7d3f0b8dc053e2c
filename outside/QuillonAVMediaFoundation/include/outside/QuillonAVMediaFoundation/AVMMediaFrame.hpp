#pragma once
// A frame of a playback channel: a time range in the track's time base, and links to
// the frames before and after it in the channel (nullptr at its ends). The pipeline
// links frames on its queue while the player walks them on its own, so the links
// are guarded. A frame holds its successor strongly and its predecessor weakly,
// so a channel's list frees itself from its head.

#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaFrame : public std::enable_shared_from_this<AVMMediaFrame> {
public:
    virtual ~AVMMediaFrame() = default;

    const AVMTimeRange& timeRange() const { return timeRange_; }
    // Seconds from the start of the track to the frame's start and end.
    double naturalInTime() const { return AVMTimeRangeStartSeconds(timeRange_); }
    double naturalOutTime() const {
        return AVMTimeRangeStartSeconds(timeRange_) + AVMTimeRangeSecondsRepresented(timeRange_);
    }

    std::shared_ptr<AVMMediaFrame> nextFrame() const;
    std::shared_ptr<AVMMediaFrame> previousFrame() const;
    // Links this frame and the next both ways (nullptr ends the list here).
    void linkNextFrame(const std::shared_ptr<AVMMediaFrame>& next);
    void setNextFrame(std::shared_ptr<AVMMediaFrame> next);
    void setPreviousFrame(const std::shared_ptr<AVMMediaFrame>& previous);

protected:
    explicit AVMMediaFrame(const AVMTimeRange& range) : timeRange_(range) {}
    mutable std::mutex mutex_;

private:
    AVMTimeRange timeRange_;
    std::shared_ptr<AVMMediaFrame> next_;
    std::weak_ptr<AVMMediaFrame> previous_;
};

using AVMMediaFrameRef = std::shared_ptr<AVMMediaFrame>;

}  // namespace outside::QuillonAVMediaFoundation

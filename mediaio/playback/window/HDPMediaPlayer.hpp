#pragma once
// The base of the window-side player models: the playback state every model shares, the
// transport operations with empty defaults, and the display update that turns the number
// of the frame on screen into the frame number or timecode text the player window shows.
//
// Display updates run one at a time on the model's serial "tc frame queue"; an update
// that finds the same frame and display type as the one before it tells the delegate
// nothing. That last frame and type belong to the model (each window's model keeps its
// own, so one window's position never hides another's update).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "playback/window/HDPMediaCoordinationDelegate.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class HDPMediaPlayer {
public:
    using URL = std::filesystem::path;
    using URLs = std::vector<URL>;
    using LoadCompletion = std::function<void(bool)>;
    using ImageCompletion = std::function<void(outside::QuillonAVMediaFoundation::AVMImageRef)>;
    using FrameRate = outside::QuillonAVMediaFoundation::AVMVideoFrameRate;

    static constexpr std::uint64_t kNone = static_cast<std::uint64_t>(INT64_MAX);

    // What the window shows for a frame: a frame number or a text.
    using DisplayValue = std::variant<std::uint64_t, std::string>;
    struct DisplayState {
        std::uint64_t frame = 0;  // frames from the media's first frame
        std::uint64_t timecodeFrameOffset = 0;
        FrameRate videoFrameRate = 0;
        FrameRate halfStepVideoFrameRate = 0;
        bool halfStepTimecodePlayback = false;
    };
    // The value of a display type for the state; a type outside the enumeration is shown
    // as timecode.
    static DisplayValue displayValue(TimeStampDisplayType type, const DisplayState& state);

    HDPMediaPlayer();
    virtual ~HDPMediaPlayer();
    HDPMediaPlayer(const HDPMediaPlayer&) = delete;
    HDPMediaPlayer& operator=(const HDPMediaPlayer&) = delete;

    virtual void awakeFromNib() {}
    virtual void togglePlayPause() {}
    virtual void forcePause() {}
    virtual void advanceToNextFrame() {}
    virtual void retreatToPreviousFrame() {}
    virtual void seekToInitialFrame() {}
    virtual void seekToFinalFrame() {}
    // The base plays nothing: the completion (when given) gets false at once.
    virtual void loadVideoFileAtURLForFFmpegPlayback(const URL& videoURL, const URLs& audioFileURLs,
                                                     LoadCompletion completionHandler);
    // The base has no picture: the completion (when given) gets nullptr at once.
    virtual void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler);
    // Queues the display update on the "tc frame queue" and returns at once.
    virtual void asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();

    bool pauseRendering() const { return pauseRendering_.load(); }
    virtual void setPauseRendering(bool pause) { pauseRendering_.store(pause); }
    bool halfStepTimecodePlayback() const { return halfStepTimecodePlayback_.load(); }
    void setHalfStepTimecodePlayback(bool halfStep) { halfStepTimecodePlayback_.store(halfStep); }
    double playbackLocation() const { return playbackLocation_.load(); }
    void setPlaybackLocation(double location) { playbackLocation_.store(location); }
    double playbackDuration() const { return playbackDuration_.load(); }
    void setPlaybackDuration(double duration) { playbackDuration_.store(duration); }
    FrameRate videoFrameRate() const { return videoFrameRate_.load(); }
    void setVideoFrameRate(FrameRate rate) { videoFrameRate_.store(rate); }
    FrameRate halfStepVideoFrameRate() const { return halfStepVideoFrameRate_.load(); }
    void setHalfStepVideoFrameRate(FrameRate rate) { halfStepVideoFrameRate_.store(rate); }
    std::uint64_t timecodeFrameOffset() const { return timecodeFrameOffset_.load(); }
    void setTimecodeFrameOffset(std::uint64_t offset) { timecodeFrameOffset_.store(offset); }
    URL mediaFileURL() const { return mediaFileURL_.get(); }
    void setMediaFileURL(URL url) { mediaFileURL_.set(std::move(url)); }
    // Waiting on it (sync) lets a caller see every queued update done.
    outside::foundation::SerialQueue& tcFrameNumberUpdateQueue() const { return *tcFrameNumberUpdateQueue_; }
    std::uint64_t currentlyRenderedVideoFrame() const { return currentlyRenderedVideoFrame_.load(); }
    void setCurrentlyRenderedVideoFrame(std::uint64_t frame) { currentlyRenderedVideoFrame_.store(frame); }
    std::shared_ptr<HDPMediaCoordinationDelegate> mediaCoordinationDelegate() const {
        return mediaCoordinationDelegate_.get().lock();
    }
    void setMediaCoordinationDelegate(const std::shared_ptr<HDPMediaCoordinationDelegate>& delegate) {
        mediaCoordinationDelegate_.set(delegate);
    }
    outside::QuillonAVMediaFoundation::AVMSize videoDimensions() const { return videoDimensions_.get(); }
    void setVideoDimensions(outside::QuillonAVMediaFoundation::AVMSize size) { videoDimensions_.set(size); }

private:
    // The update itself; runs on the "tc frame queue" only.
    void updateDisplay();

    std::atomic<bool> pauseRendering_{true};
    std::atomic<bool> halfStepTimecodePlayback_{false};
    std::atomic<double> playbackLocation_{0.0};
    std::atomic<double> playbackDuration_{0.0};
    std::atomic<FrameRate> videoFrameRate_{0};
    std::atomic<FrameRate> halfStepVideoFrameRate_{0};
    std::atomic<std::uint64_t> timecodeFrameOffset_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<URL> mediaFileURL_;
    std::atomic<std::uint64_t> currentlyRenderedVideoFrame_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<HDPMediaCoordinationDelegate>> mediaCoordinationDelegate_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> videoDimensions_;
    // The frame and type of the last update; touched only on the queue.
    std::uint64_t lastDisplayedFrame_ = kNone;
    std::uint64_t lastDisplayedType_ = kNone;
    // Declared last: it goes first, so no update runs into the fields above.
    std::unique_ptr<outside::foundation::SerialQueue> tcFrameNumberUpdateQueue_;
};

}  // namespace mediorb

#pragma once
// What the window side asks of a video player, whichever engine plays, and the delegates
// through which the frame-accurate player reports.

#include <cstdint>
#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace mediorb {

// Receives every frame to show (the view).
class AVPVideoFrameRenderDelegate {
public:
    virtual ~AVPVideoFrameRenderDelegate() = default;
    virtual void requestedVideoFrame(const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame>& frame,
                                     bool showBufferingGraphic) = 0;
    virtual void frameRenderingHasComeToAnEnd() {}
};

// Receives the frame number of every frame shown (the window controller).
class AVPVideoTimecodeDelegate {
public:
    virtual ~AVPVideoTimecodeDelegate() = default;
    virtual void asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(
        std::uint64_t frameNumber, outside::QuillonAVMediaFoundation::AVMVideoFrameRate playbackRate) = 0;
};

// Told when a player that paused to buffer has enough frames again.
class AVPVideoBufferingDelegate {
public:
    virtual ~AVPVideoBufferingDelegate() = default;
    virtual void bufferingHasCompleted() = 0;
};

class AVPVideoPlayerProtocol {
public:
    virtual ~AVPVideoPlayerProtocol() = default;
    virtual outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSeconds() const = 0;
    virtual outside::QuillonAVMediaFoundation::AVMVideoFrameRate videoFrameRate() const = 0;
    virtual void setVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) = 0;
    virtual outside::QuillonAVMediaFoundation::AVMVideoFrameRate playbackVideoFrameRate() const = 0;
    virtual void setPlaybackVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) = 0;
    virtual std::shared_ptr<AVPVideoTimecodeDelegate> timecodeDelegate() const = 0;
    virtual outside::QuillonAVMediaFoundation::AVMSize videoDimensions() const = 0;
    virtual void takeSnapShotOfCurrentFrame() = 0;
    virtual void stepToNextVideoFrame() = 0;
    virtual void stepToPriorVideoFrame() = 0;
    // The view the player shows its pictures in; what it points at is the player kind's own
    // contract (the Apple video track player takes an HDPPlayerView).
    virtual void tiePlaybackToView(void* view) = 0;
    virtual void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
        const std::function<void(outside::QuillonAVMediaFoundation::AVMImageRef)>& completionHandler) = 0;
};

}  // namespace mediorb

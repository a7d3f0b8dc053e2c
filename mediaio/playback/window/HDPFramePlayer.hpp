#pragma once
// The window-side player model for files read through FFmpeg. It builds an asset pipeline
// for the file, takes channel 0 of the first video track as its frame source and plays
// every audio channel through a channel player of its own; then it is the video data
// source of an OpenGL view: on every display refresh the view hands in the refresh's host
// time, the model finds the frame for that time in the channel's linked list, hands it to
// its render delegate and gives the frames it has passed back to the pipeline so reading
// goes on. While paused it serves scrub requests one at a time, oldest first.
//
// Host times come from the view's display clock, so a test drives the model with a
// simulated clock and no waiting. The refresh runs on the display thread, searches on the
// serial "frame queue", channel and reader completions on the media library's queues;
// scrub requests come from the caller's thread and are taken by the refresh.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoPlaybackDataSource.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"
#include "playback/window/HDPMediaPlayer.hpp"
#include "playback/window/HDPScrubAction.hpp"

namespace mediorb {

class HDPFramePlayer : public HDPMediaPlayer,
                       public outside::QuillonAVMediaFoundation::AVMVideoPlaybackDataSource,
                       public outside::QuillonAVMediaFoundation::AVMAudioPlaybackDataSource,
                       public std::enable_shared_from_this<HDPFramePlayer> {
public:
    using FrameRef = outside::QuillonAVMediaFoundation::AVMMediaFrameRef;
    using FrameHandler = std::function<void(FrameRef)>;
    using Pipeline = outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline;
    using Channel = outside::QuillonAVMediaFoundation::AVMAssetTrackChannel;

    HDPFramePlayer();
    ~HDPFramePlayer() override;

    // Three seconds of frames at the rate, in whole frames; nullopt for a rate that is not one.
    static std::optional<std::uint64_t> channelFrameLimitForFrameRate(
        const outside::QuillonAVMediaFoundation::AVMFramesPerSeconds& fps);

    // --- Loading. The completion gets true once the tracks are set up with a video channel,
    // false when the file has no asset or no video track that reads.
    void loadVideoFileAtURLForFFmpegPlayback(const URL& videoURL, const URLs& audioFileURLs,
                                             LoadCompletion completionHandler) override;
    // Builds the pipeline only; no track is set up.
    void loadVideoFileAtURLForFFmpegPlayback(const URL& videoURL, const URLs& audioFileURLs,
                                             const MetadataDictionary& metadata);
    void loadARRIRawVolumeAtDirectory(const URL&) {}
    // The track set-up of a built pipeline (the load runs it; the file's URL gives the audio
    // channels their readers). True when a video channel was found.
    bool setUpTracksOfPipeline(const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline>& pipeline,
                               const URL& url);
    // A track pipeline already reading, as the video source (hosts with a pipeline of their own).
    void setVideoTrackPipeline(const std::shared_ptr<Pipeline>& pipeline);

    // --- Transport ---
    void togglePlayPause() override;
    void forcePause() override;
    void advanceToNextFrame() override;
    void retreatToPreviousFrame() override;
    void seekToInitialFrame() override;
    void seekToFinalFrame() override;
    // Pauses and queues a scrub request for the location (seconds from the first frame).
    void resetVideoPlaybackPointToLocationInSeconds(double seconds, bool syncAudio);
    void resetPlaybackPointToLocationInSeconds(double seconds) { resetVideoPlaybackPointToLocationInSeconds(seconds, false); }
    // Pauses and queues a scrub request for the frame (counted from the first frame, kept
    // within the media; an index that went below 0 is the first frame).
    void resetVideoPlaybackToFrameAtIndex(std::uint64_t index, bool syncAudio);
    // The platform-player operations the window may send any model; this one plays no
    // platform player.
    void beginScrubbing() {}
    void endScrubbing() {}
    void stepForward() {}
    void stepBackward() {}
    void seekToBeginning() {}
    void seekToEnd() {}
    void fastForward() {}
    void rewind() {}
    void updateCurrentTimeToSeconds(double) {}
    void toggleEnabledStatusOfAudioTrackAtIndex(std::uint64_t) {}
    std::uint64_t numberOfAudioTracks() const { return 0; }
    outside::QuillonAVMediaFoundation::AVMSize nativeSize() const { return {}; }

    // --- Data sources ---
    bool suppressPlayback() const override { return false; }
    void requestVideoFrameCorrespondingToClockTimeStamp(
        const outside::QuillonAVMediaFoundation::AVMDisplayTimeStamp* timeStamp) override;
    double playbackFrameRate() const override { return 0.0; }
    // Every channel player is its own data source: these do nothing.
    void populateAudioDataBuffers(outside::QuillonAVMediaFoundation::AVMAudioBufferList*,
                                  const outside::QuillonAVMediaFoundation::AVMAudioTimeStamp*, std::uint32_t) override {}
    void updateCurrentPlaybackPointToTimeStamp(double) override {}

    // --- Frame search ---
    bool allVideoPlaybackMechanismsAreConfigured();
    void attemptToLocateIndexOfFirstTangibleFrame();
    // The frame becomes the one on screen: the location, and the frame number shown, follow it.
    void updateLastRenderedFrame(const FrameRef& frame);
    void asynchronuslyLocateFrameAtTimeStamp(double timeStamp, const FrameRef& beginSearchAtFrame,
                                             FrameHandler completionHandler);
    void locatePlaybackFrameAtTimeStamp(double timeStamp, const FrameRef& beginSeachAtFrame, bool dequeueStaleFrames,
                                        FrameHandler completionHandler);
    void locateFrameCorrespondingToScrubRequest(const std::shared_ptr<HDPScrubAction>& request,
                                                FrameHandler completionHandler);

    // The picture of the frame on screen, at once; nullptr without one.
    void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler) override;

    // --- Wiring and state ---
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline> ioPipeline() const { return ioPipeline_.get(); }
    std::shared_ptr<AVPVideoFrameRenderDelegate> videoFrameRenderDelegate() const { return renderDelegate_.get().lock(); }
    void setVideoFrameRenderDelegate(const std::shared_ptr<AVPVideoFrameRenderDelegate>& d) { renderDelegate_.set(d); }
    std::shared_ptr<Channel> videoChannel() const { return videoChannel_.get().lock(); }
    std::shared_ptr<Pipeline> videoTrackPipeline() const { return videoTrackPipeline_.get().lock(); }
    outside::foundation::SerialQueue& frameRetrievalQueue() const { return *frameRetrievalQueue_; }
    bool playerConfiguredForInitialPlayback() const { return playerConfiguredForInitialPlayback_.load(); }
    bool pausedLastRender() const { return pausedLastRender_.load(); }
    bool videoFrameSearchInProgress() const { return videoFrameSearchInProgress_.load(); }
    bool firstTangibleFrameDisplayed() const { return firstTangibleFrameDisplayed_.load(); }
    std::uint64_t indexOfFirstTangibleFrame() const { return 0; }
    bool findingFirstTangibleFrame() const { return findingFirstTangibleFrame_.load(); }
    double clockTimeAtUnpause() const { return clockTimeAtUnpause_.load(); }
    double clockTimeAtLastPause() const { return clockTimeAtLastPause_.load(); }
    double renderOffset() const { return renderOffset_.load(); }
    FrameRef lastRenderedFrame() const { return lastRenderedFrame_.get(); }
    std::shared_ptr<HDPScrubAction> latestScrubAction() const;
    std::vector<std::shared_ptr<HDPScrubAction>> pendingScrubActions() const;
    std::vector<std::shared_ptr<AVPAudioChannelPlayer>> audioPlayers() const;

private:
    void scrubSearchEnded(const std::shared_ptr<HDPScrubAction>& request, const FrameRef& frame);
    void showLastRenderedFrame();
    // One frame of the video track, in seconds (0 without a rate).
    double frameDuration() const;
    void setUpAudioTrack(const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>& track, const URL& url);

    std::atomic<bool> playerConfiguredForInitialPlayback_{false};
    std::atomic<bool> pausedLastRender_{true};
    std::atomic<bool> videoFrameSearchInProgress_{false};
    std::atomic<bool> firstTangibleFrameDisplayed_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline>>
        ioPipeline_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoFrameRenderDelegate>> renderDelegate_;
    std::atomic<double> clockTimeAtUnpause_{0.0};
    std::atomic<double> clockTimeAtLastPause_{0.0};
    std::atomic<double> renderOffset_{0.0};
    outside::QuillonAVMediaFoundation::AVMLocked<FrameRef> lastRenderedFrame_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<Channel>> videoChannel_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<Pipeline>> videoTrackPipeline_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMFramesPerSeconds> videoFramesPerSeconds_;
    std::atomic<bool> findingFirstTangibleFrame_{false};
    // Moves on with every reposition of the read head: the read-ahead of an older scrub
    // stops at its next frame.
    std::atomic<std::uint64_t> readHeadGeneration_{0};

    mutable std::mutex scrubMutex_;  // the request served and those waiting
    std::shared_ptr<HDPScrubAction> latestScrubAction_;
    std::deque<std::shared_ptr<HDPScrubAction>> pendingScrubActions_;

    mutable std::mutex audioMutex_;
    std::vector<std::shared_ptr<AVPAudioChannelPlayer>> audioPlayers_;

    // Runs the searches; the destructor stops it before anything else.
    std::unique_ptr<outside::foundation::SerialQueue> frameRetrievalQueue_;
};

}  // namespace mediorb

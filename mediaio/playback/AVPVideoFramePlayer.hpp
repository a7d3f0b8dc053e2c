#pragma once
// The frame-accurate video player. It plays channel 0 of one track pipeline, whatever
// decoder fills it, and never draws: on every display refresh the view hands in the
// refresh's host time and the player answers by handing the frame for that time to its
// render delegate and its frame number to its timecode delegate.
//
// Between refreshes it keeps its own clock (pause, unpause, render offset), walks the
// channel's linked list to find the frame for a time, gives frames it no longer needs back
// to the pipeline (one refresh late: the frame on screen and those after it stay) so the
// pipeline keeps reading ahead, serves seeks one at a time with at most one waiting behind
// (a newer seek replaces the waiting one, and stops the read-ahead of the seek before at
// its next frame), steps, notices when the pipeline has run dry
// (buffering) and when the last frame has been shown, and hands out the current frame.
//
// Frame times: readers of frame volumes time frame i as i ticks of kAVMFpsGlobal, readers
// of movie files in seconds of the stream. globalScaleFactor turns either into clock
// seconds at normal speed; the player learns which one a pipeline uses from its first
// frame. The playback clock, seek times and playbackLocation all count from the first
// frame, so a track whose first frame starts at 2 s plays and seeks from 0.
//
// Host times come from the view's display clock (AVMVideoPlaybackDataSource), so a test
// drives the player with a simulated clock and no waiting.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoPlaybackDataSource.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "playback/AVPPlayer.hpp"
#include "playback/AVPShuttleRequest.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPVideoFramePlayer : public AVPPlayer,
                            public AVPVideoPlayerProtocol,
                            public outside::QuillonAVMediaFoundation::AVMVideoPlaybackDataSource,
                            public std::enable_shared_from_this<AVPVideoFramePlayer> {
public:
    using Pipeline = outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline;
    using FrameRef = outside::QuillonAVMediaFoundation::AVMMediaFrameRef;
    using Size = outside::QuillonAVMediaFoundation::AVMSize;
    // Shows the failure of a snapshot to the user: message, informative text, button.
    using AlertPresenter = std::function<void(const std::string&, const std::string&, const std::string&)>;

    // "None" for counters and indexes.
    static constexpr std::uint64_t kNone = static_cast<std::uint64_t>(INT64_MAX);
    static constexpr double kNoInTimeOfFirstFrame = -5555.0;

    AVPVideoFramePlayer();
    ~AVPVideoFramePlayer() override;

    // Dimensions from the FFmpeg reader's stream; location, duration and dimensions stay
    // unset when the reader has no stream.
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithFFMAssetTrackIOPipeline(
        const std::shared_ptr<outside::QuillonFFmpegToolbox::FFMAssetTrackIOPipeline>& pipeline);
    // The other pipeline kinds; they behave alike, the names say what the caller hands in.
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithAppleVideoTrackPipeLine(
        const std::shared_ptr<Pipeline>& pipeline, Size videoDimensions);
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithREDVideoTrackPipeLine(
        const std::shared_ptr<Pipeline>& pipeline, Size videoDimensions);
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithADBAssetVolumeTrackPipeline(
        const std::shared_ptr<Pipeline>& pipeline, Size decodedVideoDimensions);
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithCineformAssetVolumeTrackPipeline(
        const std::shared_ptr<Pipeline>& pipeline, Size decodedVideoDimensions);
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithARRAssetVolumeTrackPipeline(
        const std::shared_ptr<Pipeline>& pipeline, Size decodedVideoDimensions);
    static std::shared_ptr<AVPVideoFramePlayer> videoPlayerWithImageVolumeTrackPipeline(
        const std::shared_ptr<Pipeline>& pipeline, Size decodedVideoDimensions);

    // --- Seeking: the handler gets true once the frame for the time is shown. A seek
    // queued behind another is replaced by a newer one (its handler is not called).
    void updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler) override;

    // --- AVMVideoPlaybackDataSource (the view's display clock) ---
    bool suppressPlayback() const override { return false; }
    void requestVideoFrameCorrespondingToClockTimeStamp(
        const outside::QuillonAVMediaFoundation::AVMDisplayTimeStamp* timeStamp) override;
    double playbackFrameRate() const override;

    // --- AVPVideoPlayerProtocol ---
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSeconds() const override {
        return framesPerSeconds_.get();
    }
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate videoFrameRate() const override { return videoFrameRate_.load(); }
    void setVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) override;
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate playbackVideoFrameRate() const override {
        return playbackVideoFrameRate_.load();
    }
    // Also sets playbackFPS and globalScaleFactor.
    void setPlaybackVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) override;
    std::shared_ptr<AVPVideoTimecodeDelegate> timecodeDelegate() const override { return timecodeDelegate_.get().lock(); }
    Size videoDimensions() const override { return videoDimensions_.get(); }
    // On a thread of its own: the current frame as "Snap Shot-<date>.png" in the snapshot
    // folder; a failure goes to the alert presenter.
    void takeSnapShotOfCurrentFrame() override;
    void stepToNextVideoFrame() override;
    void stepToPriorVideoFrame() override;
    void tiePlaybackToView(void*) override {}
    // At once, on the caller's thread: the picture of the last frame handed out, or nullptr.
    void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
        const std::function<void(outside::QuillonAVMediaFoundation::AVMImageRef)>& completionHandler) override;

    // --- Wiring ---
    std::shared_ptr<Pipeline> videoTrackPipeline() const { return videoTrackPipeline_; }
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackChannel> videoChannel() const { return videoChannel_; }
    std::shared_ptr<AVPVideoFrameRenderDelegate> videoFrameRenderDelegate() const { return renderDelegate_.get().lock(); }
    void setVideoFrameRenderDelegate(const std::shared_ptr<AVPVideoFrameRenderDelegate>& d) { renderDelegate_.set(d); }
    void setTimecodeDelegate(const std::shared_ptr<AVPVideoTimecodeDelegate>& d) { timecodeDelegate_.set(d); }
    std::shared_ptr<AVPVideoBufferingDelegate> bufferingDelegate() const { return bufferingDelegate_.get().lock(); }
    void setBufferingDelegate(const std::shared_ptr<AVPVideoBufferingDelegate>& d) { bufferingDelegate_.set(d); }
    // The folder snapshots go to; the user's Desktop folder unless set.
    std::filesystem::path snapshotFolder() const;
    void setSnapshotFolder(std::filesystem::path folder) { snapshotFolder_.set(std::move(folder)); }
    // Where snapshots go when no folder is set: the first existing folder of the Desktop,
    // the Pictures folder and the home folder (the temporary folder without any of them).
    static std::filesystem::path defaultSnapshotFolder();
    // Writes PNG bytes as "<stem>.png" in the folder, or "<stem>-2.png" and on when that name
    // is taken: never over an existing file, never half-written. The file written, or nullopt.
    static std::optional<std::filesystem::path> writeNewSnapshotFile(
        const std::filesystem::path& folder, const std::string& stem,
        const outside::QuillonAVMediaFoundation::AVMImageData& bytes);
    void setSnapshotAlertPresenter(AlertPresenter presenter) { alertPresenter_.set(std::move(presenter)); }
    // Called on the snapshot thread with the file written, or nullopt on failure.
    void setSnapshotCompletionHandler(std::function<void(std::optional<std::filesystem::path>)> handler) {
        snapshotCompletion_.set(std::move(handler));
    }

    // --- State (read by the window side and the tests) ---
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds playbackFPS() const { return playbackFPS_.get(); }
    std::uint64_t globalScaleFactor() const { return globalScaleFactor_.load(); }
    // The index of the frame a reported frame number names (the timecode delegate's
    // number is a tick count of kAVMFpsGlobal).
    std::uint64_t frameIndexForReportedFrameNumber(std::uint64_t number) const;
    FrameRef lastFrame() const { return lastFrame_.get(); }
    FrameRef lastRenderedFrame() const { return lastRenderedFrame_.get(); }
    double inTimeOfFirstFrame() const { return inTimeOfFirstFrame_.load(); }
    bool pausedForBuffering() const { return pausedForBuffering_.load(); }
    bool videoFrameSearchInProgress() const { return videoFrameSearchInProgress_.load(); }
    bool firstTangibleFrameDisplayed() const { return firstTangibleFrameDisplayed_.load(); }
    std::shared_ptr<AVPBufferedShuttleRequest> pendingShuttleRequest() const { return pendingShuttleRequest_.get(); }
    std::shared_ptr<AVPBufferedShuttleRequest> waitingShuttleRequest() const { return waitingShuttleRequest_.get(); }

    // --- Steps of the work, in the order a refresh uses them ---
    bool allVideoPlaybackMechanismsAreConfigured();
    void attemptToLocateIndexOfFirstTangibleFrame();
    double adjustedInTimeForFrame(const FrameRef& frame) const;
    // Where a frame starts and ends on the playback clock (seconds from the first frame,
    // times globalScaleFactor): the clock, seeks and locations all count from there.
    double clockInTimeOfFrame(const FrameRef& frame) const;
    double clockOutTimeOfFrame(const FrameRef& frame) const;
    void updateLastRenderedFrame(const FrameRef& frame);
    // Reports the last rendered frame (the argument is not used).
    void callDelegatesWithFrame(const FrameRef& frame, bool showBufferingGraphic);
    void asynchronuslyLocateFrameAtTimeStamp(double timeStamp, const FrameRef& beginSearchAtFrame,
                                             std::function<void(FrameRef)> completionHandler);
    void locatePlaybackFrameAtTimeStamp(double timeStamp, const FrameRef& beginSeachAtFrame, bool dequeueStaleFrames,
                                        std::function<void(FrameRef)> completionHandler);
    void locateFrameCorrespondingToScrubRequest(const std::shared_ptr<AVPBufferedShuttleRequest>& request,
                                                std::function<void(FrameRef)> completionHandler);
    void shuttleRequestCameToAnEnd(const std::shared_ptr<AVPBufferedShuttleRequest>& request);
    // The synchronous form of the search; gives every frame it passes back when asked.
    FrameRef simplePlaybackFrameAtTimeStamp(double timeStamp, const FrameRef& beginSearchAtFrame, bool dequeueStaleFrames);

private:
    static std::shared_ptr<AVPVideoFramePlayer> playerWithPipeline(const std::shared_ptr<Pipeline>& pipeline);
    void configureTiming(Size dimensions);
    void recomputeGlobalScaleFactor();
    void noteFrameTiming(const FrameRef& frame);
    double frameDuration() const;
    // The search itself, shared by the queued and the synchronous forms.
    FrameRef frameAtTimeStamp(double timeStamp, const FrameRef& start,
                              std::vector<FrameRef>* passed) const;
    void finishShuttleService(const std::shared_ptr<AVPBufferedShuttleRequest>& request, const FrameRef& frame);
    // After a seek emptied the channel: asks for the rest of the read-ahead, one frame at a
    // time, for as long as no newer seek has moved the read head (`generation`).
    void refillAfterEmptying(std::uint64_t generation);
    // The frame of the channel's unbroken run of frames (from its first) that covers the
    // time; none when the run does not reach it.
    FrameRef bufferedFrameCovering(double timeStamp) const;
    // Any frame of the channel that covers the time, in whatever order the channel holds
    // them; and the frame nearest after the time (the channel's first without one).
    FrameRef channelFrameCovering(double timeStamp) const;
    FrameRef nearestChannelFrameFrom(double timeStamp) const;
    // Refreshes a moved read head has waited for its frame (touched by the refresh only).
    static constexpr int kShuttleRetriesBeforeNearestFrame = 300;
    int shuttleRetries_ = 0;
    void writeSnapshot();

    std::shared_ptr<Pipeline> videoTrackPipeline_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackChannel> videoChannel_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoFrameRenderDelegate>> renderDelegate_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoTimecodeDelegate>> timecodeDelegate_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoBufferingDelegate>> bufferingDelegate_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMFramesPerSeconds> framesPerSeconds_;
    std::atomic<outside::QuillonAVMediaFoundation::AVMVideoFrameRate> videoFrameRate_{0};
    std::atomic<outside::QuillonAVMediaFoundation::AVMVideoFrameRate> playbackVideoFrameRate_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMFramesPerSeconds> playbackFPS_;
    std::atomic<std::uint64_t> globalScaleFactor_{1};
    // Frame time to clock seconds at the true rates (globalScaleFactor is its whole form).
    std::atomic<double> clockScale_{1.0};
    // -1 not known yet, 0 seconds, 1 ticks of kAVMFpsGlobal.
    std::atomic<int> framesOnGlobalTicks_{-1};
    outside::QuillonAVMediaFoundation::AVMLocked<Size> videoDimensions_;
    outside::QuillonAVMediaFoundation::AVMLocked<FrameRef> lastFrame_;
    outside::QuillonAVMediaFoundation::AVMLocked<FrameRef> lastRenderedFrame_;
    std::atomic<double> inTimeOfFirstFrame_{kNoInTimeOfFirstFrame};
    std::atomic<double> clockTimeAtUnpause_{0.0};
    std::atomic<double> renderOffset_{0.0};
    std::atomic<bool> pausedLastRender_{true};
    std::atomic<bool> pausedForBuffering_{false};
    std::atomic<bool> videoFrameSearchInProgress_{false};
    std::atomic<bool> firstTangibleFrameDisplayed_{false};
    std::atomic<bool> findingFirstTangibleFrame_{false};
    // Moves on with every reposition of the read head: a read-ahead asked for an older one
    // stops at its next frame, so that the newer seek does not wait behind it.
    std::atomic<std::uint64_t> readHeadGeneration_{0};
    std::unique_ptr<outside::foundation::SerialQueue> frameRetrievalQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> shuttleQueue_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPBufferedShuttleRequest>> pendingShuttleRequest_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPBufferedShuttleRequest>> waitingShuttleRequest_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::filesystem::path> snapshotFolder_;
    outside::QuillonAVMediaFoundation::AVMLocked<AlertPresenter> alertPresenter_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::function<void(std::optional<std::filesystem::path>)>>
        snapshotCompletion_;
};

}  // namespace mediorb

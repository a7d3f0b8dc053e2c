#include "playback/AVPVideoFramePlayer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPReadAhead.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;
using outside::foundation::SerialQueue;

namespace {

// A frames-per-seconds record that cannot be divided by is treated as no rate at all.
bool usableRate(const avm::AVMFramesPerSeconds& fps) { return avm::AVMFramesPerSecondsIsValid(fps); }

std::shared_ptr<avm::AVMVideoMediaFrame> asVideoFrame(const avm::AVMMediaFrameRef& frame) {
    return std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame);
}

}  // namespace

AVPVideoFramePlayer::AVPVideoFramePlayer()
    : frameRetrievalQueue_(std::make_unique<SerialQueue>("frame queue")),
      shuttleQueue_(std::make_unique<SerialQueue>("video frame shuttle queue")) {}

AVPVideoFramePlayer::~AVPVideoFramePlayer() {
    // A queue cannot join its own worker when the last reference goes there.
    if (frameRetrievalQueue_ && frameRetrievalQueue_->isCurrent()) (void)frameRetrievalQueue_.release();
    if (shuttleQueue_ && shuttleQueue_->isCurrent()) (void)shuttleQueue_.release();
}

// ---------------------------------------------------------------------------------------
// Construction

std::shared_ptr<AVPVideoFramePlayer> AVPVideoFramePlayer::playerWithPipeline(const std::shared_ptr<Pipeline>& pipeline) {
    auto player = std::make_shared<AVPVideoFramePlayer>();
    player->videoTrackPipeline_ = pipeline;
    const auto track = pipeline ? pipeline->assetTrack() : nullptr;
    // The pipeline makes its channels when the first frame arrives; asking for channel 0
    // here makes it the one the pipeline fills later.
    if (track) player->videoChannel_ = track->channelAtIndex(0);
    avm::AVMFramesPerSeconds fps{};
    if (track && usableRate(track->naturalFrameRate())) fps = track->naturalFrameRate();
    player->framesPerSeconds_.set(fps);
    const avm::AVMVideoFrameRate code =
        usableRate(fps) ? avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps) : 0;
    player->videoFrameRate_.store(code);
    player->setPlaybackVideoFrameRate(code);
    return player;
}

void AVPVideoFramePlayer::configureTiming(Size dimensions) {
    videoDimensions_.set(dimensions);
    setPlaybackLocation(0.0);
    const auto track = videoTrackPipeline_ ? videoTrackPipeline_->assetTrack() : nullptr;
    setPlaybackDuration(track ? avm::AVMTimeRangeSecondsRepresented(track->naturalTimeRange()) : 0.0);
}

std::shared_ptr<AVPVideoFramePlayer> AVPVideoFramePlayer::videoPlayerWithFFMAssetTrackIOPipeline(
    const std::shared_ptr<outside::QuillonFFmpegToolbox::FFMAssetTrackIOPipeline>& pipeline) {
    auto player = playerWithPipeline(pipeline);
    const auto reader = pipeline ? pipeline->ffmpegTrackReader() : nullptr;
    if (const AVStream* stream = reader ? reader->readerStream() : nullptr; stream && stream->codecpar)
        player->configureTiming(Size{static_cast<double>(stream->codecpar->width), static_cast<double>(stream->codecpar->height)});
    return player;
}

#define AVP_DIMENSIONED_FACTORY(name)                                                                          \
    std::shared_ptr<AVPVideoFramePlayer> AVPVideoFramePlayer::name(const std::shared_ptr<Pipeline>& pipeline, \
                                                                   Size dimensions) {                        \
        auto player = playerWithPipeline(pipeline);                                                           \
        player->configureTiming(dimensions);                                                                  \
        return player;                                                                                        \
    }
AVP_DIMENSIONED_FACTORY(videoPlayerWithAppleVideoTrackPipeLine)
AVP_DIMENSIONED_FACTORY(videoPlayerWithREDVideoTrackPipeLine)
AVP_DIMENSIONED_FACTORY(videoPlayerWithADBAssetVolumeTrackPipeline)
AVP_DIMENSIONED_FACTORY(videoPlayerWithCineformAssetVolumeTrackPipeline)
AVP_DIMENSIONED_FACTORY(videoPlayerWithARRAssetVolumeTrackPipeline)
AVP_DIMENSIONED_FACTORY(videoPlayerWithImageVolumeTrackPipeline)
#undef AVP_DIMENSIONED_FACTORY

// ---------------------------------------------------------------------------------------
// Rates

void AVPVideoFramePlayer::setVideoFrameRate(avm::AVMVideoFrameRate code) {
    videoFrameRate_.store(code);
    recomputeGlobalScaleFactor();
}

void AVPVideoFramePlayer::setPlaybackVideoFrameRate(avm::AVMVideoFrameRate code) {
    playbackVideoFrameRate_.store(code);
    playbackFPS_.set(code != 0 ? avm::AVMFrameRate::fpsForVideoFrameRate(code) : avm::AVMFramesPerSeconds{});
    recomputeGlobalScaleFactor();
}

void AVPVideoFramePlayer::recomputeGlobalScaleFactor() {
    const avm::AVMFramesPerSeconds playback = playbackFPS_.get();
    // Without a playback rate there is nothing to divide by: the factor stays as it is.
    if (!usableRate(playback)) return;
    std::uint64_t numerator = avm::kAVMFpsGlobal.frames;
    if (framesOnGlobalTicks_.load() == 0) {
        // Frames timed in seconds: the factor is the natural rate over the playback rate.
        const avm::AVMFramesPerSeconds natural = avm::AVMFrameRate::fpsForVideoFrameRate(videoFrameRate_.load());
        numerator = usableRate(natural) ? natural.frames : playback.frames;
    }
    globalScaleFactor_.store(std::max<std::uint64_t>(1, numerator / playback.frames));
    // The clock itself runs on the true rates: the whole-number factor above counts frame
    // i of a volume at 1/24 s where 23.976 gives it 1001/24000 s.
    const double playbackRate = avm::AVMFramesPerSecondsNumericRate(playback);
    double clockScale = static_cast<double>(globalScaleFactor_.load());
    if (framesOnGlobalTicks_.load() == 1 && playbackRate > 0) {
        clockScale = static_cast<double>(avm::kAVMFpsGlobal.frames) / static_cast<double>(avm::kAVMFpsGlobal.realSeconds) /
                     playbackRate;
    } else if (framesOnGlobalTicks_.load() == 0 && playbackRate > 0) {
        const double naturalRate =
            avm::AVMFramesPerSecondsNumericRate(avm::AVMFrameRate::fpsForVideoFrameRate(videoFrameRate_.load()));
        clockScale = naturalRate > 0 ? std::max(1.0, std::floor(naturalRate / playbackRate + 1e-9)) : 1.0;
    }
    clockScale_.store(std::isfinite(clockScale) && clockScale > 0 ? clockScale : 1.0);
}

std::uint64_t AVPVideoFramePlayer::frameIndexForReportedFrameNumber(std::uint64_t number) const {
    // Frames of a volume are reported as their index (i ticks); frames timed in seconds as
    // ticks of their time, which the true rate turns into the frame's index.
    if (framesOnGlobalTicks_.load() == 1) return number;
    const double rate = avm::AVMFramesPerSecondsNumericRate(framesPerSeconds_.get());
    if (!(rate > 0)) return number;
    const double seconds = static_cast<double>(number) * static_cast<double>(avm::kAVMFpsGlobal.realSeconds) /
                           static_cast<double>(avm::kAVMFpsGlobal.frames);
    // A tick count was truncated from the frame's start, a fraction of a tick below it.
    const double frame = seconds * rate;
    return std::isfinite(frame) && frame > 0 ? static_cast<std::uint64_t>(std::llround(std::min(frame, 9.0e18))) : 0;
}

void AVPVideoFramePlayer::noteFrameTiming(const FrameRef& frame) {
    if (!frame || framesOnGlobalTicks_.load() != -1) return;
    const bool ticks = frame->timeRange().timeBase == avm::kAVMUniversalTimeBase;
    framesOnGlobalTicks_.store(ticks ? 1 : 0);
    recomputeGlobalScaleFactor();
}

double AVPVideoFramePlayer::playbackFrameRate() const {
    const avm::AVMVideoFrameRate code = videoFrameRate_.load();
    if (code == 0) return 0.0;
    const avm::AVMFramesPerSeconds whole = avm::AVMFrameRate::nonNTSCFramesPerSecondsForFrameRate(code);
    if (!usableRate(whole)) return 0.0;
    const auto divisor = static_cast<std::int32_t>(whole.realSeconds);
    if (divisor == 0) return 0.0;
    return static_cast<double>(whole.frames) / static_cast<double>(divisor);
}

double AVPVideoFramePlayer::frameDuration() const {
    // The true length (1001/24000 s at 23.976), not the whole rate's: a step or a count
    // made with the whole rate falls 0.1 % short and drifts from the picture.
    const double rate = avm::AVMFramesPerSecondsNumericRate(framesPerSeconds_.get());
    return std::isfinite(rate) && rate > 0 ? 1.0 / rate : 0.0;
}

// ---------------------------------------------------------------------------------------
// Readiness, the last rendered frame and the delegates

bool AVPVideoFramePlayer::allVideoPlaybackMechanismsAreConfigured() {
    if (!videoTrackPipeline_ || !videoChannel_) return false;
    if (videoChannel_->totalEnqueuedMediaFrames() < videoTrackPipeline_->mediaFramesNeededForSmoothPlayback()) return false;
    if (firstTangibleFrameDisplayed_.load()) return true;
    attemptToLocateIndexOfFirstTangibleFrame();
    return false;
}

void AVPVideoFramePlayer::attemptToLocateIndexOfFirstTangibleFrame() {
    if (!videoTrackPipeline_ || !videoChannel_) return;
    if (findingFirstTangibleFrame_.exchange(true)) return;
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    videoChannel_->mediaFrameAtIndex(0, [weak](const FrameRef& frame) {
        const auto self = weak.lock();
        if (!self) return;
        if (!frame) {
            self->findingFirstTangibleFrame_.store(false);
            return;
        }
        self->frameRetrievalQueue_->async([weak, frame] {
            const auto player = weak.lock();
            if (!player) return;
            if (frame->naturalInTime() > 0) player->inTimeOfFirstFrame_.store(frame->naturalInTime());
            player->noteFrameTiming(frame);
            player->updateLastRenderedFrame(frame);
            player->callDelegatesWithFrame(frame, false);
            // Only now is there a frame to start from.
            player->firstTangibleFrameDisplayed_.store(true);
            player->findingFirstTangibleFrame_.store(false);
        });
    });
}

double AVPVideoFramePlayer::adjustedInTimeForFrame(const FrameRef& frame) const {
    if (!frame) return 0.0;
    const double first = inTimeOfFirstFrame_.load();
    return first > 0 ? frame->naturalInTime() - first : frame->naturalInTime();
}

double AVPVideoFramePlayer::clockInTimeOfFrame(const FrameRef& frame) const {
    return clockScale_.load() * adjustedInTimeForFrame(frame);
}

double AVPVideoFramePlayer::clockOutTimeOfFrame(const FrameRef& frame) const {
    if (!frame) return 0.0;
    const double first = inTimeOfFirstFrame_.load();
    const double out = first > 0 ? frame->naturalOutTime() - first : frame->naturalOutTime();
    return clockScale_.load() * out;
}

void AVPVideoFramePlayer::updateLastRenderedFrame(const FrameRef& frame) {
    lastRenderedFrame_.set(frame);
    double location = clockInTimeOfFrame(frame);
    const FrameRef last = lastFrame_.get();
    if (last && frame && frame->naturalInTime() >= last->naturalInTime()) {
        location = playbackDuration();
        if (!pendingShuttleRequest_.get())
            outside::foundation::NotificationCenter::defaultCenter().post(kAVPPlaybackReachedTheEndMessage,
                                                                          static_cast<const void*>(this));
    }
    setPlaybackLocation(location);
}

void AVPVideoFramePlayer::callDelegatesWithFrame(const FrameRef&, bool showBufferingGraphic) {
    const FrameRef frame = lastRenderedFrame_.get();
    if (!frame) return;
    if (const auto render = videoFrameRenderDelegate()) render->requestedVideoFrame(asVideoFrame(frame), showBufferingGraphic);
    if (const auto timecode = timecodeDelegate()) {
        const double number = static_cast<double>(avm::kAVMFpsGlobal.frames) * adjustedInTimeForFrame(frame) /
                              static_cast<double>(avm::kAVMFpsGlobal.realSeconds);
        // A frame before the first one (a stale frame after a seek) counts as frame 0. The
        // count is cut to whole ticks, but not below a whole number it misses by a rounding
        // of the seconds (frame 220 of a volume, at 220 ticks, comes out 219.99999999999997).
        const double ticks = std::floor(number + 1e-6);
        const std::uint64_t whole = std::isfinite(ticks) && ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
        timecode->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(whole, playbackVideoFrameRate_.load());
    }
}

// ---------------------------------------------------------------------------------------
// The display refresh

void AVPVideoFramePlayer::requestVideoFrameCorrespondingToClockTimeStamp(const avm::AVMDisplayTimeStamp* timeStamp) {
    if (!timeStamp || timeStamp->hostClockFrequency == 0) return;
    if (!videoFrameRenderDelegate() || videoFrameRate_.load() == 0) return;
    if (!playerCanBeginPlayback()) {
        setPlayerCanBeginPlayback(allVideoPlaybackMechanismsAreConfigured());
        if (!playerCanBeginPlayback()) return;
    }
    // The start-up threshold is not asked again once playback could begin: running dry is
    // noticed by the search (buffering), near the end the channel holds fewer frames by
    // nature, and a seek must be served however few frames are left.
    if (videoFrameSearchInProgress_.exchange(true)) return;  // the previous refresh's work still runs

    const double now = static_cast<double>(timeStamp->hostTime) / static_cast<double>(timeStamp->hostClockFrequency);
    const auto pending = pendingShuttleRequest_.get();
    // A seek always leaves the player paused.
    if (pending && !pauseRendering()) setPauseRendering(true);

    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    if (pauseRendering()) {
        pausedLastRender_.store(true);
        if (pausedForBuffering_.load()) {
            const std::size_t count = videoChannel_->channelFrames().size();
            const bool full = count >= videoTrackPipeline_->channelMediaFrameLimit();
            const bool reachesEnd =
                static_cast<double>(count) * frameDuration() + playbackLocation() >= playbackDuration() - 0.5;
            if (full || reachesEnd) {
                pausedForBuffering_.store(false);
                if (const auto buffering = bufferingDelegate()) buffering->bufferingHasCompleted();
            }
        }
        if (pending) {
            locateFrameCorrespondingToScrubRequest(pending, [weak, pending](FrameRef frame) {
                if (const auto self = weak.lock()) self->finishShuttleService(pending, frame);
            });
            return;
        }
        callDelegatesWithFrame(nullptr, pausedForBuffering_.load());
        videoFrameSearchInProgress_.store(false);
        return;
    }

    if (pausedLastRender_.exchange(false)) {
        clockTimeAtUnpause_.store(now);
        renderOffset_.store(playbackLocation());
    }
    const double t = now - clockTimeAtUnpause_.load() + renderOffset_.load();
    const FrameRef shown = lastRenderedFrame_.get();

    if (t >= playbackDuration()) {
        if (!lastFrame_.get()) {
            lastFrame_.set(shown);
            updateLastRenderedFrame(shown);
        }
        videoFrameSearchInProgress_.store(false);
        forcePause();
        return;
    }
    if (shown && clockOutTimeOfFrame(shown) > t) {
        // The frame on screen still covers the time.
        videoFrameSearchInProgress_.store(false);
        return;
    }
    locatePlaybackFrameAtTimeStamp(t, shown, true, [weak](FrameRef frame) {
        const auto self = weak.lock();
        if (!self) return;
        // The refresh's work ends with its report: a refresh arriving meanwhile is skipped.
        if (frame) {
            self->updateLastRenderedFrame(frame);
            self->callDelegatesWithFrame(frame, false);
            self->videoFrameSearchInProgress_.store(false);
            return;
        }
        const FrameRef current = self->lastRenderedFrame_.get();
        const double gap = self->playbackDuration() - self->clockOutTimeOfFrame(current);
        if (gap > 0.5) {
            self->pausedForBuffering_.store(true);
            self->forcePause();
            log::info("Need to buffer");
            self->callDelegatesWithFrame(current, true);
        } else {
            self->callDelegatesWithFrame(current, false);
        }
        self->videoFrameSearchInProgress_.store(false);
    });
}

// ---------------------------------------------------------------------------------------
// Frame search

AVPVideoFramePlayer::FrameRef AVPVideoFramePlayer::frameAtTimeStamp(double timeStamp, const FrameRef& start,
                                                                   std::vector<FrameRef>* passed) const {
    if (!start) return nullptr;
    const bool forward = timeStamp > clockInTimeOfFrame(start);
    for (FrameRef frame = start; frame; frame = forward ? frame->nextFrame() : frame->previousFrame()) {
        if (forward ? timeStamp <= clockOutTimeOfFrame(frame) : timeStamp >= clockInTimeOfFrame(frame))
            return frame;
        if (passed) passed->push_back(frame);
    }
    return nullptr;
}

void AVPVideoFramePlayer::asynchronuslyLocateFrameAtTimeStamp(double timeStamp, const FrameRef& beginSearchAtFrame,
                                                             std::function<void(FrameRef)> completionHandler) {
    if (!completionHandler) return;
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    frameRetrievalQueue_->async([weak, timeStamp, start = beginSearchAtFrame, handler = std::move(completionHandler)] {
        const auto self = weak.lock();
        handler(self ? self->frameAtTimeStamp(timeStamp, start, nullptr) : nullptr);
    });
}

void AVPVideoFramePlayer::locatePlaybackFrameAtTimeStamp(double timeStamp, const FrameRef& beginSeachAtFrame,
                                                        bool dequeueStaleFrames,
                                                        std::function<void(FrameRef)> completionHandler) {
    if (!completionHandler) return;
    const FrameRef start = beginSeachAtFrame ? beginSeachAtFrame
                                             : (videoChannel_ ? videoChannel_->mediaFrameAtIndex(0) : nullptr);
    if (!start) {
        completionHandler(nullptr);
        return;
    }
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    const bool releaseBefore = dequeueStaleFrames && beginSeachAtFrame != nullptr;
    asynchronuslyLocateFrameAtTimeStamp(
        timeStamp, start, [weak, start, releaseBefore, handler = std::move(completionHandler)](FrameRef found) {
            const auto self = weak.lock();
            if (self && found && releaseBefore && self->videoTrackPipeline_) {
                // Everything before the frame the search began at has been shown.
                std::vector<FrameRef> stale;
                for (FrameRef p = start->previousFrame(); p; p = p->previousFrame()) stale.push_back(p);
                for (const auto& frame : stale) self->videoTrackPipeline_->asynchronuslyDequeueFrame(frame, 0, true);
            }
            handler(found);
        });
}

AVPVideoFramePlayer::FrameRef AVPVideoFramePlayer::simplePlaybackFrameAtTimeStamp(double timeStamp,
                                                                                 const FrameRef& beginSearchAtFrame,
                                                                                 bool dequeueStaleFrames) {
    std::vector<FrameRef> passed;
    FrameRef found = frameAtTimeStamp(timeStamp, beginSearchAtFrame, &passed);
    if (dequeueStaleFrames && videoTrackPipeline_)
        for (const auto& frame : passed) {
            std::size_t left = kNone;
            videoTrackPipeline_->simpleDequeueFrame(frame, 0, left, true);
        }
    return found;
}

// ---------------------------------------------------------------------------------------
// Seeks

void AVPVideoFramePlayer::updatePlaybackLocationToTimeStamp(double timeStamp,
                                                           const std::function<void(bool)>& completionHandler) {
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    shuttleQueue_->async([weak, timeStamp, completionHandler] {
        const auto self = weak.lock();
        if (!self) return;
        auto request = AVPShuttleRequest::shuttleRequestWithTimeStamp<AVPBufferedShuttleRequest>(timeStamp);
        request->setCompletionHandler(completionHandler);
        if (self->pendingShuttleRequest_.get()) self->waitingShuttleRequest_.set(std::move(request));
        else self->pendingShuttleRequest_.set(std::move(request));
    });
}

void AVPVideoFramePlayer::locateFrameCorrespondingToScrubRequest(const std::shared_ptr<AVPBufferedShuttleRequest>& request,
                                                                std::function<void(FrameRef)> completionHandler) {
    if (!request || !completionHandler) return;
    bool alreadyRepositioned = false;
    shuttleQueue_->sync([&] {
        alreadyRepositioned = request->readHeadRepositioned();
        request->setReadHeadRepositioned(true);
    });
    const auto reader = videoTrackPipeline_ ? videoTrackPipeline_->trackReader() : nullptr;
    const auto track = reader ? reader->assetTrack() : nullptr;
    const avm::AVMFramesPerSeconds natural = track ? track->naturalFrameRate() : avm::AVMFramesPerSeconds{};
    double time = request->timeStamp();
    double index = 0.0;
    if (usableRate(natural)) {
        const double rate = avm::AVMFramesPerSecondsNumericRate(natural);
        index = time * rate;
        // A seek to the end or past it goes to the last frame: the reader has nothing to
        // read from a place past its last frame, and the seek would wait for ever. The
        // search aims at the middle of that frame, so that it cannot stop at the frame
        // before, whose end is the last frame's start.
        const double frames = std::ceil(playbackDuration() * rate - 1e-6);
        if (std::isfinite(frames) && frames >= 1 && index >= frames - 1) {
            index = frames - 1;
            time = (frames - 0.5) / rate;
        }
    }
    if (alreadyRepositioned) {
        // The read head was moved: the frame for the time, once it is read. Frames the reader
        // had in hand when it moved can still arrive first, so the first frame of the channel
        // is not taken for it; only a frame that never comes (one that cannot be decoded) is
        // given up on, for the nearest one after it.
        FrameRef found = channelFrameCovering(time);
        if (!found && ++shuttleRetries_ > kShuttleRetriesBeforeNearestFrame) found = nearestChannelFrameFrom(time);
        if (found) shuttleRetries_ = 0;
        completionHandler(found);
        return;
    }
    shuttleRetries_ = 0;
    // A frame the channel holds already, in the run of frames read one after another from
    // its first: shown from there, and the reader reads on after the last. Moving the read
    // head back to it would read those frames a second time, after the ones held, and the
    // list would run back in time (a step would go back, playing would stall).
    if (const FrameRef buffered = bufferedFrameCovering(time)) {
        completionHandler(buffered);
        return;
    }
    // Times before the start (or not numbers) seek to the first frame.
    const std::uint64_t frameIndex =
        std::isfinite(index) && index > 0 ? static_cast<std::uint64_t>(std::min(index, 9.0e18)) : 0;
    // From here on a read-ahead still running for an earlier seek is of no use.
    const std::uint64_t generation = readHeadGeneration_.fetch_add(1) + 1;
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    auto locate = [weak, time, generation, handler = std::move(completionHandler)](bool) {
        const auto self = weak.lock();
        if (!self) return;
        self->locatePlaybackFrameAtTimeStamp(time, nullptr, true, [weak, time, generation, handler](FrameRef found) {
            const auto player = weak.lock();
            // The search stops at the first frame that ends after the time; where the frame
            // for the time is missing from the channel (given back by a step, or not read
            // yet) that is a later frame, not the one sought.
            if (found && player && player->clockInTimeOfFrame(found) > time + 0.25 * player->frameDuration()) found = nullptr;
            if (found || !player || !player->videoTrackPipeline_) {
                handler(found);
                return;
            }
            // Nothing buffered covers the time: start again from the new read head.
            player->videoTrackPipeline_->asynchronuslyDequeueAllFramesFromChannelAtIndex(
                0, true, [weak, generation, handler](std::size_t) {
                    if (const auto again = weak.lock()) again->refillAfterEmptying(generation);
                    handler(nullptr);
                });
        });
    };
    if (!reader) {
        locate(true);
        return;
    }
    reader->repositionReadHeadToFrameAtIndex(frameIndex, locate);
}

AVPVideoFramePlayer::FrameRef AVPVideoFramePlayer::bufferedFrameCovering(double timeStamp) const {
    if (!videoChannel_ || !std::isfinite(timeStamp)) return nullptr;
    FrameRef frame = videoChannel_->mediaFrameAtIndex(0);
    if (!frame || timeStamp < clockInTimeOfFrame(frame)) return nullptr;
    // Half a frame of slack: frame times are rounded to the stream's clock.
    const double slack = 0.5 * frameDuration();
    for (FrameRef previous; frame; previous = frame, frame = frame->nextFrame()) {
        if (previous && std::fabs(clockInTimeOfFrame(frame) - clockOutTimeOfFrame(previous)) > slack) return nullptr;
        if (timeStamp < clockOutTimeOfFrame(frame)) return frame;
    }
    return nullptr;
}

AVPVideoFramePlayer::FrameRef AVPVideoFramePlayer::channelFrameCovering(double timeStamp) const {
    if (!videoChannel_ || !std::isfinite(timeStamp)) return nullptr;
    for (FrameRef frame = videoChannel_->mediaFrameAtIndex(0); frame; frame = frame->nextFrame())
        if (clockInTimeOfFrame(frame) <= timeStamp && timeStamp < clockOutTimeOfFrame(frame)) return frame;
    return nullptr;
}

AVPVideoFramePlayer::FrameRef AVPVideoFramePlayer::nearestChannelFrameFrom(double timeStamp) const {
    if (!videoChannel_) return nullptr;
    FrameRef nearest;
    FrameRef first = videoChannel_->mediaFrameAtIndex(0);
    for (FrameRef frame = first; frame; frame = frame->nextFrame())
        if (clockOutTimeOfFrame(frame) > timeStamp && (!nearest || clockInTimeOfFrame(frame) < clockInTimeOfFrame(nearest)))
            nearest = frame;
    return nearest ? nearest : first;
}

void AVPVideoFramePlayer::refillAfterEmptying(std::uint64_t generation) {
    // Emptying the channel asked for one read. The channel may have held only a few
    // frames (near the end the reader has none to replace those given back), and frames
    // are only read when others are given back: without the rest of the read-ahead the
    // player would starve after the seek.
    const auto reader = videoTrackPipeline_ ? videoTrackPipeline_->trackReader() : nullptr;
    if (!reader) return;
    const std::uint64_t limit = videoTrackPipeline_->channelMediaFrameLimit();
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    readAheadFrameByFrame(reader, limit > 1 ? limit - 1 : 0, [weak, generation] {
        const auto self = weak.lock();
        return self && self->readHeadGeneration_.load() == generation;
    });
}

void AVPVideoFramePlayer::finishShuttleService(const std::shared_ptr<AVPBufferedShuttleRequest>& request,
                                               const FrameRef& frame) {
    const bool video = asVideoFrame(frame) != nullptr;
    if (frame && pendingShuttleRequest_.get() == request) {
        // The location follows the frame before the caller hears that the seek is done.
        if (video) updateLastRenderedFrame(frame);
        if (const auto handler = request->completionHandler()) handler(true);
        shuttleRequestCameToAnEnd(request);
    } else if (video) {
        lastRenderedFrame_.set(frame);
    }
    callDelegatesWithFrame(frame, pausedForBuffering_.load());
    videoFrameSearchInProgress_.store(false);
}

void AVPVideoFramePlayer::shuttleRequestCameToAnEnd(const std::shared_ptr<AVPBufferedShuttleRequest>& request) {
    std::weak_ptr<AVPVideoFramePlayer> weak = weak_from_this();
    shuttleQueue_->async([weak, request] {
        const auto self = weak.lock();
        if (!self || self->pendingShuttleRequest_.get() != request) return;
        self->pendingShuttleRequest_.set(self->waitingShuttleRequest_.get());
        self->waitingShuttleRequest_.set(nullptr);
    });
}

// ---------------------------------------------------------------------------------------
// Steps

void AVPVideoFramePlayer::stepToNextVideoFrame() {
    forcePause();
    const FrameRef shown = lastRenderedFrame_.get();
    if (!shown) return;
    if (const FrameRef next = shown->nextFrame()) {
        updateLastRenderedFrame(next);
        if (videoTrackPipeline_) videoTrackPipeline_->asynchronuslyDequeueFrame(shown, 0, true);
        return;
    }
    if (clockOutTimeOfFrame(shown) >= playbackDuration()) return;
    // The next frame is not decoded yet (or was given back): a seek to the middle of it,
    // which waits for it as any seek does, so that the step is never lost.
    updatePlaybackLocationToTimeStamp(clockInTimeOfFrame(shown) + 1.5 * frameDuration(), [](bool) {});
}

void AVPVideoFramePlayer::stepToPriorVideoFrame() {
    forcePause();
    const FrameRef shown = lastRenderedFrame_.get();
    if (!shown || shown->naturalInTime() <= 0 || inTimeOfFirstFrame_.load() >= shown->naturalInTime()) return;
    // Aim at the middle of the frame before, so that the search cannot stop at the
    // boundary of the one before that; never before the first frame (location 0).
    const double target = clockInTimeOfFrame(shown) - 0.5 * frameDuration();
    updatePlaybackLocationToTimeStamp(std::max(0.0, target), [](bool) {});
}

// ---------------------------------------------------------------------------------------
// The current frame and snapshots

void AVPVideoFramePlayer::asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
    const std::function<void(avm::AVMImageRef)>& completionHandler) {
    if (!completionHandler) return;
    const auto frame = asVideoFrame(lastRenderedFrame_.get());
    completionHandler(frame ? frame->coreVideoCapableImage() : nullptr);
}

std::filesystem::path AVPVideoFramePlayer::snapshotFolder() const {
    auto folder = snapshotFolder_.get();
    if (!folder.empty()) return folder;
    return defaultSnapshotFolder();
}

std::filesystem::path AVPVideoFramePlayer::defaultSnapshotFolder() {
    // The first of these that is a folder: many systems have no Desktop folder, and a
    // snapshot into a folder that is not there would fail.
    const char* home = std::getenv("HOME");
    const std::filesystem::path homeFolder = home && *home ? home : "";
    std::vector<std::filesystem::path> candidates;
    if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop && *desktop) candidates.emplace_back(desktop);
    if (!homeFolder.empty()) candidates.push_back(homeFolder / "Desktop");
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures && *pictures) candidates.emplace_back(pictures);
    if (!homeFolder.empty()) {
        candidates.push_back(homeFolder / "Pictures");
        candidates.push_back(homeFolder);
    }
    for (const auto& folder : candidates) {
        std::error_code ec;
        if (folder.is_absolute() && std::filesystem::is_directory(folder, ec)) return folder;
    }
    return std::filesystem::temp_directory_path();
}

void AVPVideoFramePlayer::takeSnapShotOfCurrentFrame() {
    std::thread([self = shared_from_this()] { self->writeSnapshot(); }).detach();
}

namespace {

// "2026-12-26 21:30:00 +0000", as a date describes itself.
std::string dateDescription() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace

// Writes the bytes under a new name in the folder: never over an existing file, and
// never half-written (a temporary file is linked into place).
std::optional<std::filesystem::path> AVPVideoFramePlayer::writeNewSnapshotFile(const std::filesystem::path& folder,
                                                                              const std::string& stem,
                                                                              const avm::AVMImageData& bytes) {
    std::string temporary = (folder / ".snapshot-XXXXXX").string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return std::nullopt;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    std::optional<std::filesystem::path> result;
    for (int attempt = 1; complete && attempt <= 100 && !result; ++attempt) {
        const std::string name = attempt == 1 ? stem + ".png" : stem + "-" + std::to_string(attempt) + ".png";
        const std::filesystem::path target = folder / name;
        if (::link(temporary.c_str(), target.c_str()) == 0) result = target;
        else if (errno != EEXIST) break;
    }
    ::unlink(temporary.c_str());
    return result;
}

void AVPVideoFramePlayer::writeSnapshot() {
    avm::AVMImageRef image;
    asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([&](avm::AVMImageRef current) { image = std::move(current); });
    std::optional<std::filesystem::path> written;
    if (image && image->isValid()) {
        const auto bitmap = image->nsImageEquivalent();
        const auto tiff = bitmap ? bitmap->tiffRepresentation() : std::nullopt;
        const auto png = tiff ? avm::AVMImage::pngDataFromTiffData(*tiff) : std::nullopt;
        if (png) written = writeNewSnapshotFile(snapshotFolder(), "Snap Shot-" + dateDescription(), *png);
    }
    if (!written) {
        const auto presenter = alertPresenter_.get();
        if (presenter)
            presenter("Snapshot Failed", "Vistrel failed to retrieve the requested snapshot.  Please try again.", "OK");
        else
            log::error("Snapshot Failed");
    }
    if (const auto done = snapshotCompletion_.get()) done(written);
}

}  // namespace mediorb

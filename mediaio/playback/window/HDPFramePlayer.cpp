/*
 * Plays a video file picture by picture from frames decoded ahead by track readers. Loading builds
 * the pipelines, picks one video track and makes a player for each audio channel. After that the
 * display refresh drives everything: requestVideoFrameCorrespondingToClockTimeStamp either serves
 * the oldest scrub request or works out the playback time from the host clock. It then searches
 * the linked buffered frames on the frame queue and hands the result to the render delegate. Seeks
 * and frame steps only queue scrub requests, so they take effect on a later refresh. One flag lets
 * a single search run at a time.
 */
#include "playback/window/HDPFramePlayer.hpp"

#include <cmath>
#include <ctime>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAudioChannelSplitter.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPReadAhead.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

// Gives null for a null frame and for one that is not a video frame, so callers need only one
// check.
std::shared_ptr<avm::AVMVideoMediaFrame> asVideoFrame(const avm::AVMMediaFrameRef& frame) {
    return std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame);
}

// Asks the reader for frames until the channel can hold no more.
void fillToLimit(const std::shared_ptr<avm::AVMAssetTrackIOPipeline>& pipeline) {
    // Sends one read request per frame of the limit, so the limit has to be set on the pipeline
    // before this is called.
    const auto reader = pipeline ? pipeline->trackReader() : nullptr;
    if (!reader) return;
    for (std::uint64_t i = 0; i < pipeline->channelMediaFrameLimit(); ++i) reader->readNextDataSegment();
}

// The walk of a search: forward to the first frame that ends at or after the time when the
// start begins before it, else back to the first that begins at or before it.
avm::AVMMediaFrameRef frameCoveringTime(double timeStamp, avm::AVMMediaFrameRef frame) {
    // With frames of 0.04 s and a start at 0.00, a time of 0.10 walks past the frames ending at
    // 0.04 and 0.08 and stops at the one from 0.08 to 0.12. The result is null when the links run
    // out first, which callers take to mean that the time is not buffered.
    if (!frame) return nullptr;
    if (frame->naturalInTime() < timeStamp) {
        while (frame && frame->naturalOutTime() < timeStamp) frame = frame->nextFrame();
    } else {
        while (frame && frame->naturalInTime() > timeStamp) frame = frame->previousFrame();
    }
    return frame;
}

}  // namespace

// The object has to be owned by a shared_ptr: the asynchronous steps reach it through
// weak_from_this, and without an owner they would find nothing and the search flag would stay set.
HDPFramePlayer::HDPFramePlayer() : frameRetrievalQueue_(std::make_unique<outside::foundation::SerialQueue>("frame queue")) {}

HDPFramePlayer::~HDPFramePlayer() {
    // Queued work holds the model weakly and does nothing now. The teardown waits for the
    // frame queue and the readers' queues; when the last reference goes on a serial queue
    // (perhaps one of those), the teardown runs on a global queue instead.
    std::shared_ptr<outside::foundation::SerialQueue> queue(frameRetrievalQueue_.release());
    // Everything is captured by value because the teardown may run after this object is gone. The
    // queue is held by a shared_ptr so that the closure stays copyable.
    auto teardown = [queue, players = audioPlayers(), pipeline = ioPipeline()]() mutable {
        // The order matters: the frame queue goes first, then each player stops rendering before
        // the pipeline it reads from is closed, and the file's own pipelines close last.
        queue.reset();
        for (const auto& player : players) {
            player->haltRenderCallback();
            if (const auto audio = player->audioPipeline()) audio->closePipeline();
        }
        if (pipeline) pipeline->closeAllPipelines();
    };
    if (outside::foundation::SerialQueue::current()) outside::foundation::globalQueue().async(std::move(teardown));
    else teardown();
}

std::optional<std::uint64_t> HDPFramePlayer::channelFrameLimitForFrameRate(const avm::AVMFramesPerSeconds& fps) {
    // The first test keeps an invalid rate out of the division, the second keeps the
    // multiplication by 3 from overflowing. The limit is three seconds of frames, rounded down:
    // 30000 frames in 1001 seconds give 90000 / 1001, so 89.
    if (!avm::AVMFramesPerSecondsIsValid(fps) || fps.frames > UINT64_MAX / 3) return std::nullopt;
    const std::uint64_t limit = 3 * fps.frames / fps.realSeconds;
    // A rate below a third of a frame a second still keeps one frame.
    return limit == 0 ? 1 : limit;
}

// --- Loading ---

void HDPFramePlayer::loadVideoFileAtURLForFFmpegPlayback(const URL& videoURL, const URLs&, LoadCompletion completionHandler) {
    setMediaFileURL(videoURL);
    // A rate of 0 makes the display refresh return at once, so nothing is drawn until
    // setUpTracksOfPipeline has stored the rate of the new file.
    setVideoFrameRate(0);
    const auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(videoURL);
    const auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    // Stored before the null check, so that a failed load does not leave the pipeline of an
    // earlier file in place.
    ioPipeline_.set(pipeline);
    if (!pipeline) {
        if (completionHandler) completionHandler(false);
        return;
    }
    avm::AVMOptions options;
    // The view takes 8-bit ARGB pictures.
    options.set(outside::Crossconst::kAVMDesiredOutputAVMPixelFormatKey,
                avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat32ARGB));
    std::weak_ptr<HDPFramePlayer> weak = weak_from_this();
    pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        asset->tracks(), videoURL, options, [weak, pipeline, videoURL, completionHandler](auto) {
            // When the model has gone in the meantime, the completion still runs and reports
            // false.
            const auto self = weak.lock();
            const bool ready = self && self->setUpTracksOfPipeline(pipeline, videoURL);
            if (completionHandler) completionHandler(ready);
        });
}

// Builds the track pipelines with empty options and does not go through setUpTracksOfPipeline, so
// the frame rate, the video channel and the audio players stay as they were.
void HDPFramePlayer::loadVideoFileAtURLForFFmpegPlayback(const URL& videoURL, const URLs&, const MetadataDictionary&) {
    const auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(videoURL);
    const auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    ioPipeline_.set(pipeline);
    if (pipeline) pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(asset->tracks(), videoURL, {}, [](auto) {});
}

// The result says whether a video track was set up. A file with sound alone gets its audio players
// and still yields false. The first video track with a usable rate wins; later video tracks are
// passed over.
bool HDPFramePlayer::setUpTracksOfPipeline(const std::shared_ptr<avm::AVMAssetFileIOPipeline>& pipeline, const URL& url) {
    if (!pipeline || !pipeline->asset()) return false;
    setPlaybackDuration(pipeline->asset()->durationInSeconds());
    bool video = false;
    for (const auto& trackPipeline : pipeline->trackIOPipelines()) {
        const auto track = trackPipeline->assetTrack();
        if (!track) continue;
        if (track->mediaType() == avm::kAVMMediaTypeVideo && !video) {
            const auto limit = channelFrameLimitForFrameRate(track->naturalFrameRate());
            if (!limit) continue;  // without a rate no frame can be timed
            video = true;
            // The limit comes first because fillToLimit below reads it back to decide how many
            // frames to ask for.
            trackPipeline->updateChannelMediaFrameLimit(*limit);
            // Stored before setVideoTrackPipeline, which then finds a valid rate and does not
            // derive one itself.
            videoFramesPerSeconds_.set(track->naturalFrameRate());
            setVideoFrameRate(avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(track->naturalFrameRate()));
            setVideoTrackPipeline(trackPipeline);
            fillToLimit(trackPipeline);
        } else if (track->mediaType() == avm::kAVMMediaTypeAudio) {
            // The channel players read the track through pipelines of their own, each held
            // to its limit; the track's own pipeline is not read, so its decoded sound
            // cannot pile up unconsumed.
            setUpAudioTrack(track, url);
        }
    }
    return video;
}

// Makes one player per channel, each with its own pipeline, so that channels can be handled
// separately. Channels that the track's registry does not know, or for which no player can be
// made, are left out.
void HDPFramePlayer::setUpAudioTrack(const std::shared_ptr<avm::AVMAssetTrack>& track, const URL& url) {
    std::vector<std::shared_ptr<AVPAudioPlayer>> trackPlayers;
    const auto stream = avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription();
    const auto channelPipelines = ffm::FFMAudioChannelSplitter::channelPipelinesForAudioTrack(
        std::dynamic_pointer_cast<ffm::FFMAssetTrack>(track), url, static_cast<int>(stream.sampleRate));
    const auto registry = track->channelRegistry();
    for (const auto& [index, channelPipeline] : channelPipelines) {
        const auto channel = registry.find(index);
        if (channel == registry.end()) continue;
        auto player = AVPAudioChannelPlayer::audioPlayerWithPlaybackDataSource(
            nullptr, stream, ffm::FFMAudioChannelSplitter::channelWordDescription(), channel->second);
        if (!player) continue;
        player->setAudioPipeline(channelPipeline);
        // The bit rate is that of the source stream as a whole, not of the single channel. FFmpeg
        // leaves it at 0 when it is unknown, and then the player's value is not touched.
        if (const auto reader = channelPipeline->ffmpegTrackReader())
            if (const AVStream* source = reader->readerStream(); source && source->codecpar->bit_rate > 0)
                player->setNativeBitRate(static_cast<std::uint64_t>(source->codecpar->bit_rate));
        // A player that was given no data source acts as its own.
        if (!player->dataSource()) player->setDataSource(player);
        // The pause state is copied before the render callback starts, so that a player added to a
        // paused model does not begin to sound.
        player->setPauseRendering(pauseRendering());
        {
            std::lock_guard guard(audioMutex_);
            audioPlayers_.push_back(player);
        }
        trackPlayers.push_back(player);
        player->invokeRenderCallback();
        // The first read primes the channel.
        if (const auto reader = channelPipeline->trackReader()) reader->readNextDataSegment();
    }
    // Called once per audio track, after audioMutex_ has been released, and also when the list of
    // players is empty.
    if (const auto delegate = mediaCoordinationDelegate()) delegate->audioChannelPlayers(trackPlayers, 0);
}

// A null pipeline clears the channel as well, which makes the display refresh return early. The
// rate is taken from the track only if none is known yet, so a rate set during loading is kept.
void HDPFramePlayer::setVideoTrackPipeline(const std::shared_ptr<Pipeline>& pipeline) {
    const auto track = pipeline ? pipeline->assetTrack() : nullptr;
    videoTrackPipeline_.set(pipeline);
    videoChannel_.set(track ? track->channelAtIndex(0) : nullptr);
    if (track && !avm::AVMFramesPerSecondsIsValid(videoFramesPerSeconds_.get())) {
        videoFramesPerSeconds_.set(track->naturalFrameRate());
        if (videoFrameRate() == 0)
            setVideoFrameRate(avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(track->naturalFrameRate()));
    }
}

// --- Transport ---

void HDPFramePlayer::togglePlayPause() {
    // The new state is worked out once from the model and given to every player, so players that
    // had drifted from it fall into line.
    const bool pause = !pauseRendering();
    setPauseRendering(pause);
    for (const auto& player : audioPlayers()) player->setPauseRendering(pause);
}

void HDPFramePlayer::forcePause() {
    setPauseRendering(true);
    for (const auto& player : audioPlayers()) player->setPauseRendering(true);
}

void HDPFramePlayer::advanceToNextFrame() {
    // The explicit pause is for the sound: the reset below pauses only the model's own rendering.
    // The step counts from the frame last rendered, not from requests still waiting in the queue.
    forcePause();
    resetVideoPlaybackToFrameAtIndex(currentlyRenderedVideoFrame() + 1, true);
}

void HDPFramePlayer::retreatToPreviousFrame() {
    forcePause();
    const std::uint64_t frame = currentlyRenderedVideoFrame();
    // Frame 0 is kept as it is, since subtracting from the unsigned number would wrap around.
    resetVideoPlaybackToFrameAtIndex(frame == 0 ? 0 : frame - 1, true);
}

void HDPFramePlayer::seekToInitialFrame() {
    forcePause();
    resetVideoPlaybackToFrameAtIndex(0, true);
}

void HDPFramePlayer::seekToFinalFrame() {
    forcePause();
    const auto fps = avm::AVMFramesPerSecondsMakeWithFrameRate(videoFrameRate());
    const double d = avm::AVMFramesPerSecondsIsValid(fps)
                         ? static_cast<double>(fps.realSeconds) / static_cast<double>(fps.frames)
                         : 0.0;
    // The target lies ten frames before the end: at 25 frames a second a file of 60 s gives 59.6.
    // Without a valid rate it is the duration itself, and a file shorter than ten frames gives 0.
    resetVideoPlaybackPointToLocationInSeconds(std::max(0.0, playbackDuration() - 10.0 * d), true);
}

// Only queues a request, and pauses so that the next refresh takes the scrub branch. The location
// is not limited to the duration here, and the flag is ignored.
void HDPFramePlayer::resetVideoPlaybackPointToLocationInSeconds(double seconds, bool) {
    setPauseRendering(true);
    // A location that is not a number goes to the first frame.
    const double location = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    auto action = HDPScrubAction::scrubActionWithTimeStamp(static_cast<std::int64_t>(std::time(nullptr)), location,
                                                           HDPScrubAction::kNoFrameNumber);
    std::lock_guard guard(scrubMutex_);
    pendingScrubActions_.push_back(std::move(action));
}

void HDPFramePlayer::resetVideoPlaybackToFrameAtIndex(std::uint64_t index, bool) {
    setPauseRendering(true);
    // At 25 frames a second index 50 becomes 2.0 s. In a file of 10 s index 400 would be 16 s and
    // is held to 9.96, though the action still carries 400. Without a rate the location is 0.
    const double d = frameDuration();
    double location = static_cast<double>(index) * d;
    // The last frame starts one frame before the end.
    if (d > 0.0 && location > playbackDuration() - d) location = std::max(0.0, playbackDuration() - d);
    auto action = HDPScrubAction::scrubActionWithTimeStamp(static_cast<std::int64_t>(std::time(nullptr)), location, index);
    std::lock_guard guard(scrubMutex_);
    pendingScrubActions_.push_back(std::move(action));
}

// Seconds per frame, 0.04 at 25 frames a second, or 0 when the rate is not known; callers have to
// allow for the 0.
double HDPFramePlayer::frameDuration() const {
    const double rate = avm::AVMFramesPerSecondsNumericRate(videoFramesPerSeconds_.get());
    return rate > 0.0 ? 1.0 / rate : 0.0;
}

// --- The display refresh ---

void HDPFramePlayer::requestVideoFrameCorrespondingToClockTimeStamp(const avm::AVMDisplayTimeStamp* timeStamp) {
    const auto render = videoFrameRenderDelegate();
    if (!render || videoFrameRate() == 0 || !timeStamp || timeStamp->hostClockFrequency == 0) return;
    // Asked again on each refresh until it is true, then remembered, so the first-frame step is
    // not repeated.
    if (!playerConfiguredForInitialPlayback_.load()) {
        playerConfiguredForInitialPlayback_.store(allVideoPlaybackMechanismsAreConfigured());
        if (!playerConfiguredForInitialPlayback_.load()) return;
    }
    const auto channel = videoChannel();
    const auto pipeline = videoTrackPipeline();
    if (!channel || !pipeline || channel->totalEnqueuedMediaFrames() < pipeline->mediaFramesNeededForSmoothPlayback()) return;
    // Claims the one search slot. Each way out from here on has to clear the flag, or no later
    // refresh would get past this line.
    if (videoFrameSearchInProgress_.exchange(true)) return;

    const double now = static_cast<double>(timeStamp->hostTime) / static_cast<double>(timeStamp->hostClockFrequency);
    std::shared_ptr<HDPScrubAction> request;
    {
        std::lock_guard guard(scrubMutex_);
        // A scrub waiting or under way forces the pause, also when playback was switched on after
        // it was queued. Playback does not resume by itself once the scrub is done.
        if (latestScrubAction_ || !pendingScrubActions_.empty()) setPauseRendering(true);
    }
    std::weak_ptr<HDPFramePlayer> weak = weak_from_this();
    if (pauseRendering()) {
        // The clock is noted only on the first paused refresh, not on the ones that follow.
        if (!pausedLastRender_.exchange(true)) clockTimeAtLastPause_.store(now);
        {
            std::lock_guard guard(scrubMutex_);
            // A request stays the current one until scrubSearchEnded reports a frame for it, so
            // requests are served one by one in the order they came.
            if (!latestScrubAction_ && !pendingScrubActions_.empty()) {
                latestScrubAction_ = pendingScrubActions_.front();
                pendingScrubActions_.pop_front();
            }
            request = latestScrubAction_;
        }
        if (!request) {
            videoFrameSearchInProgress_.store(false);
            return;
        }
        locateFrameCorrespondingToScrubRequest(request, [weak, request](FrameRef frame) {
            if (const auto self = weak.lock()) self->scrubSearchEnded(request, frame);
        });
        return;
    }
    // On the first refresh after a pause the clock and the location are taken as the new origin,
    // so time spent paused does not count.
    if (pausedLastRender_.exchange(false)) {
        clockTimeAtUnpause_.store(now);
        renderOffset_.store(playbackLocation());
    }
    // If playback resumed at clock 100.0 from location 12.0, a refresh at 100.5 gives 12.5. Since
    // the time comes from the clock and not from a count of frames, refreshes that returned early
    // make the next search skip frames instead of slowing playback down.
    const double t = now - clockTimeAtUnpause_.load() + renderOffset_.load();
    if (t >= playbackDuration()) {
        videoFrameSearchInProgress_.store(false);
        forcePause();
        return;
    }
    const auto last = lastRenderedFrame();
    // The frame on screen still covers the time. At 25 frames a second and 60 refreshes, this is
    // the usual outcome.
    if (last && last->naturalOutTime() > t) {
        videoFrameSearchInProgress_.store(false);
        return;
    }
    // Starting at the last rendered frame keeps the walk short and lets the frames before it be
    // released.
    locatePlaybackFrameAtTimeStamp(t, last, true, [weak](FrameRef frame) {
        const auto self = weak.lock();
        if (!self) return;
        // Without a result the last rendered frame stays and is shown again.
        if (frame) self->updateLastRenderedFrame(frame);
        self->videoFrameSearchInProgress_.store(false);
        self->showLastRenderedFrame();
    });
}

// Without a frame the request stays current, so the next refresh tries it again; this is how a
// location that had to be read in first is reached in the end.
void HDPFramePlayer::scrubSearchEnded(const std::shared_ptr<HDPScrubAction>& request, const FrameRef& frame) {
    if (frame) {
        updateLastRenderedFrame(frame);
        request->setPurposeFulfilled(true);
        bool morePending = false;
        {
            std::lock_guard guard(scrubMutex_);
            if (latestScrubAction_ == request) latestScrubAction_ = nullptr;
            morePending = !pendingScrubActions_.empty();
        }
        // Sound follows only the last request, so a drag does not move it for every step.
        // A seek of the player (not only a move within the sound it holds): the place
        // scrubbed to is mostly not buffered yet.
        if (!morePending)
            for (const auto& player : audioPlayers())
                if (player->dataSource()) player->updatePlaybackLocationToTimeStamp(frame->naturalInTime(), nullptr);
    }
    videoFrameSearchInProgress_.store(false);
    showLastRenderedFrame();
}

void HDPFramePlayer::showLastRenderedFrame() {
    const auto render = videoFrameRenderDelegate();
    const auto frame = asVideoFrame(lastRenderedFrame());
    if (render && frame) render->requestedVideoFrame(frame, false);
}

// Also starts the lookup of the first frame, and returns false on that pass even if the frame
// arrives at once; a later refresh then gets true.
bool HDPFramePlayer::allVideoPlaybackMechanismsAreConfigured() {
    const auto pipeline = videoTrackPipeline();
    const auto channel = videoChannel();
    if (!pipeline || !channel) return false;
    if (channel->totalEnqueuedMediaFrames() < pipeline->mediaFramesNeededForSmoothPlayback()) return false;
    if (firstTangibleFrameDisplayed_.load()) return true;
    attemptToLocateIndexOfFirstTangibleFrame();
    return false;
}

void HDPFramePlayer::attemptToLocateIndexOfFirstTangibleFrame() {
    const auto pipeline = videoTrackPipeline();
    const auto channel = videoChannel();
    // The exchange keeps refreshes that come in during a lookup from starting another. An empty
    // answer clears the flag, so the next refresh asks again.
    if (!pipeline || !channel || findingFirstTangibleFrame_.exchange(true)) return;
    std::weak_ptr<HDPFramePlayer> weak = weak_from_this();
    channel->mediaFrameAtIndex(0, [weak](const FrameRef& frame) {
        const auto self = weak.lock();
        if (!self) return;
        self->findingFirstTangibleFrame_.store(false);
        if (!frame) return;
        // Shown from the frame queue, in line with the searches. The flag below is set without
        // waiting for it, so it can be true shortly before the picture is out.
        self->frameRetrievalQueue_->async([weak, frame] {
            if (const auto player = weak.lock()) {
                player->updateLastRenderedFrame(frame);
                player->showLastRenderedFrame();
            }
        });
        self->firstTangibleFrameDisplayed_.store(true);
    });
}

void HDPFramePlayer::updateLastRenderedFrame(const FrameRef& frame) {
    if (!frame) return;
    lastRenderedFrame_.set(frame);
    setPlaybackLocation(frame->naturalInTime());
    const double rate = avm::AVMFramesPerSecondsNumericRate(videoFramesPerSeconds_.get());
    // Rounds to the nearest frame, because a start time times the rate may land just below a whole
    // number: 1.001 s at 30000/1001 may come out as 29.9999999 and must give 30. Results that are
    // negative or not finite give 0.
    const double number = std::floor(frame->naturalInTime() * rate + 0.5);
    setCurrentlyRenderedVideoFrame(std::isfinite(number) && number > 0 ? static_cast<std::uint64_t>(number) : 0);
    asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
}

void HDPFramePlayer::asynchronuslyLocateFrameAtTimeStamp(double timeStamp, const FrameRef& beginSearchAtFrame,
                                                         FrameHandler completionHandler) {
    if (!completionHandler) return;
    // The queue is serial, so searches run one after another, and the handler runs on that queue
    // too.
    frameRetrievalQueue_->async([timeStamp, start = beginSearchAtFrame, handler = std::move(completionHandler)] {
        handler(frameCoveringTime(timeStamp, start));
    });
}

void HDPFramePlayer::locatePlaybackFrameAtTimeStamp(double timeStamp, const FrameRef& beginSeachAtFrame,
                                                    bool dequeueStaleFrames, FrameHandler completionHandler) {
    // Without a start the search begins at the first frame in the channel. If the channel is
    // empty, the handler gets null on the calling thread, not on the frame queue.
    FrameRef start = beginSeachAtFrame;
    if (!start) {
        const auto channel = videoChannel();
        start = channel ? channel->mediaFrameAtIndex(0) : nullptr;
    }
    if (!start) {
        if (completionHandler) completionHandler(nullptr);
        return;
    }
    std::weak_ptr<HDPFramePlayer> weak = weak_from_this();
    asynchronuslyLocateFrameAtTimeStamp(
        timeStamp, start,
        [weak, passedIn = beginSeachAtFrame, dequeueStaleFrames, handler = std::move(completionHandler)](FrameRef found) {
            const auto self = weak.lock();
            // Frames are released only when the caller passed a start frame. Scrub searches pass
            // none, so they release nothing here in spite of the flag.
            if (found && dequeueStaleFrames && passedIn && self) {
                // The frame on screen and those after it stay until a later one is shown.
                if (const auto pipeline = self->videoTrackPipeline()) {
                    for (auto stale = passedIn->previousFrame(); stale;) {
                        // The link is read before the frame is handed over for removal, since the
                        // walk could not rely on it afterwards.
                        auto before = stale->previousFrame();
                        pipeline->asynchronuslyDequeueFrame(stale, 0, true);
                        stale = std::move(before);
                    }
                }
            }
            if (handler) handler(found);
        });
}

// Moves the read head first, then searches what is buffered, and only if nothing fits empties the
// channel and reads ahead from the new place. In that last case the handler gets null, which
// leaves the request to be tried again.
void HDPFramePlayer::locateFrameCorrespondingToScrubRequest(const std::shared_ptr<HDPScrubAction>& request,
                                                            FrameHandler completionHandler) {
    if (!request || !completionHandler) return;
    const auto channel = videoChannel();
    if (request->exchangeBufferWasDumped()) {
        completionHandler(channel ? channel->mediaFrameAtIndex(0) : nullptr);
        return;
    }
    const double location = request->scrubLocation();
    // From here on a read-ahead still running for an earlier scrub is of no use.
    const std::uint64_t generation = readHeadGeneration_.fetch_add(1) + 1;
    std::weak_ptr<HDPFramePlayer> weak = weak_from_this();
    auto locate = [weak, location, generation, handler = std::move(completionHandler)](bool) {
        const auto self = weak.lock();
        if (!self) return;
        self->locatePlaybackFrameAtTimeStamp(location, nullptr, true, [weak, generation, handler](FrameRef found) {
            const auto player = weak.lock();
            const auto pipeline = player ? player->videoTrackPipeline() : nullptr;
            if (found || !pipeline) {
                handler(found);
                return;
            }
            // Nothing buffered covers the location: start again from the new read head,
            // and read ahead as far as the channel holds, frame by frame while no newer
            // scrub has moved the read head (the channel holds seconds of frames).
            pipeline->asynchronuslyDequeueAllFramesFromChannelAtIndex(0, true, [weak, generation, pipeline, handler](std::size_t) {
                readAheadFrameByFrame(pipeline->trackReader(), pipeline->channelMediaFrameLimit(), [weak, generation] {
                    const auto model = weak.lock();
                    return model && model->readHeadGeneration_.load() == generation;
                });
                handler(nullptr);
            });
        });
    };
    const auto pipeline = videoTrackPipeline();
    const auto reader = pipeline ? pipeline->trackReader() : nullptr;
    if (!reader) {
        locate(true);
        return;
    }
    // The reader moves by frame: the frame that starts at or before the location.
    const double index = std::floor(location / std::max(frameDuration(), 1e-9) + 1e-6);
    // The small addition in the index makes up for rounding: 0.12 s at 0.04 s a frame may divide
    // to 2.9999999 and should give frame 3. The lower bound on the frame duration avoids a
    // division by 0 when the rate is unknown, and the cap at 9.0e18 keeps the conversion to an
    // integer in range.
    reader->repositionReadHeadToFrameAtIndex(std::isfinite(index) && index > 0 ? static_cast<std::uint64_t>(std::min(index, 9.0e18)) : 0,
                                             locate);
}

void HDPFramePlayer::asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler) {
    // The handler runs before this returns, on the calling thread, and gets null while no video
    // frame has been rendered.
    if (!completionHandler) return;
    const auto frame = asVideoFrame(lastRenderedFrame());
    completionHandler(frame ? frame->coreVideoCapableImage() : nullptr);
}

// --- State ---

std::shared_ptr<HDPScrubAction> HDPFramePlayer::latestScrubAction() const {
    std::lock_guard guard(scrubMutex_);
    return latestScrubAction_;
}

std::vector<std::shared_ptr<HDPScrubAction>> HDPFramePlayer::pendingScrubActions() const {
    // A copy taken under the lock. The request being served has already left this queue and is
    // found through latestScrubAction.
    std::lock_guard guard(scrubMutex_);
    return {pendingScrubActions_.begin(), pendingScrubActions_.end()};
}

std::vector<std::shared_ptr<AVPAudioChannelPlayer>> HDPFramePlayer::audioPlayers() const {
    // Returns a copy, so callers can go through the players and call into them without holding
    // audioMutex_.
    std::lock_guard guard(audioMutex_);
    return audioPlayers_;
}

}  // namespace mediorb

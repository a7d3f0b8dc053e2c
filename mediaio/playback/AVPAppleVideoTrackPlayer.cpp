#include "playback/AVPAppleVideoTrackPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/window/HDPApplePlayerDelegate.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {
// Autoresizing to the superlayer's width and height.
constexpr std::uint32_t kLayerWidthAndHeightSizable = 18;
}  // namespace

AVPAppleVideoTrackPlayer::AVPAppleVideoTrackPlayer()
    : imageQueue_(std::make_unique<outside::foundation::SerialQueue>("apple video track player image queue")) {}

AVPAppleVideoTrackPlayer::~AVPAppleVideoTrackPlayer() {
    if (const auto player = platformPlayer()) player->removeObserver(timeObserverToken_);
    if (playerPair_)
        if (const auto layer = std::dynamic_pointer_cast<AVPAssetPlayerLayer>(playerPair_->playerLayer()))
            layer->removeReadyForDisplayObserver(readyToken_);
    if (imageQueue_ && imageQueue_->isCurrent()) (void)imageQueue_.release();
}

const std::vector<avm::FourCharCode>& AVPAppleVideoTrackPlayer::cvPlaybackCapableFormats() {
    static const std::vector<avm::FourCharCode> formats = [] {
        std::vector<avm::FourCharCode> codes;
        for (const char* name : {"2vuy", "rle ", "cvid", "jpeg", "dmb1", "SVQ1", "SVQ3", "h263", "avc1", "mp4v",
                                 "mp2v", "mp1v", "dvc ", "dvcp", "dvpp", "dv5n", "dv5p", "dvhp", "dvhq", "dvh6",
                                 "dvh5", "dvh3", "dvh2", "ap4h", "apch", "apcn", "apcs", "apco"})
            codes.push_back(avm::makeFourCharCode(name[0], name[1], name[2], name[3]));
        return codes;
    }();
    return formats;
}

std::shared_ptr<AVPAppleVideoTrackPlayer> AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(const std::filesystem::path& url) {
    avf::AVAssetRef asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) return nullptr;
    auto item = AVPAssetPlayerItem::playerItemWithAsset(asset);
    if (!item) return nullptr;

    auto player = std::make_shared<AVPAppleVideoTrackPlayer>();
    player->playerAsset_ = asset;
    player->playerPair_ = std::make_shared<AVPApplePlayerPair>();
    auto platform = std::make_shared<AVPAssetPlayer>();
    platform->replaceCurrentItemWithPlayerItem(item);
    player->playerPair_->setPlayer(platform);

    const auto videoTracks = asset->tracksWithMediaType(avf::AVMediaTypeVideo);
    if (videoTracks.empty()) return nullptr;
    const auto& track = videoTracks.front();
    player->playerTrack_ = track;
    player->cachedFrameRate_ = track->nominalFrameRate();
    player->framesPerSeconds_ = AVPFramesPerSecondsForNominalFrameRate(player->cachedFrameRate_);
    if (avm::AVMFramesPerSecondsIsValid(player->framesPerSeconds_))
        player->videoFrameRate_.store(avm::AVMFrameRate::closestWellDefinedFrameRateForFrames(
            player->framesPerSeconds_.frames, player->framesPerSeconds_.nominalSeconds,
            std::numeric_limits<std::int64_t>::max()));
    player->videoDimensions_ = track->naturalSize();
    player->playbackVideoFrameRate_.store(player->videoFrameRate_.load());

    const avm::AVMTime duration = asset->duration();
    if (duration.isNumeric() && duration.timescale > 0) player->durationTimescale_ = duration.timescale;
    player->timeObserverToken_ =
        platform->addPeriodicTimeObserverForInterval(avm::AVMTimeMake(1, 10), player->currentTimeObservationBlock());
    const double seconds = avm::AVMTimeGetSeconds(duration);
    player->setPlaybackDuration(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    player->setPlaybackLocation(0.0);
    player->silenceAllAudioTracks();
    return player;
}

std::shared_ptr<AVPAssetPlayer> AVPAppleVideoTrackPlayer::platformPlayer() const {
    return playerPair_ ? std::dynamic_pointer_cast<AVPAssetPlayer>(playerPair_->player()) : nullptr;
}

bool AVPAppleVideoTrackPlayer::hasCVPlaybackCapableVideoFormat() const {
    const auto track = playerTrack();
    if (!track) return false;
    const auto& formats = cvPlaybackCapableFormats();
    for (const auto& description : track->formatDescriptions()) {
        if (!description || description->mediaType != avf::kCMMediaType_Video) continue;
        for (const auto code : formats)
            if (description->mediaSubType == code) return true;
    }
    return false;
}

std::function<void(avm::AVMTime)> AVPAppleVideoTrackPlayer::currentTimeObservationBlock() {
    std::weak_ptr<AVPAppleVideoTrackPlayer> weak = weak_from_this();
    return [weak](avm::AVMTime time) {
        const auto self = weak.lock();
        if (!self) return;
        const double seconds = avm::AVMTimeGetSeconds(time);
        if (std::isfinite(seconds)) self->setPlaybackLocation(seconds);
        if (self->playbackDuration() <= self->playbackLocation()) {
            if (!self->activelySeeking_.load())
                outside::foundation::NotificationCenter::defaultCenter().post(kAVPPlaybackReachedTheEndMessage,
                                                                              static_cast<const void*>(self.get()));
            self->forcePause();
        }
        self->reportShownFrameToTimecodeDelegate();
    };
}

void AVPAppleVideoTrackPlayer::reportShownFrameToTimecodeDelegate() {
    const auto delegate = timecodeDelegate();
    if (!delegate) return;
    // The display names the frame whose picture the platform player leaves on screen:
    // frames are counted as the movie times them, at its true rate (30000/1001, not 30), so
    // that the count agrees with the picture at every point of a long movie. The movie's
    // end is the end of its last frame, and that frame is what shows there.
    const auto shown = frameIndexOnScreen();
    if (!shown) return;
    delegate->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(*shown, videoFrameRate_.load());
}

double AVPAppleVideoTrackPlayer::frameDuration() const {
    const double rate = avm::AVMFramesPerSecondsNumericRate(framesPerSeconds_);
    return std::isfinite(rate) && rate > 0 ? 1.0 / rate : 0.0;
}

std::optional<std::uint64_t> AVPAppleVideoTrackPlayer::frameIndexAtSeconds(double seconds) const {
    const auto player = platformPlayer();
    return player ? player->frameIndexShownAtSeconds(seconds) : std::nullopt;
}

std::optional<std::uint64_t> AVPAppleVideoTrackPlayer::frameIndexOnScreen() const {
    // The platform player's own answer, not one worked out again from the location: the
    // picture chosen at the last tick (or landed on by a seek) may still be decoding when
    // the time is read, and only the player knows which one it chose.
    const auto player = platformPlayer();
    if (const auto shown = player ? player->frameIndexLeftOnScreen() : std::nullopt) return shown;
    return frameIndexAtSeconds(playbackLocation());
}

void AVPAppleVideoTrackPlayer::seekToFrameAtIndex(std::uint64_t index) {
    const auto player = platformPlayer();
    const auto item = player ? player->currentItem() : nullptr;
    if (!item) return;
    const double start = avm::AVMTimeGetSeconds(item->presentationTimeOfFrameAtIndex(index));
    if (!std::isfinite(start)) return;
    updatePlaybackLocationToTimeStamp(start + 0.25 * frameDuration(), [](bool) {});
}

void AVPAppleVideoTrackPlayer::silenceAllAudioTracks() {
    const auto player = platformPlayer();
    const auto item = player ? player->currentItem() : nullptr;
    if (!playerAsset_ || !item) return;
    const auto audioTracks = playerAsset_->tracksWithMediaType(avf::AVMediaTypeAudio);
    if (audioTracks.empty()) return;
    std::vector<AVPAssetPlayerItem::AudioMixInputParameters> mix;
    for (const auto& track : audioTracks) mix.push_back({track->trackID(), 0.0f});
    item->setAudioMix(std::move(mix));
}

void AVPAppleVideoTrackPlayer::tiePlaybackToView(void* view) {
    const auto player = platformPlayer();
    if (!player) return;
    auto layer = AVPAssetPlayerLayer::playerLayerWithPlayer(player);
    layer->frameSize = videoDimensions_;
    layer->autoresizingMask = kLayerWidthAndHeightSizable;
    layer->hidden.store(true);
    layer->videoGravity = AVLayerVideoGravityResizeAspectFill;
    layer->hostView = view;
    playerPair_->setPlayerLayer(layer);
    if (view) static_cast<HDPPlayerView*>(view)->addPlayerLayer(layer);
    updatePlayerLocation(0);
    std::weak_ptr<AVPAppleVideoTrackPlayer> weak = weak_from_this();
    readyToken_ = layer->addReadyForDisplayObserver(
        [weak](bool ready) {
            if (const auto self = weak.lock()) self->playerLayerReadyForDisplayChanged(ready);
        },
        true);
}

void AVPAppleVideoTrackPlayer::playerLayerReadyForDisplayChanged(bool ready) {
    if (!ready) return;
    const auto layer = playerPair_ ? std::dynamic_pointer_cast<AVPAssetPlayerLayer>(playerPair_->playerLayer()) : nullptr;
    if (layer) {
        layer->hidden.store(false);
        layer->needsDisplay.store(true);
    }
    // Once: the layer turns ready a single time.
    if (playerLayerReady_.exchange(true)) return;
    if (const auto observer = playerLayerReadyObserver_.get()) observer(true);
    if (const auto delegate = timecodeDelegate())
        delegate->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(0, videoFrameRate_.load());
}

void AVPAppleVideoTrackPlayer::playMediaAtNormalForwardRate() {
    setPauseRendering(false);
    if (const auto player = platformPlayer()) player->play();
}

void AVPAppleVideoTrackPlayer::forcePause() {
    setPauseRendering(true);
    const auto player = platformPlayer();
    if (!player) return;
    player->pause();
    // The time observer reports in tenths of a second, so its last report may lie a few
    // frames before the place where playing stopped: the location and the time display
    // take that place, where the picture on screen is.
    const double seconds = player->currentSeconds();
    if (!std::isfinite(seconds)) return;
    const double duration = playbackDuration();
    setPlaybackLocation(duration > 0.0 ? std::clamp(seconds, 0.0, duration) : std::max(seconds, 0.0));
    reportShownFrameToTimecodeDelegate();
}

void AVPAppleVideoTrackPlayer::updatePlaybackLocationToTimeStamp(double timeStamp,
                                                                 const std::function<void(bool)>& completionHandler) {
    // A time that is not a number has no place to land: the location stays, and the
    // handler hears that the seek did not happen.
    if (!std::isfinite(timeStamp)) {
        if (completionHandler) completionHandler(false);
        return;
    }
    const auto player = platformPlayer();
    if (!player) {
        AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, completionHandler);
        return;
    }
    // A seek to the end or past it lands at the end, showing the last frame; one before
    // the start lands at the start. The location is where the platform player landed, not
    // the place asked for (7 s into a 2 s movie is no place the movie has).
    if (const double duration = playbackDuration(); duration > 0.0) timeStamp = std::clamp(timeStamp, 0.0, duration);
    else timeStamp = std::max(timeStamp, 0.0);
    const avm::AVMTime time = avm::AVMTimeMakeWithSeconds(timeStamp, durationTimescale_);
    // The platform player lands at the time on the movie's clock: the location is that
    // time, so that the frame the display names is the frame the picture shows.
    if (const double onClock = avm::AVMTimeGetSeconds(time); std::isfinite(onClock)) timeStamp = onClock;
    activelySeeking_.store(true);
    std::weak_ptr<AVPAppleVideoTrackPlayer> weak = weak_from_this();
    // A seek a newer one replaced is completed anyway (the platform player lands twice).
    player->seekExactlyToTime(time, [weak, timeStamp, completionHandler] {
        const auto self = weak.lock();
        if (!self) {
            if (completionHandler) completionHandler(false);
            return;
        }
        self->activelySeeking_.store(false);
        self->AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, completionHandler);
    });
}

void AVPAppleVideoTrackPlayer::updatePlayerLocation(std::int64_t count) {
    const auto player = platformPlayer();
    if (!player) return;
    player->seekToTime(avm::AVMTimeMake(count, durationTimescale_), avm::kAVMTimeZero, avm::kAVMTimeZero, nullptr);
}

void AVPAppleVideoTrackPlayer::stepToNextVideoFrame() {
    forcePause();
    // From the frame on screen to the one after it, wherever in its time the location lies.
    const auto shown = frameIndexOnScreen();
    if (!shown) return;
    const auto last = frameIndexAtSeconds(playbackDuration());
    if (last && *shown < *last) seekToFrameAtIndex(*shown + 1);
}

void AVPAppleVideoTrackPlayer::stepToPriorVideoFrame() {
    forcePause();
    // At the end (where the Last Frame command and playing into the end leave it) the last
    // frame is on screen: one frame back from there is the one before it.
    const auto shown = frameIndexOnScreen();
    if (shown && *shown > 0) seekToFrameAtIndex(*shown - 1);
}

void AVPAppleVideoTrackPlayer::asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
    const std::function<void(avm::AVMImageRef)>& completionHandler) {
    if (!completionHandler) return;
    const auto player = platformPlayer();
    const avm::AVMTime now = player ? player->currentTime() : avm::kAVMTimeZero;
    imageQueue_->async([asset = playerAsset_, now, completionHandler] {
        const auto generator = avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
        avm::AVMImageRef image;
        if (generator)
            if (auto picture = generator->copyCGImageAtTime(now); picture && *picture)
                image = avm::AVMImage::imageWithPixelBuffer(*picture);
        completionHandler(image);
    });
}

}  // namespace mediorb

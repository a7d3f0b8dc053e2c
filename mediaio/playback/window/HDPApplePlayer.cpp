#include "playback/window/HDPApplePlayer.hpp"

#include <cmath>
#include <limits>

#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;

namespace {

// Autoresizing to the superlayer's width and height.
constexpr std::uint32_t kLayerWidthAndHeightSizable = 18;
constexpr double kMediaDataAdvanceInterval = 0.0167;

std::atomic<std::uint64_t> snapshotImages{0};

// The load status of a key. The platform layer plays no protected content (such a track
// does not decode, so the asset is not playable), so that key has nothing left to load.
avf::AVKeyValueStatus statusOfKey(const avf::AVAsset& asset, const std::string& key) {
    if (key == "hasProtectedContent") return avf::AVKeyValueStatus::Loaded;
    return asset.statusOfValueForKey(key);
}

// An audio track's mute switch: every set of its silence flag is reported.
class ObservedAudioPlayer : public AVPAudioPlayer {
public:
    explicit ObservedAudioPlayer(std::function<void(const AVPAudioPlayer*)> observer) : observer_(std::move(observer)) {}
    void setSilencePlayback(bool silence) override {
        AVPAudioPlayer::setSilencePlayback(silence);
        if (observer_) observer_(this);
    }

private:
    std::function<void(const AVPAudioPlayer*)> observer_;
};

}  // namespace

const std::vector<std::string>& HDPApplePlayer::assetKeys() {
    static const std::vector<std::string> keys{"playable", "hasProtectedContent", "tracks", "duration", "commonMetadata"};
    return keys;
}

avm::AVMFramesPerSeconds HDPApplePlayer::framesPerSecondsForNominalFrameRate(double fps) {
    if (!std::isfinite(fps) || fps <= 0.0 || fps > 1.0e6) return {};
    const auto frames = static_cast<std::uint64_t>(std::round(fps) * 1000.0);
    const auto exact = static_cast<std::uint64_t>(fps * 1000.0);
    return avm::AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, frames == exact ? 1000 : 1001);
}

HDPApplePlayer::HDPApplePlayer() = default;

HDPApplePlayer::~HDPApplePlayer() {
    if (const auto platform = player()) platform->removeObserver(timeObserverToken_.load());
    if (const auto layer = playerLayer()) layer->removeReadyForDisplayObserver(readyToken_.load());
}

std::shared_ptr<AVPAssetPlayer> HDPApplePlayer::player() const {
    const auto pair = videoAVPair();
    return pair ? std::dynamic_pointer_cast<AVPAssetPlayer>(pair->player()) : nullptr;
}

std::shared_ptr<AVPAssetPlayerLayer> HDPApplePlayer::playerLayer() const {
    const auto pair = videoAVPair();
    return pair ? std::dynamic_pointer_cast<AVPAssetPlayerLayer>(pair->playerLayer()) : nullptr;
}

void HDPApplePlayer::report(const MetadataDictionary& dictionary) const {
    if (const auto completion = loadCompletion_.get()) completion(dictionary);
}

// --- Loading ---

void HDPApplePlayer::loadVideoFileAtURLForAVPlayback(const URL& videoURL, const URLs&, const MetadataDictionary& metadata,
                                                     const std::shared_ptr<HDPApplePlayerDelegate>& playerDelegate,
                                                     LoadReport loadCompletionBlock) {
    playerURL_.set(videoURL);
    setMediaFileURL(videoURL);
    utilityMetadata_.set(metadata);
    loadPlayerWithDelegate(playerDelegate, std::move(loadCompletionBlock));
}

void HDPApplePlayer::loadPlayerWithDelegate(const std::shared_ptr<HDPApplePlayerDelegate>& delegate, LoadReport playerLoadedBlock) {
    delegate_.set(delegate);
    const auto pair = std::make_shared<HDPApplePlayerPair>();
    videoAVPair_.set(pair);
    loadCompletion_.set(std::move(playerLoadedBlock));
    const avf::AVAssetRef asset = avf::AVURLAsset::URLAssetWithURL(playerURL());
    underlyingAsset_.set(asset);
    if (!asset) {
        // A file the platform does not open fails at its first key, as loading it would.
        report(MetadataDictionary{{assetKeys().front(), MetadataValue::unsignedInteger(3)}});
        return;
    }
    std::weak_ptr<HDPApplePlayer> weak = weak_from_this();
    asset->loadValuesAsynchronouslyForKeys(assetKeys(), [weak, asset, pair] {
        outside::foundation::MainQueue::shared().async([weak, asset, pair] {
            if (const auto self = weak.lock()) {
                self->setUpPlaybackOfAsset(asset, assetKeys(), pair);
                self->setPlayerLocation(0);
            }
        });
    });
}

void HDPApplePlayer::setUpPlaybackOfAsset(const avf::AVAssetRef& asset, const std::vector<std::string>& keys,
                                          const std::shared_ptr<HDPApplePlayerPair>& pair) {
    if (!asset || !pair) return;
    for (const auto& key : keys) {
        if (statusOfKey(*asset, key) == avf::AVKeyValueStatus::Failed) {
            report(MetadataDictionary{{key, MetadataValue::unsignedInteger(3)}});
            return;
        }
    }
    if (!asset->isPlayable()) {
        report(MetadataDictionary{{"isPlayable", MetadataValue::boolean(false)}});
        return;
    }
    const auto platform = std::dynamic_pointer_cast<AVPAssetPlayer>(pair->player());
    if (!platform) return;
    cachedDuration_.set(asset->duration());
    setPlaybackDuration(static_cast<double>(asset->duration().value));

    const auto delegate = this->delegate();
    const auto videoTracks = asset->tracksWithMediaType(avf::AVMediaTypeVideo);
    if (!videoTracks.empty()) {
        deriveVideoSettings(videoTracks.front());
        auto layer = AVPAssetPlayerLayer::playerLayerWithPlayer(platform);
        const auto view = delegate ? delegate->playerView() : nullptr;
        layer->frameSize = view ? view->layerBounds() : avm::AVMSize{};
        layer->autoresizingMask = kLayerWidthAndHeightSizable;
        layer->hidden.store(true);
        layer->videoGravity = AVLayerVideoGravityResizeAspectFill;
        if (view) view->addPlayerLayer(layer);
        pair->setPlayerLayer(layer);
        std::weak_ptr<HDPApplePlayer> weak = weak_from_this();
        readyToken_.store(layer->addReadyForDisplayObserver(
            [weak](bool ready) {
                if (const auto self = weak.lock()) self->readyForDisplayChanged(ready);
            },
            true));
    }

    auto item = videoTracks.empty() ? AVPAssetPlayerItem::audioPlayerItemWithAsset(asset)
                                    : AVPAssetPlayerItem::playerItemWithAsset(asset);
    if (!item) {
        report(MetadataDictionary{{"Status", MetadataValue::unsignedInteger(2)}});
        return;
    }
    platform->replaceCurrentItemWithPlayerItem(item);
    {
        // A late failure of the item: "Status" failed, with the reason the item was given.
        std::weak_ptr<HDPApplePlayer> weakSelf = weak_from_this();
        platform->addItemFailureObserver([weakSelf](const std::string& reason) {
            outside::foundation::MainQueue::shared().async([weakSelf, reason] {
                if (const auto self = weakSelf.lock())
                    self->report(MetadataDictionary{{"Status", MetadataValue::unsignedInteger(2)},
                                                    {kItemFailureReasonKey, MetadataValue::text(reason)}});
            });
        });
    }
    if (const auto output = delegate ? delegate->playerItemVideoOutput() : nullptr) {
        output->attachToItem(item);
        output->requestNotificationOfMediaDataChangeWithAdvanceInterval(kMediaDataAdvanceInterval);
    }

    const auto audioTracks = asset->tracksWithMediaType(avf::AVMediaTypeAudio);
    IndexSet all;
    std::weak_ptr<HDPApplePlayer> weak = weak_from_this();
    for (std::uint64_t i = 0; i < audioTracks.size(); ++i) {
        std::shared_ptr<AVPAudioPlayer> audio = std::make_shared<ObservedAudioPlayer>([weak](const AVPAudioPlayer* changed) {
            if (const auto self = weak.lock()) self->audioPlayerSilenceChanged(changed);
        });
        {
            std::lock_guard guard(mutex_);
            audioPlayers_.push_back(audio);
        }
        all.insert(i);
        if (const auto coordination = mediaCoordinationDelegate()) coordination->audioChannelPlayers({audio}, i + 1);
    }
    configureAudioMixWithAudibleTrackIndicies(all, platform->volume());

    const auto block = currentTimeObservationBlock();
    timeObserverToken_.store(platform->addPeriodicTimeObserverForInterval(avm::AVMTimeMake(1, 10), [block](Time time) {
        outside::foundation::MainQueue::shared().async([block, time] { block(time); });
    }));
}

void HDPApplePlayer::deriveVideoSettings(const avf::AVAssetTrackRef& track) {
    const double fps = track->nominalFrameRate();
    cachedFramesPerSecond_.store(fps);
    const MetadataDictionary metadata = utilityMetadata();
    const auto value = [&metadata](const char* key) -> const MetadataValue* {
        const auto found = metadata.find(key);
        return found == metadata.end() ? nullptr : &found->second;
    };
    std::optional<std::uint64_t> encoded;
    if (const auto* v = value(cc::kHDFMediaMetadataEncodedStartTimecode)) encoded = v->unsignedValue();
    const std::string* textual = nullptr;
    if (const auto* v = value(cc::kHDFMediaMetadataTextualStartTimecode)) textual = v->textValue();
    bool dropFrame = false;
    if (const auto* v = value(cc::kHDFMediaMetadataDropFrame)) dropFrame = v->boolValue().value_or(false);

    const auto record = framesPerSecondsForNominalFrameRate(fps);
    cachedAVMFps_.set(record);
    avm::AVMVideoFrameRate rate =
        avm::AVMFramesPerSecondsIsValid(record)
            ? avm::AVMFrameRate::closestWellDefinedFrameRateForFrames(record.frames, record.nominalSeconds,
                                                                      std::numeric_limits<std::int64_t>::max())
            : 0;
    if (dropFrame && rate != 0) {
        rate = avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateNTSCIndicator, rate);
        rate = avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate);
    }
    setVideoFrameRate(rate);
    const bool halfStep = avm::AVMFrameRate::isPlaybackHalfStepByDefault(rate);
    setHalfStepTimecodePlayback(halfStep);
    if (halfStep) setHalfStepVideoFrameRate(avm::AVMFrameRate::halfStepVideoFrameRateForFrame(rate));
    cachedVideoSize_.set(track->naturalSize());
    setVideoDimensions(track->naturalSize());

    std::optional<avm::AVMBCDTimecode> start;
    if (encoded && *encoded != avm::kInvalidBCDTimecode) start = *encoded;
    else if (textual) start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*textual);
    std::uint64_t offset = 0;
    if (start)
        offset = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(*start, halfStep ? halfStepVideoFrameRate() : rate)
                     .value_or(0);
    setTimecodeFrameOffset(offset);
}

void HDPApplePlayer::readyForDisplayChanged(bool ready) {
    if (!ready) return;
    if (const auto layer = playerLayer()) {
        layer->videoGravity = AVLayerVideoGravityResizeAspectFill;
        layer->hidden.store(false);
    }
    std::weak_ptr<HDPApplePlayer> weak = weak_from_this();
    outside::foundation::MainQueue::shared().async([weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->report(MetadataDictionary{{"loaded", MetadataValue::boolean(true)}});
        if (const auto delegate = self->delegate()) delegate->playbackMechanismsSuccessfullyBuiltForPlayer(*self);
    });
}

void HDPApplePlayer::audioPlayerSilenceChanged(const AVPAudioPlayer* changed) {
    std::optional<std::uint64_t> index;
    {
        std::lock_guard guard(mutex_);
        for (std::size_t i = 0; i < audioPlayers_.size(); ++i)
            if (audioPlayers_[i].get() == changed) index = i;
    }
    if (index) toggleEnabledStatusOfAudioTrackAtIndex(*index);
}

// --- Transport ---

void HDPApplePlayer::togglePlayPause() {
    const auto platform = player();
    if (!platform) return;
    if (platform->rate() != 0.0f) pause();
    else playAtNormalRate();
}

void HDPApplePlayer::pause() {
    setPauseRendering(true);
    if (const auto platform = player()) platform->pause();
}

void HDPApplePlayer::playAtNormalRate() {
    setPauseRendering(false);
    if (const auto platform = player()) platform->play();
}

bool HDPApplePlayer::playbackInProgress() const {
    const auto platform = player();
    return platform && platform->rate() > 0.0f;
}

avm::AVMTimeScale HDPApplePlayer::durationTimescale() const { return cachedDuration_.get().timescale; }

void HDPApplePlayer::stepFromSeconds(double seconds, int direction) {
    const double fps = cachedFramesPerSecond();
    if (fps > 0.0) updateCurrentTimeToSeconds(seconds + direction / fps);
}

void HDPApplePlayer::advanceToNextFrame() {
    pause();
    const auto scale = durationTimescale();
    if (scale > 0) stepFromSeconds(playbackLocation() / scale, 1);
}

void HDPApplePlayer::retreatToPreviousFrame() {
    pause();
    const auto scale = durationTimescale();
    if (scale > 0) stepFromSeconds(playbackLocation() / scale, -1);
}

void HDPApplePlayer::stepForward() {
    pause();
    const auto scale = durationTimescale();
    if (scale > 0) stepFromSeconds(static_cast<double>(playerLocation()) / scale, 1);
}

void HDPApplePlayer::stepBackward() {
    pause();
    const auto scale = durationTimescale();
    if (scale > 0) stepFromSeconds(static_cast<double>(playerLocation()) / scale, -1);
}

void HDPApplePlayer::seekToInitialFrame() {
    pause();
    updateCurrentTimeToSeconds(0.0);
}

void HDPApplePlayer::seekToFinalFrame() {
    pause();
    updateCurrentTimeToSeconds(std::numeric_limits<double>::max());
}

void HDPApplePlayer::seekToBeginning() {
    pause();
    setPlayerLocation(0);
}

void HDPApplePlayer::seekToEnd() {
    pause();
    setPlayerLocation(cachedDuration_.get().value);
}

void HDPApplePlayer::beginScrubbing() {
    resumePlaybackAfterScrub_.store(playbackInProgress());
    pause();
}

void HDPApplePlayer::endScrubbing() {
    if (resumePlaybackAfterScrub_.load()) playAtNormalRate();
}

void HDPApplePlayer::fastForward() {
    const auto platform = player();
    if (!platform) return;
    const float rate = platform->rate();
    platform->setRate(rate < 2.0f ? 2.0f : rate + 2.0f);
}

void HDPApplePlayer::rewind() {
    const auto platform = player();
    if (!platform) return;
    const float rate = platform->rate();
    platform->setRate(rate > -2.0f ? -2.0f : rate - 2.0f);
}

double HDPApplePlayer::duration() const {
    const auto platform = player();
    const auto item = platform ? platform->currentItem() : nullptr;
    if (!item || !item->asset()) return 0.0;
    const double seconds = avm::AVMTimeGetSeconds(item->asset()->duration());
    return std::isfinite(seconds) ? seconds : 0.0;
}

HDPApplePlayer::Time HDPApplePlayer::scaledPlaybackTimeFromSeconds(double seconds) const {
    return avm::AVMTimeMakeWithSeconds(seconds, durationTimescale());
}

void HDPApplePlayer::updateCurrentTimeToSeconds(double seconds) {
    if (!(seconds >= 0.0)) {
        setPlayerLocation(0);
        return;
    }
    const Time end = cachedDuration_.get();
    const double limit = end.timescale > 0 ? static_cast<double>(end.value) / end.timescale : 0.0;
    std::int64_t value = end.value;
    if (seconds < limit) value = scaledPlaybackTimeFromSeconds(seconds).value;
    setPlayerLocation(std::min(value, end.value));
}

std::int64_t HDPApplePlayer::playerLocation() const {
    const auto platform = player();
    const auto scale = durationTimescale();
    if (!platform || scale <= 0) return 0;
    return avm::AVMTimeConvertScale(platform->currentTime(), scale).value;
}

void HDPApplePlayer::setPlayerLocation(std::int64_t value) {
    const auto platform = player();
    const auto scale = durationTimescale();
    if (!platform || scale <= 0) return;
    platform->seekToTime(avm::AVMTimeMake(value, scale), avm::kAVMTimeZero, avm::kAVMTimeZero, nullptr);
    const double frame = std::floor(cachedFramesPerSecond() * static_cast<double>(value) / scale);
    setCurrentlyRenderedVideoFrame(std::isfinite(frame) && frame > 0 ? static_cast<std::uint64_t>(frame) : 0);
    asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
}

float HDPApplePlayer::volumeLevel() const {
    const auto platform = player();
    return platform ? platform->volume() : 0.0f;
}

void HDPApplePlayer::setVolumeLevel(float level) {
    if (const auto platform = player()) platform->setVolume(level);
}

// --- Audio tracks ---

std::uint64_t HDPApplePlayer::numberOfAudioTracks() const {
    const auto asset = underlyingAsset();
    return asset ? asset->tracksWithMediaType(avf::AVMediaTypeAudio).size() : 0;
}

void HDPApplePlayer::toggleEnabledStatusOfAudioTrackAtIndex(std::uint64_t index) {
    if (!underlyingAsset()) return;
    IndexSet indexes = enabledAudioTrackIndexes();
    if (!indexes.erase(index)) indexes.insert(index);
    configureAudioMixWithAudibleTrackIndicies(indexes, volumeLevel());
}

void HDPApplePlayer::configureAudioMixWithAudibleTrackIndicies(const IndexSet& indexes, float volume) {
    const auto asset = underlyingAsset();
    const auto tracks = asset ? asset->tracksWithMediaType(avf::AVMediaTypeAudio) : std::vector<avf::AVAssetTrackRef>{};
    if (tracks.empty()) return;
    std::vector<AVPAssetPlayerItem::AudioMixInputParameters> mix;
    for (std::uint64_t i = 0; i < tracks.size(); ++i) mix.push_back({tracks[i]->trackID(), indexes.count(i) ? volume : 0.0f});
    const auto platform = player();
    if (const auto item = platform ? platform->currentItem() : nullptr) item->setAudioMix(std::move(mix));
    std::lock_guard guard(mutex_);
    enabledAudioTrackIndexes_ = indexes;
}

HDPApplePlayer::IndexSet HDPApplePlayer::enabledAudioTrackIndexes() const {
    std::lock_guard guard(mutex_);
    return enabledAudioTrackIndexes_;
}

std::vector<std::shared_ptr<AVPAudioPlayer>> HDPApplePlayer::audioPlayers() const {
    std::lock_guard guard(mutex_);
    return audioPlayers_;
}

// --- Pictures and time ---

void HDPApplePlayer::asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler) {
    if (!completionHandler) return;
    const auto platform = player();
    const Time now = platform ? platform->currentTime() : avm::kAVMTimeZero;
    outside::foundation::globalQueue().async([asset = underlyingAsset(), now, completionHandler] {
        avm::AVMImageRef image;
        if (const auto generator = asset ? avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset) : nullptr)
            if (auto picture = generator->copyCGImageAtTime(now); picture && *picture)
                image = avm::AVMImage::imageWithPixelBuffer(*picture);
        completionHandler(image);
    });
}

void HDPApplePlayer::takeSnapShotOfVideo() {
    const auto asset = underlyingAsset();
    const auto fps = cachedAVMFps();
    if (!asset || !avm::AVMFramesPerSecondsIsValid(fps) || fps.frames > INT32_MAX) return;
    const double end = avm::AVMTimeGetSeconds(asset->duration());
    const double step = static_cast<double>(fps.realSeconds) / static_cast<double>(fps.frames);
    std::vector<Time> times;
    for (std::uint64_t k = 0; std::isfinite(end) && static_cast<double>(k) * step < end; ++k)
        times.push_back(avm::AVMTimeMake(static_cast<std::int64_t>(k * fps.realSeconds), static_cast<avm::AVMTimeScale>(fps.frames)));
    auto generator = imageGenerator_.get();
    if (!generator) generator = avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    if (!generator) return;
    imageGenerator_.set(generator);
    generator->generateCGImagesAsynchronouslyForTimes(
        times, [](Time, avf::CGImageRef image, Time, avf::AVAssetImageGeneratorResult result, const auto&) {
            if (result == avf::AVAssetImageGeneratorResult::Succeeded && image) ++snapshotImages;
        });
}

void HDPApplePlayer::enqueueFrame(const avm::AVMMediaFrameRef& frame) {
    if (const auto view = playbackOpenGLView())
        if (const auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame)) view->requestedVideoFrame(video, false);
    if (const auto reader = trackReader()) reader->readNextDataSegment();
}

std::uint64_t HDPApplePlayer::snapshotImagesMade() { return snapshotImages.load(); }

std::function<void(HDPApplePlayer::Time)> HDPApplePlayer::currentTimeObservationBlock() {
    std::weak_ptr<HDPApplePlayer> weak = weak_from_this();
    return [weak](Time time) {
        const auto self = weak.lock();
        if (!self) return;
        const double seconds = avm::AVMTimeGetSeconds(time);
        if (!std::isfinite(seconds)) return;
        const double frame = std::floor(seconds * self->cachedFramesPerSecond());
        const std::uint64_t number = frame > 0 && frame < 9.0e18 ? static_cast<std::uint64_t>(frame) : 0;
        self->setCurrentlyRenderedVideoFrame(number);
        self->setPlaybackLocation(static_cast<double>(self->scaledPlaybackTimeFromSeconds(seconds).value));
        if (number == self->lastObservedFrame_) return;
        self->lastObservedFrame_ = number;
        self->asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    };
}

}  // namespace mediorb

#include "playback/AVPAppleAudioAssetPlayer.hpp"

#include <algorithm>
#include <cmath>

#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/foundation/Log.hpp"
#include "playback/AVPAssetPlayerItem.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

AVPAppleAudioTrackPlayer::~AVPAppleAudioTrackPlayer() = default;

AVPAppleAudioAssetPlayer::~AVPAppleAudioAssetPlayer() {
    if (const auto player = platformPlayer()) player->removeObserver(audioCallBackToken_);
}

std::shared_ptr<AVPAppleAudioAssetPlayer> AVPAppleAudioAssetPlayer::audioPlayerWithAudioAssetFile(
    const std::filesystem::path& url) {
    avf::AVAssetRef asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) return nullptr;
    auto item = AVPAssetPlayerItem::audioPlayerItemWithAsset(asset);
    if (!item) return nullptr;

    auto player = std::make_shared<AVPAppleAudioAssetPlayer>();
    auto platform = std::make_shared<AVPAssetPlayer>();
    platform->replaceCurrentItemWithPlayerItem(item);
    {
        std::lock_guard guard(player->mutex_);
        player->playerAsset_ = asset;
        player->playerPair_ = std::make_shared<AVPApplePlayerPair>();
        player->playerPair_->setPlayer(platform);
        for (std::size_t i = 0; i < asset->tracksWithMediaType(avf::AVMediaTypeAudio).size(); ++i)
            player->audioTracks_.push_back(std::make_shared<AVPAppleAudioTrackPlayer>());
        const avm::AVMTime duration = asset->duration();
        if (duration.isNumeric() && duration.timescale > 0) player->durationTimescale_ = duration.timescale;
    }
    IndexSet all;
    for (std::size_t i = 0; i < player->audioTracks().size(); ++i) all.insert(i);
    player->configureAudioMixWithAudibleTrackIndicies(all, platform->volume());
    // Without an output the player still keeps its time and answers; it is only silent.
    if (!player->audioTracks().empty() && !platform->enableAudioOutput())
        outside::foundation::log::warning("{} plays without sound: no audio output", url.string());

    const double seconds = avm::AVMTimeGetSeconds(asset->duration());
    player->setPlaybackDuration(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    player->setPlaybackLocation(0.0);
    const auto token =
        platform->addPeriodicTimeObserverForInterval(avm::AVMTimeMake(1, 10), player->currentTimeObservationBlock());
    {
        std::lock_guard guard(player->mutex_);
        player->audioCallBackToken_ = token;
    }
    player->updatePlayerLocation(0);
    return player;
}

void AVPAppleAudioAssetPlayer::configureAudioMixWithAudibleTrackIndicies(const IndexSet& indexes, double volume) {
    const auto asset = playerAsset();
    const auto player = platformPlayer();
    if (!asset || !player) return;
    const auto tracks = asset->tracksWithMediaType(avf::AVMediaTypeAudio);
    if (tracks.empty()) return;
    std::vector<AVPAssetPlayerItem::AudioMixInputParameters> mix;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        mix.push_back({tracks[i]->trackID(), indexes.count(i) ? static_cast<float>(volume) : 0.0f});
    if (const auto item = player->currentItem()) item->setAudioMix(std::move(mix));
    std::lock_guard guard(mutex_);
    enabledAudioTrackIndexes_ = indexes;
}

bool AVPAppleAudioAssetPlayer::isAACAudioFormat() const {
    const auto asset = playerAsset();
    if (!asset) return false;
    const auto tracks = asset->tracksWithMediaType(avf::AVMediaTypeAudio);
    if (tracks.empty()) return false;
    for (const auto& description : tracks.front()->formatDescriptions())
        if (description && description->mediaType == avf::kCMMediaType_Audio &&
            description->mediaSubType == avf::kAudioFormatMPEG4AAC)
            return true;
    return false;
}

void AVPAppleAudioAssetPlayer::setAudioVolume(double volume) {
    if (const auto player = platformPlayer()) player->setVolume(static_cast<float>(volume));
    AVPAudioPlayer::setAudioVolume(volume);
}

void AVPAppleAudioAssetPlayer::setSilencePlayback(bool silence) {
    if (const auto player = platformPlayer()) player->setVolume(silence ? 0.0f : 1.0f);
    AVPAudioPlayer::setSilencePlayback(silence);
}

void AVPAppleAudioAssetPlayer::playMediaAtNormalForwardRate() {
    if (const auto player = platformPlayer()) player->play();
}

void AVPAppleAudioAssetPlayer::forcePause() {
    setPauseRendering(true);
    if (const auto player = platformPlayer()) player->pause();
}

void AVPAppleAudioAssetPlayer::updatePlaybackLocationToTimeStamp(double timeStamp,
                                                                 const std::function<void(bool)>& completionHandler) {
    // A time that is not a number has no place to land: the location stays.
    if (!std::isfinite(timeStamp)) {
        if (completionHandler) completionHandler(false);
        return;
    }
    const auto player = platformPlayer();
    if (!player) {
        AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, completionHandler);
        return;
    }
    // Held to the file, as the platform player lands: the location is never a place past
    // the end or before the start.
    if (const double duration = playbackDuration(); duration > 0.0) timeStamp = std::clamp(timeStamp, 0.0, duration);
    else timeStamp = std::max(timeStamp, 0.0);
    const avm::AVMTime time = avm::AVMTimeMakeWithSeconds(timeStamp, durationTimescale_);
    std::weak_ptr<AVPAppleAudioAssetPlayer> weak = weak_from_this();
    // A seek a newer one replaced is completed anyway (the platform player lands twice).
    player->seekExactlyToTime(time, [weak, timeStamp, completionHandler] {
        const auto self = weak.lock();
        if (!self) {
            if (completionHandler) completionHandler(false);
            return;
        }
        self->AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, completionHandler);
    });
}

void AVPAppleAudioAssetPlayer::updatePlayerLocation(std::int64_t count) {
    const auto player = platformPlayer();
    if (!player) return;
    player->seekToTime(avm::AVMTimeMake(count, durationTimescale_), avm::kAVMTimeZero, avm::kAVMTimeZero, nullptr);
}

std::function<void(avm::AVMTime)> AVPAppleAudioAssetPlayer::currentTimeObservationBlock() {
    std::weak_ptr<AVPAppleAudioAssetPlayer> weak = weak_from_this();
    return [weak](avm::AVMTime time) {
        const auto self = weak.lock();
        if (!self) return;
        const double seconds = avm::AVMTimeGetSeconds(time);
        if (std::isfinite(seconds)) self->setPlaybackLocation(seconds);
        if (self->playbackDuration() <= self->playbackLocation()) self->forcePause();
    };
}

void AVPAppleAudioAssetPlayer::destroyAudioPlayer() {
    std::shared_ptr<AVPApplePlayerPair> pair;
    AVPAssetPlayer::Token token = 0;
    {
        std::lock_guard guard(mutex_);
        pair = std::move(playerPair_);
        token = audioCallBackToken_;
        playerPair_.reset();
        playerAsset_.reset();
        audioTracks_.clear();
        audioCallBackToken_ = 0;
    }
    if (!pair) return;
    if (const auto player = std::dynamic_pointer_cast<AVPAssetPlayer>(pair->player())) {
        player->removeObserver(token);
        player->pause();
        // Whatever its queue still holds runs before the player goes.
        player->drainQueue();
    }
    pair->setPlayer(nullptr);
    pair->setPlayerLayer(nullptr);
}

avf::AVAssetRef AVPAppleAudioAssetPlayer::playerAsset() const {
    std::lock_guard guard(mutex_);
    return playerAsset_;
}

std::shared_ptr<AVPApplePlayerPair> AVPAppleAudioAssetPlayer::playerPair() const {
    std::lock_guard guard(mutex_);
    return playerPair_;
}

std::shared_ptr<AVPAssetPlayer> AVPAppleAudioAssetPlayer::platformPlayer() const {
    const auto pair = playerPair();
    return pair ? std::dynamic_pointer_cast<AVPAssetPlayer>(pair->player()) : nullptr;
}

std::vector<std::shared_ptr<AVPAppleAudioTrackPlayer>> AVPAppleAudioAssetPlayer::audioTracks() const {
    std::lock_guard guard(mutex_);
    return audioTracks_;
}

AVPAssetPlayer::Token AVPAppleAudioAssetPlayer::audioCallBackToken() const {
    std::lock_guard guard(mutex_);
    return audioCallBackToken_;
}

AVPAppleAudioAssetPlayer::IndexSet AVPAppleAudioAssetPlayer::enabledAudioTrackIndexes() const {
    std::lock_guard guard(mutex_);
    return enabledAudioTrackIndexes_;
}

}  // namespace mediorb

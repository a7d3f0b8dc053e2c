// The composition player's transport: play, pause, seeks of every track player and the
// pause state the track players share.

#include <algorithm>
#include <atomic>
#include <utility>

#include "outside/foundation/Executor.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"

namespace mediorb {

namespace log = outside::foundation::log;

// One seek of the composition: the arrivals it waits for, and whether it is over.
struct AVPCompositionPlayer::SeekState {
    std::size_t expected = 0;
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> allArrivedWell{true};
    std::atomic<bool> over{false};
    double timeStamp = 0.0;
    CompletionHandler handler;
};

void AVPCompositionPlayer::startAll() {
    std::lock_guard transport(transportMutex_);
    const Players all = allTrackPlayers();
    for (const auto& player : all)
        if (const auto frames = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player); frames && frames->pausedForBuffering())
            return;
    for (const auto& player : all) player->playMediaAtNormalForwardRate();
    AVPPlayer::playMediaAtNormalForwardRate();
}

void AVPCompositionPlayer::playMediaAtNormalForwardRate() {
    const PlayerRef primary = primaryTrackPlayer();
    // A player without a duration (a channel player) never counts as ended.
    const bool ended = primary && primary->playbackDuration() > 0.0 && primary->playbackLocation() >= primary->playbackDuration();
    if (!ended) {
        startAll();
        return;
    }
    // Playback had ended: back to the start first, then play, off the caller's thread.
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    outside::foundation::globalQueue().async([weak] {
        if (const auto self = weak.lock())
            self->updatePlaybackLocationToTimeStamp(0.0, true, [weak](bool arrived) {
                // A newer seek that took this one's place decides where playback is.
                if (const auto player = weak.lock(); player && arrived) player->startAll();
            });
    });
}

void AVPCompositionPlayer::forcePause() {
    std::lock_guard transport(transportMutex_);
    for (const auto& player : allTrackPlayers()) player->forcePause();
    AVPPlayer::forcePause();
}

void AVPCompositionPlayer::updatePlaybackLocationToTimeStamp(double timeStamp, const CompletionHandler& completionHandler) {
    updatePlaybackLocationToTimeStamp(timeStamp, true, completionHandler);
}

void AVPCompositionPlayer::updatePlaybackLocationToTimeStamp(double timeStamp, bool syncAudio,
                                                            const CompletionHandler& completionHandler) {
    forcePause();
    shuttleQueue_->sync([&] {
        const PlayerRef video = videoPlayer();
        Players others;
        if (syncAudio)
            for (const auto& player : allTrackPlayers())
                if (player != video) others.push_back(player);
        auto seek = std::make_shared<SeekState>();
        seek->expected = (video ? 1 : 0) + others.size();
        seek->timeStamp = timeStamp;
        seek->handler = completionHandler;

        // The seek still waiting for its players is over: a player that serves only the
        // newest of the seeks queued behind each other may never answer it.
        std::shared_ptr<SeekState> earlier;
        {
            std::lock_guard guard(seekMutex_);
            earlier = std::exchange(currentSeek_, seek->expected ? seek : nullptr);
        }
        if (earlier && !earlier->over.exchange(true) && earlier->handler) earlier->handler(false);

        if (seek->expected == 0) {
            AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, nullptr);
            if (completionHandler) completionHandler(true);
            return;
        }
        std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
        auto arrival = [weak, seek](bool arrivedWell) {
            if (!arrivedWell) seek->allArrivedWell.store(false);
            if (seek->arrived.fetch_add(1) + 1 != seek->expected) return;
            if (seek->over.exchange(true)) return;
            const auto self = weak.lock();
            if (self) {
                {
                    std::lock_guard guard(self->seekMutex_);
                    if (self->currentSeek_ == seek) self->currentSeek_.reset();
                }
                self->AVPPlayer::updatePlaybackLocationToTimeStamp(seek->timeStamp, nullptr);
            }
            if (seek->handler) seek->handler(self && seek->allArrivedWell.load());
        };
        if (video) video->updatePlaybackLocationToTimeStamp(timeStamp, arrival);
        for (const auto& player : others) player->updatePlaybackLocationToTimeStamp(timeStamp, arrival);
    });
}

void AVPCompositionPlayer::updateAudioPlaybackLocationToTimeStamp(double timeStamp) {
    const PlayerRef video = videoPlayer();
    for (const auto& player : allTrackPlayers())
        if (player != video) player->updatePlaybackLocationToTimeStamp(timeStamp, [](bool) {});
}

void AVPCompositionPlayer::observeValueForKeyPath(const std::shared_ptr<AVPPlayer>& object) {
    if (!object) return;
    std::lock_guard transport(transportMutex_);
    const Players all = allTrackPlayers();
    // A player dropped by a teardown that raced its observation has no say any more.
    if (std::find(all.begin(), all.end(), object) == all.end()) return;
    // Read under the lock: the state the last change left, not the one a racing change
    // saw before it.
    const bool state = object->pauseRendering();
    for (const auto& player : all)
        if (player->pauseRendering() != state) player->setPauseRendering(state);
    AVPPlayer::setPauseRendering(state);
}

}  // namespace mediorb

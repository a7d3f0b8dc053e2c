#pragma once
// Plays the video of a file that the platform layer plays itself: the platform player and
// its layer do the work; this player adds what the engine expects of every video player:
// rates, the timecode delegate, frame steps, the current frame image, exact seeks, the
// playback location kept up to date ten times a second of playback, and the
// end-of-playback notification. The movie's own audio is muted (the composition's audio
// players play it).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "playback/AVPApplePlayerPair.hpp"
#include "playback/AVPAssetPlayer.hpp"
#include "playback/AVPPlayer.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPAppleVideoTrackPlayer : public AVPPlayer,
                                 public AVPVideoPlayerProtocol,
                                 public std::enable_shared_from_this<AVPAppleVideoTrackPlayer> {
public:
    AVPAppleVideoTrackPlayer();
    ~AVPAppleVideoTrackPlayer() override;

    // nullptr when the file has no asset, no player item or no video track.
    static std::shared_ptr<AVPAppleVideoTrackPlayer> videoPlayerWithAssetFile(const std::filesystem::path& url);
    // The media subtypes this player shows, in order (28 four-character codes).
    static const std::vector<outside::QuillonAVMediaFoundation::FourCharCode>& cvPlaybackCapableFormats();
    bool hasCVPlaybackCapableVideoFormat() const;

    // --- Transport (AVPPlayer) ---
    void playMediaAtNormalForwardRate() override;
    void forcePause() override;
    // Exact: the platform player lands on the time itself, held to the movie (a time at
    // or past the end lands at the end and shows the last frame, one before the start at
    // the start); the handler gets true (false, and nothing moves, for a time that is not
    // a number).
    void updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler) override;
    // Seeks to count units of the asset duration's timescale, exactly.
    void updatePlayerLocation(std::int64_t count);

    // --- AVPVideoPlayerProtocol ---
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSeconds() const override { return framesPerSeconds_; }
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate videoFrameRate() const override { return videoFrameRate_.load(); }
    void setVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) override { videoFrameRate_.store(code); }
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate playbackVideoFrameRate() const override {
        return playbackVideoFrameRate_.load();
    }
    void setPlaybackVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code) override {
        playbackVideoFrameRate_.store(code);
    }
    std::shared_ptr<AVPVideoTimecodeDelegate> timecodeDelegate() const override { return timecodeDelegate_.get().lock(); }
    void setTimecodeDelegate(const std::shared_ptr<AVPVideoTimecodeDelegate>& delegate) { timecodeDelegate_.set(delegate); }
    outside::QuillonAVMediaFoundation::AVMSize videoDimensions() const override { return videoDimensions_; }
    void takeSnapShotOfCurrentFrame() override {}
    void stepToNextVideoFrame() override;
    void stepToPriorVideoFrame() override;
    // The view is the UI side's layer host (an HDPPlayerView, or null): the layer made here
    // is added to it, so the view draws its pictures and drives its clock, and is stored in
    // the pair, which keeps it.
    void tiePlaybackToView(void* view) override;
    // On the player's image queue; the handler gets nullptr when no image came.
    void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
        const std::function<void(outside::QuillonAVMediaFoundation::AVMImageRef)>& completionHandler) override;

    void silenceAllAudioTracks();
    // The block the periodic time observer runs.
    std::function<void(outside::QuillonAVMediaFoundation::AVMTime)> currentTimeObservationBlock();
    // Tells the time display the frame shown at the playback location.
    void reportShownFrameToTimecodeDelegate();

    // --- State ---
    const outside::AVFoundation::AVAssetRef& playerAsset() const { return playerAsset_; }
    outside::AVFoundation::AVAssetTrackRef playerTrack() const { return playerTrack_.lock(); }
    const std::shared_ptr<AVPApplePlayerPair>& playerPair() const { return playerPair_; }
    // The pair's player as this side's platform player.
    std::shared_ptr<AVPAssetPlayer> platformPlayer() const;
    float cachedFrameRate() const { return cachedFrameRate_; }
    AVPAssetPlayer::Token timeObserverToken() const { return timeObserverToken_; }
    bool playerLayerReady() const { return playerLayerReady_.load(); }
    // Observing "playerLayerReady": called on the thread that changed it.
    void setPlayerLayerReadyObserver(std::function<void(bool)> observer) { playerLayerReadyObserver_.set(std::move(observer)); }
    bool activelySeeking() const { return activelySeeking_.load(); }

private:
    void playerLayerReadyForDisplayChanged(bool ready);
    // The frame of the movie that shows at a time (the platform player shows the frame whose
    // time is the last at or before it); none without a movie.
    std::optional<std::uint64_t> frameIndexAtSeconds(double seconds) const;
    // The frame whose picture is on screen, or is about to be (a pause, a step and the time
    // display all start from it); without one yet, the frame at the playback location.
    std::optional<std::uint64_t> frameIndexOnScreen() const;
    // Seeks to a quarter into a frame: a frame's start, rounded to the movie's clock, can
    // lie before the frame.
    void seekToFrameAtIndex(std::uint64_t index);
    // The length of one frame at the movie's true rate (1001/30000 s at 29.97), 0 without.
    double frameDuration() const;

    outside::AVFoundation::AVAssetRef playerAsset_;
    std::weak_ptr<outside::AVFoundation::AVAssetTrack> playerTrack_;
    std::shared_ptr<AVPApplePlayerPair> playerPair_;
    float cachedFrameRate_ = 0.0f;
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSeconds_{};
    std::atomic<outside::QuillonAVMediaFoundation::AVMVideoFrameRate> videoFrameRate_{0};
    std::atomic<outside::QuillonAVMediaFoundation::AVMVideoFrameRate> playbackVideoFrameRate_{0};
    outside::QuillonAVMediaFoundation::AVMSize videoDimensions_{};
    outside::QuillonAVMediaFoundation::AVMTimeScale durationTimescale_ = 600;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoTimecodeDelegate>> timecodeDelegate_;
    AVPAssetPlayer::Token timeObserverToken_ = 0;
    AVPAssetPlayer::Token readyToken_ = 0;
    std::atomic<bool> playerLayerReady_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::function<void(bool)>> playerLayerReadyObserver_;
    std::atomic<bool> activelySeeking_{false};
    std::unique_ptr<outside::foundation::SerialQueue> imageQueue_;
};

}  // namespace mediorb

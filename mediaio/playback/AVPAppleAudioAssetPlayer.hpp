#pragma once
// Plays a whole audio file through the platform player instead of through channel
// players: the platform player decodes and mixes the file's audio tracks itself, and a
// per-track audio mix says which tracks are heard. The composition player uses it for
// files whose sound the platform plays as AAC; every other file goes through FFmpeg with
// one channel player per channel.
//
// The playback location is kept up to date ten times a second of playback; reaching the
// end pauses the player (it posts no end notification: the video player does).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "playback/AVPApplePlayerPair.hpp"
#include "playback/AVPAssetPlayer.hpp"
#include "playback/AVPAudioPlayer.hpp"

namespace mediorb {

// Stands for one audio track of an asset player in the interface; it plays nothing itself.
class AVPAppleAudioTrackPlayer : public AVPAudioPlayer {
public:
    ~AVPAppleAudioTrackPlayer() override;
};

class AVPAppleAudioAssetPlayer : public AVPAudioPlayer, public std::enable_shared_from_this<AVPAppleAudioAssetPlayer> {
public:
    using IndexSet = std::set<std::size_t>;

    AVPAppleAudioAssetPlayer() = default;
    ~AVPAppleAudioAssetPlayer() override;

    // A configured player (paused at 0, every track audible), or nullptr when the file
    // gives no asset or no player item. A file without audio tracks still gives one.
    static std::shared_ptr<AVPAppleAudioAssetPlayer> audioPlayerWithAudioAssetFile(const std::filesystem::path& url);

    // The tracks at the indexes are heard at the volume, every other at 0, each bound to
    // its own track id. Without audio tracks nothing changes.
    void configureAudioMixWithAudibleTrackIndicies(const IndexSet& indexes, double volume);
    // The first audio track is AAC.
    bool isAACAudioFormat() const;
    // Per-track control goes through the audio mix: these do nothing.
    void enablePlaybackForAudioTrackAtIndex(std::size_t) {}
    void disablePlaybackForAudioTrackAtIndex(std::size_t) {}

    void setAudioVolume(double volume) override;
    // Silence sets the platform player's volume to 0, sound back to 1 (not to audioVolume).
    void setSilencePlayback(bool silence) override;
    // Starts the platform player; the pause flag stays as it is.
    void playMediaAtNormalForwardRate() override;
    void forcePause() override;
    // Exact, held to the file (a time past the end lands at the end, one before the start
    // at the start); the handler gets true once the platform player is there (false, and
    // nothing moves, for a time that is not a number).
    void updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler) override;
    // Seeks to count units of the asset duration's timescale, exactly.
    void updatePlayerLocation(std::int64_t count);
    std::function<void(outside::QuillonAVMediaFoundation::AVMTime)> currentTimeObservationBlock();
    // Lets go of the platform objects; the player is not used afterwards.
    void destroyAudioPlayer();

    outside::AVFoundation::AVAssetRef playerAsset() const;
    std::shared_ptr<AVPApplePlayerPair> playerPair() const;
    // The pair's player as this side's platform player.
    std::shared_ptr<AVPAssetPlayer> platformPlayer() const;
    std::vector<std::shared_ptr<AVPAppleAudioTrackPlayer>> audioTracks() const;
    AVPAssetPlayer::Token audioCallBackToken() const;
    IndexSet enabledAudioTrackIndexes() const;

private:
    mutable std::mutex mutex_;
    outside::AVFoundation::AVAssetRef playerAsset_;
    std::shared_ptr<AVPApplePlayerPair> playerPair_;
    std::vector<std::shared_ptr<AVPAppleAudioTrackPlayer>> audioTracks_;
    AVPAssetPlayer::Token audioCallBackToken_ = 0;
    IndexSet enabledAudioTrackIndexes_;
    outside::QuillonAVMediaFoundation::AVMTimeScale durationTimescale_ = 600;
};

}  // namespace mediorb

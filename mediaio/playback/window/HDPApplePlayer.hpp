#pragma once
// The window-side player model for files the platform layer plays itself. It wraps one
// platform player with its layer: it loads the asset's keys, refuses assets that cannot be
// played, derives the frame rate, the timecode offset and the half-step settings from the
// asset and the format utility's metadata, puts a player layer into the delegate's view,
// builds an audio mix that can mute single audio tracks, keeps the number of the frame on
// screen up to date ten times a second, and offers play, pause, frame steps, seeks, shuttle
// rates and scrubbing on top of the platform player.
//
// playbackLocation and playbackDuration hold counts of the asset duration's timescale, not
// seconds. Set-up, the first seek, the time observations and the readiness report run on
// the main queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "formats/base/MetadataValue.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "playback/AVPAudioPlayer.hpp"
#include "playback/AVPVideoAssetTrackReader.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"
#include "playback/window/HDPApplePlayerDelegate.hpp"
#include "playback/window/HDPApplePlayerPair.hpp"
#include "playback/window/HDPMediaPlayer.hpp"

namespace mediorb {

// Frames a track reader hands in (the frame-management delegate) go to the view set as
// playbackOpenGLView, and each asks the reader for the next; nothing is kept.
class HDPApplePlayer : public HDPMediaPlayer,
                       public outside::QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate,
                       public std::enable_shared_from_this<HDPApplePlayer> {
public:
    using LoadReport = std::function<void(const MetadataDictionary&)>;
    using IndexSet = std::set<std::uint64_t>;
    using Time = outside::QuillonAVMediaFoundation::AVMTime;
    // Next to "Status" (2) of an item that failed while playing: why, as the reader said.
    static constexpr const char* kItemFailureReasonKey = "failureReason";

    // The keys loaded before set-up, in the order they are checked.
    static const std::vector<std::string>& assetKeys();
    // The frames-per-seconds record of a nominal rate: thousands of the rounded rate, over
    // 1000 seconds, with 1000 nominal seconds for a whole rate and 1001 otherwise.
    static outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSecondsForNominalFrameRate(double fps);

    HDPApplePlayer();
    ~HDPApplePlayer() override;

    // --- Loading (the audio file URLs are not used) ---
    void loadVideoFileAtURLForAVPlayback(const URL& videoURL, const URLs& audioFileURLs, const MetadataDictionary& metadata,
                                         const std::shared_ptr<HDPApplePlayerDelegate>& playerDelegate, LoadReport loadCompletionBlock);
    void loadPlayerWithDelegate(const std::shared_ptr<HDPApplePlayerDelegate>& delegate, LoadReport playerLoadedBlock);
    void setUpPlaybackOfAsset(const outside::AVFoundation::AVAssetRef& asset, const std::vector<std::string>& keys,
                              const std::shared_ptr<HDPApplePlayerPair>& pair);

    // --- Transport (without a player nothing is touched and the queries answer 0) ---
    void togglePlayPause() override;
    void forcePause() override { pause(); }
    void pause();
    void playAtNormalRate();
    bool playbackInProgress() const;
    void advanceToNextFrame() override;
    void retreatToPreviousFrame() override;
    void stepForward();
    void stepBackward();
    void seekToInitialFrame() override;
    void seekToFinalFrame() override;
    void seekToBeginning();
    void seekToEnd();
    void beginScrubbing();
    void endScrubbing();
    void fastForward();
    void rewind();
    // Seconds of the asset when the item is ready to play, else 0.
    double duration() const;
    Time scaledPlaybackTimeFromSeconds(double seconds) const;
    void updateCurrentTimeToSeconds(double seconds);
    // The player's time as a count of the duration's timescale.
    std::int64_t playerLocation() const;
    void setPlayerLocation(std::int64_t value);
    float volumeLevel() const;
    void setVolumeLevel(float level);
    outside::QuillonAVMediaFoundation::AVMSize nativeSize() const { return cachedVideoSize_.get(); }

    // --- Audio tracks ---
    std::uint64_t numberOfAudioTracks() const;
    void toggleEnabledStatusOfAudioTrackAtIndex(std::uint64_t index);
    void configureAudioMixWithAudibleTrackIndicies(const IndexSet& indexes, float volume);
    IndexSet enabledAudioTrackIndexes() const;
    // One per audio track: silencing a player flips its track's audibility.
    std::vector<std::shared_ptr<AVPAudioPlayer>> audioPlayers() const;

    // --- Pictures ---
    // On a global queue: the picture at the player's time, or nullptr.
    void asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler) override;
    // Makes every frame's picture and counts those that came (nothing is written).
    void takeSnapShotOfVideo();
    static std::uint64_t snapshotImagesMade();

    // --- Frame management (the reader and the view stay unset unless the host sets them) ---
    void enqueueFrame(const outside::QuillonAVMediaFoundation::AVMMediaFrameRef& frame) override;
    void enqueueFrame(const outside::QuillonAVMediaFoundation::AVMMediaFrameRef&, std::int64_t,
                      const std::function<void(bool)>&) override {}
    std::uint64_t channelMediaFrameLimit() const { return kNone; }
    std::uint64_t mediaFramesNeededForSmoothPlayback() const { return 0; }
    std::shared_ptr<AVPVideoFrameRenderDelegate> playbackOpenGLView() const { return playbackOpenGLView_.get().lock(); }
    void setPlaybackOpenGLView(const std::shared_ptr<AVPVideoFrameRenderDelegate>& view) { playbackOpenGLView_.set(view); }
    std::shared_ptr<AVPVideoAssetTrackReader> trackReader() const { return trackReader_.get(); }
    void setTrackReader(std::shared_ptr<AVPVideoAssetTrackReader> reader) { trackReader_.set(std::move(reader)); }

    // The block of the periodic time observer.
    std::function<void(Time)> currentTimeObservationBlock();

    // --- State ---
    bool resumePlaybackAfterScrub() const { return resumePlaybackAfterScrub_.load(); }
    std::shared_ptr<HDPApplePlayerDelegate> delegate() const { return delegate_.get().lock(); }
    std::shared_ptr<HDPApplePlayerPair> videoAVPair() const { return videoAVPair_.get(); }
    std::shared_ptr<AVPAssetPlayer> player() const;
    std::shared_ptr<AVPAssetPlayerLayer> playerLayer() const;
    double cachedFramesPerSecond() const { return cachedFramesPerSecond_.load(); }
    URL playerURL() const { return playerURL_.get(); }
    outside::AVFoundation::AVAssetRef underlyingAsset() const { return underlyingAsset_.get(); }
    MetadataDictionary utilityMetadata() const { return utilityMetadata_.get(); }
    Time cachedDuration() const { return cachedDuration_.get(); }
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds cachedAVMFps() const { return cachedAVMFps_.get(); }

private:
    void report(const MetadataDictionary& dictionary) const;
    void readyForDisplayChanged(bool ready);
    void audioPlayerSilenceChanged(const AVPAudioPlayer* player);
    void deriveVideoSettings(const outside::AVFoundation::AVAssetTrackRef& track);
    void stepFromSeconds(double seconds, int direction);
    outside::QuillonAVMediaFoundation::AVMTimeScale durationTimescale() const;

    std::atomic<bool> resumePlaybackAfterScrub_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<HDPApplePlayerDelegate>> delegate_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<HDPApplePlayerPair>> videoAVPair_;
    std::atomic<AVPAssetPlayer::Token> timeObserverToken_{0};
    std::atomic<AVPAssetPlayer::Token> readyToken_{0};
    std::atomic<double> cachedFramesPerSecond_{0.0};
    outside::QuillonAVMediaFoundation::AVMLocked<LoadReport> loadCompletion_;
    outside::QuillonAVMediaFoundation::AVMLocked<URL> playerURL_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::AVAssetRef> underlyingAsset_;
    outside::QuillonAVMediaFoundation::AVMLocked<MetadataDictionary> utilityMetadata_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetImageGenerator>> imageGenerator_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPVideoFrameRenderDelegate>> playbackOpenGLView_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPVideoAssetTrackReader>> trackReader_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> cachedVideoSize_;
    outside::QuillonAVMediaFoundation::AVMLocked<Time> cachedDuration_{Time{0, 0, 0, 0}};
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMFramesPerSeconds> cachedAVMFps_;
    // The frame number the previous time observation saw; main queue only.
    std::uint64_t lastObservedFrame_ = kNone;

    mutable std::mutex mutex_;  // the audio players and the audible tracks
    std::vector<std::shared_ptr<AVPAudioPlayer>> audioPlayers_;
    IndexSet enabledAudioTrackIndexes_;
};

}  // namespace mediorb

#pragma once
// Plays one item (a clip file or an image sequence) as one player made of parts: at most
// one video player and any number of audio track players, each an AVPPlayer. For each
// kind of source it builds the media layer's asset, asks the matching pipeline class for
// track pipelines, makes a video player over the first video track and audio track
// players over the item's own sound and any external audio files, and reports once,
// through a completion handler, whether any track player exists.
//
// Towards its caller it behaves as one AVPPlayer: play, pause and seek go to every track
// player (the video player first). Seeks are issued one at a time on the "shuttle queue"
// and complete when every player involved has arrived; when any track player pauses or
// resumes on its own, the others and the composition follow.
//
// Audio comes as one player per channel: FFmpeg-read files get one channel pipeline per
// channel of each audio track (FFMAudioChannelSplitter), so that channels can be shown and
// muted one by one. Files the platform would play as AAC through its own audio asset
// player are read through FFmpeg as well: that player is not available in this build.
//
// Teardown (a new configuration, or destroyCompositionPlayer) stops what it drops: every
// dropped player is paused and no longer observed, channel players stop rendering, and
// pipelines stop reading. A configuration whose work completes after a teardown throws its
// players away instead of adding them, and reports NO.
//
// The sources in this file set: structure, configurations and teardown
// (AVPCompositionPlayer.cpp), audio track players (AVPCompositionPlayerAudio.cpp),
// transport, seek and the shared pause state (AVPCompositionPlayerTransport.cpp), and the
// camera raw sources (AVPCompositionPlayerRaw.cpp).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "playback/AVPImageVolume.hpp"
#include "playback/AVPPlayer.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPCompositionPlayer : public AVPPlayer, public std::enable_shared_from_this<AVPCompositionPlayer> {
public:
    using URL = std::filesystem::path;
    using URLs = std::vector<URL>;
    using PlayerRef = std::shared_ptr<AVPPlayer>;
    using Players = std::vector<PlayerRef>;
    using AssetRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset>;
    using Assets = std::vector<AssetRef>;
    using TransformerRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer>;
    using Options = outside::QuillonAVMediaFoundation::AVMOptions;
    using CompletionHandler = std::function<void(bool)>;
    // (a video track was found, videoPlayer is set)
    using VideoHandler = std::function<void(bool, bool)>;
    using AudioPlayersBlock = std::function<void(Players players, Assets assets)>;

    AVPCompositionPlayer();
    ~AVPCompositionPlayer() override;

    static std::shared_ptr<AVPCompositionPlayer> unconfiguredPlayer();
    // The first track of the asset whose media type is the number, or nullptr.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack> firstTrackOfMediaType(
        outside::QuillonAVMediaFoundation::AVMMediaType mediaType, const AssetRef& asset);

    // --- Structure ---
    bool useGPU() const { return useGPU_.load(); }
    void setUseGPU(bool use) { useGPU_.store(use); }
    PlayerRef videoPlayer() const;
    // The video player as the window sees it.
    AVPVideoPlayerProtocol* videoPlayerProtocol() const;
    // Decides a restart from the beginning: the video player, else the first audio player.
    PlayerRef primaryTrackPlayer() const { return primaryTrackPlayer_.get().lock(); }
    Players audioTrackPlayers() const;
    // The video player first (when there is one), then the audio track players.
    Players allTrackPlayers() const;
    Options externalConfigurationOptions() const { return externalConfigurationOptions_.get(); }
    void setExternalConfigurationOptions(Options options) { externalConfigurationOptions_.set(std::move(options)); }
    outside::foundation::SerialQueue& shuttleQueue() const { return *shuttleQueue_; }
    Assets playbackAVMAssets() const;
    TransformerRef colorTransformer() const { return colorTransformer_.get(); }

    // --- Configurations: the handler (may be empty) is called once, with true when at
    // least one track player exists. They return at once; the caller starts no second
    // configuration before the first has called its handler.
    void asynchronuslyConfigurePlayerForImageVolume(const std::shared_ptr<AVPImageVolume>& volume,
                                                    const TransformerRef& colorTransformer, const Options& decodingOptions,
                                                    CompletionHandler completionHandler);
    // A file the platform layer reads, shown through the colour transform (required).
    void asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL(const URL& url, const URLs& externalAudioFileURLs,
                                                                const TransformerRef& colorTransformer,
                                                                CompletionHandler completionHandler);
    // Any other file: the platform video player for a ".MOV" without a colour transform
    // when it plays the file's format, FFmpeg otherwise.
    void asynchronuslyConfigurePlayerForMultiMediaFileAtURL(const URL& url, const URLs& externalAudioFileURLs,
                                                           const TransformerRef& colorTransformer,
                                                           CompletionHandler completionHandler);
    void asynchronuslyConfigurePlayerToMediaFileAtURL(const URL& url, CompletionHandler completionHandler);

    // --- Video player builders; each first clears videoPlayer.
    void asynchronuslyAddVideoPlayerForImageVolume(const std::shared_ptr<AVPImageVolume>& volume,
                                                   const Options& decodingOptions, CompletionHandler completionHandler);
    void asynchronuslyAddAppleVideoPlayerFromMediaFileAtURL(const URL& url, VideoHandler completionHandler);
    void asynchronuslyAddVideoPlayerFromMediaFileAtURL(const URL& url, bool appleVideoPlaybackPermitted,
                                                       VideoHandler completionHandler);

    // --- Audio track players (one per channel of every FFmpeg audio track) ---
    // On the calling thread; the block (when given) gets the players made and the assets
    // that gave at least one. Adds nothing to this player.
    void audioTrackPlayersForAudioFileURLs(const URLs& urls, const AudioPlayersBlock& block);
    // Adds each file's players to audioTrackPlayers (and its asset to playbackAVMAssets)
    // as the file's pipelines become ready; the handler gets true once, after the last.
    void asynchronuslyAddExternalAudioFileURLs(const URLs& urls, CompletionHandler completionHandler);

    // --- Teardown ---
    // Drops the assets and players of the current configuration, stopping them.
    void tearDownCurrentPlaybackStructures();
    // Stops and releases every track player; blocks while the audio channels empty.
    void destroyCompositionPlayer();

    // --- Transport ---
    void playMediaAtNormalForwardRate() override;
    void forcePause() override;
    // Seeks the video player and, with syncAudio, every other track player; the handler
    // gets true once all have arrived (false when one of them failed, or when a newer
    // seek took this one's place before it completed).
    void updatePlaybackLocationToTimeStamp(double timeStamp, bool syncAudio, const CompletionHandler& completionHandler);
    void updatePlaybackLocationToTimeStamp(double timeStamp, const CompletionHandler& completionHandler) override;
    // Moves every track player but the video player; nothing waits, the location stays.
    void updateAudioPlaybackLocationToTimeStamp(double timeStamp);
    // A track player's "pauseRendering" changed: every player takes its state, then this
    // player does.
    void observeValueForKeyPath(const std::shared_ptr<AVPPlayer>& object);

    // Pause changes of the track players are observed under this token.
    static const void* const AVPSubPlayerPlaybackStateChanged;

private:
    struct SeekState;
    // What a configuration made, kept until it is added or thrown away.
    struct Configuration;

    // Start of every configuration: teardown, the transformer, and a new generation.
    std::uint64_t beginConfiguration(const TransformerRef& colorTransformer);
    bool isCurrentConfiguration(std::uint64_t generation) const { return generation_.load() == generation; }
    // Sets videoPlayer when the configuration is still current; stops the player otherwise.
    bool installVideoPlayer(std::uint64_t generation, const PlayerRef& player);
    // Appends the asset when the configuration is still current.
    bool appendAsset(std::uint64_t generation, const AssetRef& asset);
    // Appends the players (and the asset) when the configuration is still current; stops
    // them otherwise.
    bool appendAudioPlayers(std::uint64_t generation, const Players& players, const AssetRef& asset);
    void finishConfiguration(std::uint64_t generation, bool audioMayLead, const CompletionHandler& completionHandler);
    // After the video builder of a file: fail when video was found without a player,
    // else add the file's own sound and the external audio, then finish.
    void continueWithAudio(std::uint64_t generation, bool videoFound, bool videoSet, const URL& url,
                           const URLs& externalAudioFileURLs, const CompletionHandler& completionHandler);
    // The FFmpeg part of the multimedia video builder.
    void addFFmpegVideoPlayer(std::uint64_t generation, const URL& url, bool videoFound, const VideoHandler& completionHandler);
    // The audio builder's work for one file, on the calling thread: the players of every
    // audio track. The synchronous builder gives its players the converters' stream
    // description, the asynchronous one the playback description.
    Players audioPlayersForFFmpegFile(const URL& url, const AssetRef& asset, bool forPlayback);
    void asynchronuslyAddAudioFileURLs(std::uint64_t generation, const URLs& urls, CompletionHandler completionHandler);

    // Takes every player and asset out of the structure and stops the players.
    void dropCurrentPlayers(bool waitForChannels);
    // Stops a dropped player and ends its observation.
    void stopTrackPlayer(const PlayerRef& player, bool waitForChannel);
    void observe(const PlayerRef& player);
    void stopObserving(const PlayerRef& player);
    void startAll();

    std::atomic<bool> useGPU_{false};
    mutable std::mutex structureMutex_;  // videoPlayer, audioTrackPlayers, assets, observations
    PlayerRef videoPlayer_;
    Players audioTrackPlayers_;
    Assets playbackAVMAssets_;
    std::map<AVPPlayer*, ObserverToken> observations_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVPPlayer>> primaryTrackPlayer_;
    outside::QuillonAVMediaFoundation::AVMLocked<Options> externalConfigurationOptions_;
    outside::QuillonAVMediaFoundation::AVMLocked<TransformerRef> colorTransformer_;
    std::atomic<std::uint64_t> generation_{0};
    std::unique_ptr<outside::foundation::SerialQueue> shuttleQueue_;

    // Transport commands and the spreading of a sub-player's pause change run one at a
    // time, so that a player pausing itself while the user starts playback leaves every
    // player in one state. Recursive: spreading a change notifies again on this thread.
    std::recursive_mutex transportMutex_;
    std::mutex seekMutex_;
    std::shared_ptr<SeekState> currentSeek_;

    // ----- Camera raw sources: ARRI raw volumes, ARRI MXF, CineForm, CinemaDNG volumes and
    // RED clips (AVPCompositionPlayerRaw.cpp). The readers are reached through their
    // service families, so this library links none of them.
public:
    using FrameVolumeRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFrameVolume>;
    // Receives the new video player, or nullptr.
    using VideoPlayerHandler = std::function<void(PlayerRef)>;

    // The ARRI raw, ARRI MXF and CineForm configurations build their video and audio players
    // on the calling thread and return once they exist (or the build failed); the finishing
    // step, and with it the handler, then runs on the main queue. The CinemaDNG and RED
    // configurations return at once and finish on the thread of their last completion.
    void asynchronuslyConfigurePlayerForArriRawVolue(const URL& url, const URLs& externalAudioFileURLs,
                                                     const TransformerRef& colorTransformer,
                                                     const Options& decodingOptions, CompletionHandler completionHandler);
    void configurePlayerForArriMXFMediaFile(const URL& url, const URLs& externalAudioFileURLs,
                                            const TransformerRef& colorTransformer, const Options& decodingOptions,
                                            CompletionHandler completionHandler);
    void configurePlayerForCineformMediaFile(const URL& url, const URLs& externalAudioFileURLs,
                                             const TransformerRef& colorTransformer, const Options& decodingOptions,
                                             CompletionHandler completionHandler);
    // A frame rate code under "Frame Rate" of the options' "metadata" dictionary becomes the
    // volume's presentation rate ("Unknown" keeps the volume's own).
    void asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(const URL& url, const URLs& externalAudioFileURLs,
                                                             const TransformerRef& colorTransformer,
                                                             const Options& decodingOptions,
                                                             CompletionHandler completionHandler);
    // External audio files play only beside a RED video player.
    void asynchronuslyConfigurePlayerForREDFile(const URL& url, const URLs& externalAudioFileURLs,
                                                const TransformerRef& colorTransformer, const Options& decodingOptions,
                                                CompletionHandler completionHandler);

    // Video player builders of the raw sources; each first clears videoPlayer. The ARRI
    // builder hands its player to the handler (the configuration installs it) and returns
    // once the handler has run; the other two install the player and report whether
    // videoPlayer is set.
    void asynchronuslyAddVideoPlayerForArriRawVolume(const FrameVolumeRef& volume, const Options& decodingOptions,
                                                     const VideoPlayerHandler& completionHandler);
    void asynchronuslyAddVideoPlayerForCinemaDNGVolume(const FrameVolumeRef& volume, const Options& decodingOptions,
                                                       CompletionHandler completionHandler);
    void asynchronuslyAddVideoPlayerForREDFileAtURL(const URL& url, const Options& decodingOptions,
                                                    CompletionHandler completionHandler);
    // Kept for callers of the older entry: builds nothing, the handler gets nullptr.
    void addVideoPlayerForArriMXFFile(const URL& url, const Options& decodingOptions,
                                      const VideoPlayerHandler& completionHandler);

    // The volumes of the current ARRI raw and CinemaDNG configurations.
    FrameVolumeRef arriRawVolume() const { return arriRawVolume_.get(); }
    FrameVolumeRef dngVolume() const { return dngVolume_.get(); }

    // The working options of the ARRI and CineForm configurations: the decoding options laid
    // over {kAVMColorTransformerKey: transformer} when there is a transformer.
    static Options optionsWithColorTransformer(const TransformerRef& colorTransformer, const Options& decodingOptions);
    // The ARRI decoder settings: the default proxy settings, the GPU flag, the volume (when
    // given) and the working options, with proxy mode and factor chosen by the scale factor.
    static Options arriProxySettingsForOptions(const Options& workingOptions, const FrameVolumeRef& volume);
    // The CineForm pipeline options: scale factor and output bit depth 8 unless given.
    static Options cineformPipelineOptions(const Options& workingOptions);

private:
    // The common end of the ARRI raw, ARRI MXF and CineForm configurations: the audio players
    // of the files, built here, then on the main queue the players installed and the
    // finishing step.
    void finishSynchronousRawConfiguration(std::uint64_t generation, const PlayerRef& videoPlayer,
                                           const FrameVolumeRef& arriVolume, const URLs& audioFiles,
                                           const CompletionHandler& completionHandler);
    // The rest of the ARRI MXF and CineForm configurations: the first video track of the
    // recipe's asset, its pipelines and player, then the file's own sound and the external
    // audio files.
    struct FileVideoRecipe;
    void configurePlayerForRawFile(std::uint64_t generation, const FileVideoRecipe& recipe,
                                   const URLs& externalAudioFileURLs, const CompletionHandler& completionHandler);

    outside::QuillonAVMediaFoundation::AVMLocked<FrameVolumeRef> arriRawVolume_;
    outside::QuillonAVMediaFoundation::AVMLocked<FrameVolumeRef> dngVolume_;
};

}  // namespace mediorb

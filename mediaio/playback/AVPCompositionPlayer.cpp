// The composition player's structure, its configurations for image sequences, platform
// files and every other file, and teardown.

#include "playback/AVPCompositionPlayer.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAppleAssetFileIOPipeline.hpp"
#include "playback/AVPAppleAssetVideoTrackReader.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayerSupport.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"
#include "playback/AVPVideoFramePlayer.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;
using outside::foundation::SerialQueue;
using compositionsupport::closeAll;
using compositionsupport::fillReadAhead;
using compositionsupport::firstVideoPipeline;

namespace {

// A value that holds its own address.
const void* const kSubPlayerPlaybackStateChanged = &kSubPlayerPlaybackStateChanged;

// Upper-cases the whole path and compares its last four characters, so "clip.mov" and "clip.Mov"
// both match. The character is taken as unsigned char because toupper is undefined for negative
// values, which bytes of non-ASCII names can be.
bool endsWithMOVIgnoringCase(const std::filesystem::path& url) {
    std::string path = url.string();
    if (path.size() < 4) return false;
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return path.compare(path.size() - 4, 4, ".MOV") == 0;
}

}  // namespace

// The pointer's value is its own address, which no other object shares, so it can be compared as
// an identity without carrying any content.
const void* const AVPCompositionPlayer::AVPSubPlayerPlaybackStateChanged = kSubPlayerPlaybackStateChanged;

AVPCompositionPlayer::AVPCompositionPlayer() : shuttleQueue_(std::make_unique<SerialQueue>("shuttle queue")) {}

AVPCompositionPlayer::~AVPCompositionPlayer() {
    // Nothing outlives the player still running: its observations hold it only weakly.
    tearDownCurrentPlaybackStructures();
}

std::shared_ptr<AVPCompositionPlayer> AVPCompositionPlayer::unconfiguredPlayer() {
    return std::make_shared<AVPCompositionPlayer>();
}

// Takes the tracks in the asset's order and skips null entries. The result is null both for a
// missing asset and for one without a track of that type, so callers need a single check.
std::shared_ptr<avm::AVMAssetTrack> AVPCompositionPlayer::firstTrackOfMediaType(avm::AVMMediaType mediaType,
                                                                              const AssetRef& asset) {
    if (!asset) return nullptr;
    for (const auto& track : asset->tracks())
        if (track && track->mediaType() == mediaType) return track;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Structure

AVPCompositionPlayer::PlayerRef AVPCompositionPlayer::videoPlayer() const {
    // The copy made under the lock keeps the player alive for the caller even if another thread
    // replaces it right afterwards.
    std::lock_guard guard(structureMutex_);
    return videoPlayer_;
}

AVPVideoPlayerProtocol* AVPCompositionPlayer::videoPlayerProtocol() const {
    // The raw pointer carries no reference: the temporary shared pointer is gone when this
    // returns, so the result is valid only while the player stays installed or someone else holds
    // it.
    return dynamic_cast<AVPVideoPlayerProtocol*>(videoPlayer().get());
}

AVPCompositionPlayer::Players AVPCompositionPlayer::audioTrackPlayers() const {
    std::lock_guard guard(structureMutex_);
    return audioTrackPlayers_;
}

// Video comes first, then the audio players in the order they were added. Both are read under one
// lock, so the list never mixes players from before and after a teardown.
AVPCompositionPlayer::Players AVPCompositionPlayer::allTrackPlayers() const {
    std::lock_guard guard(structureMutex_);
    Players all;
    all.reserve(audioTrackPlayers_.size() + 1);
    if (videoPlayer_) all.push_back(videoPlayer_);
    all.insert(all.end(), audioTrackPlayers_.begin(), audioTrackPlayers_.end());
    return all;
}

AVPCompositionPlayer::Assets AVPCompositionPlayer::playbackAVMAssets() const {
    std::lock_guard guard(structureMutex_);
    return playbackAVMAssets_;
}

// Swaps the video player in if the generation is still current. Passing null removes and stops the
// present player and returns false, which is how the builders clear the slot before they start. A
// player that arrives too late is stopped here, so the caller does not have to.
bool AVPCompositionPlayer::installVideoPlayer(std::uint64_t generation, const PlayerRef& player) {
    // The player replaced, or the player itself when its configuration is over.
    PlayerRef stopped;
    bool installed = false;
    {
        std::lock_guard guard(structureMutex_);
        // Checked under the same lock that dropCurrentPlayers holds while it raises the
        // generation. A player is therefore either installed before the teardown and swept up by
        // it, or refused here.
        if (isCurrentConfiguration(generation)) {
            stopped = std::exchange(videoPlayer_, player);
            // Installing the player that is already in place must not stop it.
            if (stopped == player) stopped.reset();
            installed = player != nullptr;
        } else {
            stopped = player;
        }
    }
    // Done after the lock is released because stopObserving takes structureMutex_ itself.
    stopTrackPlayer(stopped, false);
    return installed;
}

bool AVPCompositionPlayer::appendAsset(std::uint64_t generation, const AssetRef& asset) {
    std::lock_guard guard(structureMutex_);
    // A false result leaves the list as it was; the builders ignore it, since a stale generation
    // is caught again when they install their player.
    if (!asset || !isCurrentConfiguration(generation)) return false;
    playbackAVMAssets_.push_back(asset);
    return true;
}

// Adds the asset and its players in one locked step, so no reader sees the one without the other.
// Unlike appendAsset it accepts a null asset and then adds the players alone. When the generation
// is over, the players are stopped instead of kept.
bool AVPCompositionPlayer::appendAudioPlayers(std::uint64_t generation, const Players& players, const AssetRef& asset) {
    {
        std::lock_guard guard(structureMutex_);
        if (isCurrentConfiguration(generation)) {
            if (asset) playbackAVMAssets_.push_back(asset);
            audioTrackPlayers_.insert(audioTrackPlayers_.end(), players.begin(), players.end());
            return true;
        }
    }
    for (const auto& player : players) stopTrackPlayer(player, false);
    return false;
}

// ---------------------------------------------------------------------------------------
// Observation of the track players' pause state

void AVPCompositionPlayer::observe(const PlayerRef& player) {
    if (!player) return;
    // Both references are weak. The track player stores this callback, so a strong reference to
    // that player would form a cycle, and one to the composition player would keep it alive for as
    // long as its track players.
    std::weak_ptr<AVPCompositionPlayer> weakSelf = weak_from_this();
    std::weak_ptr<AVPPlayer> weakPlayer = player;
    const ObserverToken token = player->addPauseRenderingObserver([weakSelf, weakPlayer](bool) {
        const auto self = weakSelf.lock();
        const auto changed = weakPlayer.lock();
        if (self && changed) self->observeValueForKeyPath(changed);
    });
    std::lock_guard guard(structureMutex_);
    // The raw address serves only as a key, by which stopObserving finds the token again; it is
    // not dereferenced.
    observations_[player.get()] = token;
}

// Takes the token out of the map under the lock and removes the observer after releasing it.
// Because the entry is erased first, a second call for the same player finds nothing and returns,
// and so does a call for a player that was never observed.
void AVPCompositionPlayer::stopObserving(const PlayerRef& player) {
    if (!player) return;
    ObserverToken token = 0;
    {
        std::lock_guard guard(structureMutex_);
        const auto found = observations_.find(player.get());
        if (found == observations_.end()) return;
        token = found->second;
        observations_.erase(found);
    }
    player->removePauseRenderingObserver(token);
}

// ---------------------------------------------------------------------------------------
// Configurations

std::uint64_t AVPCompositionPlayer::beginConfiguration(const TransformerRef& colorTransformer) {
    // The teardown comes first because it raises the generation; the number returned below is the
    // one that the asynchronous steps must still match when they finish.
    tearDownCurrentPlaybackStructures();
    colorTransformer_.set(colorTransformer);
    return generation_.load();
}

void AVPCompositionPlayer::finishConfiguration(std::uint64_t generation, bool audioMayLead,
                                               const CompletionHandler& completionHandler) {
    if (!isCurrentConfiguration(generation)) {
        // Torn down while it was being built: what it made is already stopped.
        if (completionHandler) completionHandler(false);
        return;
    }
    const PlayerRef video = videoPlayer();
    const Players audio = audioTrackPlayers();
    // Video leads when there is any. Without it the first audio player leads, but only if
    // audioMayLead is set, which the image volume configuration does not do.
    PlayerRef primary = video;
    if (!primary && audioMayLead && !audio.empty()) primary = audio.front();
    primaryTrackPlayer_.set(primary);
    const Players all = allTrackPlayers();
    for (const auto& player : all) observe(player);
    // Success means at least one track player exists. A file with no video and two sound players
    // ends with the first as primary and true reported; with no players at all the handler gets
    // false.
    setPlayerTracksAreBuilt(!all.empty());
    if (completionHandler) completionHandler(playerTracksAreBuilt());
}

void AVPCompositionPlayer::asynchronuslyConfigurePlayerForImageVolume(const std::shared_ptr<AVPImageVolume>& volume,
                                                                     const TransformerRef& colorTransformer,
                                                                     const Options& decodingOptions,
                                                                     CompletionHandler completionHandler) {
    // Must run before the builder below, which reads generation_ for itself and would otherwise
    // tie its work to the configuration being replaced.
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    // The builder's own result is ignored: finishConfiguration looks at the players actually in
    // place. If the composition player is gone by then, the caller's handler is still told false.
    asynchronuslyAddVideoPlayerForImageVolume(volume, decodingOptions, [weak, generation, completionHandler](bool) {
        if (const auto self = weak.lock()) self->finishConfiguration(generation, false, completionHandler);
        else if (completionHandler) completionHandler(false);
    });
}

void AVPCompositionPlayer::asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL(const URL& url,
                                                                                  const URLs& externalAudioFileURLs,
                                                                                  const TransformerRef& colorTransformer,
                                                                                  CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    // A colour transformer is required here. The check follows beginConfiguration, so the earlier
    // playback is torn down even when this returns at once.
    if (!colorTransformer) {
        if (completionHandler) completionHandler(false);
        return;
    }
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    asynchronuslyAddAppleVideoPlayerFromMediaFileAtURL(
        url, [weak, generation, url, externalAudioFileURLs, completionHandler](bool found, bool set) {
            if (const auto self = weak.lock())
                self->continueWithAudio(generation, found, set, url, externalAudioFileURLs, completionHandler);
            else if (completionHandler)
                completionHandler(false);
        });
}

void AVPCompositionPlayer::asynchronuslyConfigurePlayerForMultiMediaFileAtURL(const URL& url,
                                                                             const URLs& externalAudioFileURLs,
                                                                             const TransformerRef& colorTransformer,
                                                                             CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    // The platform video player is tried only for names ending in .MOV and only without a colour
    // transformer. "clip.mov" with a transformer, or "clip.mxf" without one, goes straight to
    // FFmpeg.
    const bool permitted = !colorTransformer && endsWithMOVIgnoringCase(url);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    asynchronuslyAddVideoPlayerFromMediaFileAtURL(
        url, permitted, [weak, generation, url, externalAudioFileURLs, completionHandler](bool found, bool set) {
            if (const auto self = weak.lock())
                self->continueWithAudio(generation, found, set, url, externalAudioFileURLs, completionHandler);
            else if (completionHandler)
                completionHandler(false);
        });
}

void AVPCompositionPlayer::asynchronuslyConfigurePlayerToMediaFileAtURL(const URL& url, CompletionHandler completionHandler) {
    // With no transformer given, a .mov file opened this way may still use the platform video
    // player.
    asynchronuslyConfigurePlayerForMultiMediaFileAtURL(url, {}, nullptr, std::move(completionHandler));
}

// Decides from the video step whether to go on. Found and set goes on to sound with the picture in
// place; neither found nor set goes on as a sound-only file; found but not set ends the
// configuration with false.
void AVPCompositionPlayer::continueWithAudio(std::uint64_t generation, bool videoFound, bool videoSet, const URL& url,
                                             const URLs& externalAudioFileURLs, const CompletionHandler& completionHandler) {
    // Video found without a player fails; so does a configuration torn down meanwhile.
    if ((videoFound && !videoSet) || !isCurrentConfiguration(generation)) {
        if (completionHandler) completionHandler(false);
        return;
    }
    // The media file itself heads the list, so its own sound is looked for along with the external
    // files: one file with two external ones gives three entries.
    URLs audioFiles{url};
    audioFiles.insert(audioFiles.end(), externalAudioFileURLs.begin(), externalAudioFileURLs.end());
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    asynchronuslyAddAudioFileURLs(generation, audioFiles, [weak, generation, completionHandler](bool) {
        // Passing true lets an audio player become primary when the file had no video.
        if (const auto self = weak.lock()) self->finishConfiguration(generation, true, completionHandler);
        else if (completionHandler) completionHandler(false);
    });
}

// ---------------------------------------------------------------------------------------
// Video player builders

void AVPCompositionPlayer::asynchronuslyAddVideoPlayerForImageVolume(const std::shared_ptr<AVPImageVolume>& volume,
                                                                    const Options& decodingOptions,
                                                                    CompletionHandler completionHandler) {
    // Remembered now and handed to the callback, so a teardown that happens while the pipelines
    // are being built makes the install refuse the late player.
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    // Captures the handler by reference, which is sound only because fail is called before this
    // method returns; the pipeline callback below takes its own copy.
    auto fail = [&completionHandler] {
        if (completionHandler) completionHandler(false);
    };
    if (!volume || volume->rawFrameURLs().empty()) return fail();
    const auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
    if (!asset) return fail();
    // Added before the track is looked up, so an asset without a usable track also stays listed
    // until the next teardown.
    appendAsset(generation, asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
    if (!track) return fail();
    // A copy, so that adding the volume does not change the caller's options.
    Options options = decodingOptions;
    options.set(kAVPImageVolumeObjectKey, volume);
    auto pipeline = AVPImageVolumeIOPipeline::pipelineForAsset(asset);
    pipeline->setImageVolume(volume);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, volume->volumeURL(), options, [weak, generation, volume, completionHandler](auto pipelines) {
            const auto self = weak.lock();
            const auto video = firstVideoPipeline(pipelines);
            bool set = false;
            if (self && video) {
                auto player = AVPVideoFramePlayer::videoPlayerWithImageVolumeTrackPipeline(video, volume->nativeSize());
                // Called before the install, so the player is not reachable through videoPlayer
                // until this has been done.
                fillReadAhead(video);
                set = self->installVideoPlayer(generation, player);
            }
            // Covers a missing player, a missing video pipeline and a refused install alike. In
            // the last case stopTrackPlayer has already dealt with the chosen pipeline, and the
            // whole list is still handed over here.
            if (!set) closeAll(pipelines);
            if (completionHandler) completionHandler(set);
        });
}

void AVPCompositionPlayer::asynchronuslyAddAppleVideoPlayerFromMediaFileAtURL(const URL& url, VideoHandler completionHandler) {
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    AVPAppleAssetFileIOPipeline::asynchronuslyBuildAssetForMediaFileAtURL(url, [weak, generation, url,
                                                                           completionHandler](AssetRef asset) {
        const auto self = weak.lock();
        if (!self || !asset) {
            if (completionHandler) completionHandler(false, false);
            return;
        }
        self->appendAsset(generation, asset);
        const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
        // No video track is not a failure: found is false, and continueWithAudio carries on with
        // sound.
        if (!track) {
            if (completionHandler) completionHandler(false, self->videoPlayer() != nullptr);
            return;
        }
        Options options;
        // The transformer is read back from the field that beginConfiguration set. The scale
        // factor of 0.5 is passed only together with it; without a transformer the options stay
        // empty.
        if (const auto transformer = self->colorTransformer()) {
            options.set(outside::Crossconst::kAVMColorTransformerKey, transformer);
            options.set(outside::Crossconst::kAVMScaleFactorKey, 0.5);
        }
        auto pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset<AVPAppleAssetFileIOPipeline>(asset);
        pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
            {track}, url, options, [weak, generation, completionHandler](auto pipelines) {
                // Locked afresh rather than captured from the outer callback, so a long pipeline
                // build does not keep the composition player alive.
                const auto self = weak.lock();
                const auto video = firstVideoPipeline(pipelines);
                bool set = false;
                if (self && video) {
                    const auto reader = std::dynamic_pointer_cast<AVPAppleAssetVideoTrackReader>(video->trackReader());
                    // The size is 0 by 0 when the pipeline's reader is of another kind.
                    const avm::AVMSize dimensions = reader ? reader->trackDimensions() : avm::AVMSize{0, 0};
                    auto player = AVPVideoFramePlayer::videoPlayerWithAppleVideoTrackPipeLine(video, dimensions);
                    fillReadAhead(video);
                    set = self->installVideoPlayer(generation, player);
                }
                if (!set) closeAll(pipelines);
                // Found is true from here on, because the asset did have a video track; if no
                // player was set, continueWithAudio ends the configuration.
                if (completionHandler) completionHandler(true, set);
            });
    });
}

void AVPCompositionPlayer::asynchronuslyAddVideoPlayerFromMediaFileAtURL(const URL& url, bool appleVideoPlaybackPermitted,
                                                                        VideoHandler completionHandler) {
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    if (url.empty()) {
        if (completionHandler) completionHandler(false, false);
        return;
    }
    // Stays true once the platform sees a video track, even if its player is not used. That lets
    // the FFmpeg step below report video found without a player when it cannot open the file.
    bool found = false;
    if (appleVideoPlaybackPermitted) {
        const auto platformAsset = outside::AVFoundation::AVAsset::assetWithURL(url);
        if (platformAsset && !platformAsset->tracksWithMediaType(outside::AVFoundation::AVMediaTypeVideo).empty()) {
            found = true;
            auto player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(url);
            // A player whose format is not playback capable is dropped here, and the FFmpeg path
            // takes over.
            if (player && player->hasCVPlaybackCapableVideoFormat()) installVideoPlayer(generation, player);
        }
    }
    // Asks for the installed player, not the one just made: an install refused by a teardown
    // leaves this empty and the work goes on to FFmpeg, whose install is refused in the same way.
    if (videoPlayer()) {
        if (completionHandler) completionHandler(true, true);
        return;
    }
    addFFmpegVideoPlayer(generation, url, found, completionHandler);
}

void AVPCompositionPlayer::addFFmpegVideoPlayer(std::uint64_t generation, const URL& url, bool videoFound,
                                                const VideoHandler& completionHandler) {
    const auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    if (!asset) {
        // If the platform had found video, this reports found without set and the configuration
        // fails; otherwise nothing was found and the sound step still runs.
        if (completionHandler) completionHandler(videoFound, videoPlayer() != nullptr);
        return;
    }
    appendAsset(generation, asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
    if (!track) {
        if (completionHandler) completionHandler(videoFound, false);
        return;
    }
    // Starts from the externally given options; the transformer and the GPU choice are set after
    // them.
    Options options = externalConfigurationOptions();
    if (const auto transformer = colorTransformer()) options.set(outside::Crossconst::kAVMColorTransformerKey, transformer);
    options.set(outside::Crossconst::kAVMUseGPUAccelerationKey, useGPU());
    // The frame player shows converted pictures only: without a format asked for, the
    // pictures come as the view takes them (8-bit ARGB).
    if (!options.contains(outside::Crossconst::kAVMDesiredOutputAVMPixelFormatKey))
        options.set(outside::Crossconst::kAVMDesiredOutputAVMPixelFormatKey,
                    avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat32ARGB));
    auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    pipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, url, options, [weak, generation, completionHandler](auto pipelines) {
            const auto self = weak.lock();
            // Null when there is no video pipeline or it is not an FFmpeg one; the reader is then
            // null too, and the block below is skipped.
            const auto video = std::dynamic_pointer_cast<ffm::FFMAssetTrackIOPipeline>(firstVideoPipeline(pipelines));
            const auto reader = video ? video->ffmpegTrackReader() : nullptr;
            bool set = false;
            if (self && reader && reader->trackFormatContext() && reader->mediaTransformer()) {
                auto player = AVPVideoFramePlayer::videoPlayerWithFFMAssetTrackIOPipeline(video);
                // Only a known, positive start time with a usable time base sets an offset; a
                // stream starting at zero, before zero or at an unstated time leaves the player's
                // offset alone.
                if (const AVStream* stream = reader->readerStream();
                    stream && stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0 && stream->time_base.den > 0) {
                    // Start time times time base gives seconds. A start of 3003 with a time base
                    // of 1/30000 gives 3003 * 1 = 3003, then 3003 / 30000 = 0.1001 seconds. The
                    // cast to double comes before the division, which would otherwise drop the
                    // fraction.
                    const std::int64_t product = stream->start_time * stream->time_base.num;
                    player->setPlaybackStartOffsetInSeconds(static_cast<double>(product) / stream->time_base.den);
                }
                fillReadAhead(video);
                set = self->installVideoPlayer(generation, player);
            }
            if (!set) closeAll(pipelines);
            // Found is judged anew from the pipeline that came back, so a video track for which no
            // FFmpeg pipeline was built counts as no video.
            if (completionHandler) completionHandler(video != nullptr, set);
        });
}

// ---------------------------------------------------------------------------------------
// Teardown

void AVPCompositionPlayer::stopTrackPlayer(const PlayerRef& player, bool waitForChannel) {
    if (!player) return;
    // Comes before the forced pause, so that the pause is not reported back to the composition
    // player as a change of playback state.
    stopObserving(player);
    // Whatever kind it is, a dropped player stops playing.
    player->forcePause();
    // The pipeline is closed before the delegate hears that rendering has ended, so by then the
    // player has been paused and its source shut.
    if (const auto frames = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player)) {
        if (const auto pipeline = frames->videoTrackPipeline()) pipeline->closePipeline();
        if (const auto delegate = frames->videoFrameRenderDelegate()) delegate->frameRenderingHasComeToAnEnd();
    } else if (const auto channel = std::dynamic_pointer_cast<AVPAudioChannelPlayer>(player)) {
        // Rendering is halted before the pipeline that feeds the channel is closed.
        channel->haltRenderCallback();
        if (const auto pipeline = channel->audioPipeline()) pipeline->closePipeline();
        // Only destroyCompositionPlayer asks for this wait. A replaced player or an ordinary
        // teardown skips it, so those paths do not block on the channel's queue and leave its
        // queued frames in place.
        if (const auto frames = channel->audioChannel(); frames && waitForChannel) {
            // Queued frame work runs first, so that nothing refills the channel afterwards.
            channel->frameRetrievalQueue().sync([] {});
            frames->dequeueAllFrames();
        }
    } else if (const auto asset = std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(player)) {
        asset->destroyAudioPlayer();
    }
}

// Empties the structure in one locked step and stops the players afterwards, outside the lock,
// because stopping them takes the lock again. Work still under way keeps its old generation
// number: if it held 4 and this raises the count to 5, its later install or append is refused.
void AVPCompositionPlayer::dropCurrentPlayers(bool waitForChannels) {
    PlayerRef video;
    Players audio;
    {
        std::lock_guard guard(structureMutex_);
        // Work of the configuration still under way now belongs to no configuration.
        ++generation_;
        video = std::move(videoPlayer_);
        videoPlayer_.reset();
        audio.swap(audioTrackPlayers_);
        playbackAVMAssets_.clear();
    }
    // Cleared before the players are stopped, so the primary player is no longer one that is being
    // shut down.
    primaryTrackPlayer_.set({});
    stopTrackPlayer(video, waitForChannels);
    for (const auto& player : audio) stopTrackPlayer(player, waitForChannels);
}

// Does not wait for the audio channels and leaves the tracks-built flag as it is; a following
// configuration sets the flag when it finishes.
void AVPCompositionPlayer::tearDownCurrentPlaybackStructures() { dropCurrentPlayers(false); }

// The full shutdown: it waits for the channels' queued frame work, empties them and clears the
// tracks-built flag.
void AVPCompositionPlayer::destroyCompositionPlayer() {
    dropCurrentPlayers(true);
    setPlayerTracksAreBuilt(false);
    // The qualified call runs the base class version on the composition player itself; its track
    // players were already paused and dropped above.
    AVPPlayer::forcePause();
}

}  // namespace mediorb

// The composition player's configurations for camera raw sources: ARRI raw volumes, ARRI
// MXF clips, CineForm files, CinemaDNG volumes and RED clips. Each follows the shape of the
// file configurations: teardown and the colour transform, the family's asset, track
// pipelines for the first video track, a frame player over the video pipeline with the
// decoded picture size, audio track players, and the finishing step.
//
// The readers are reached through their service families. A video player is made only
// over a reader that decoded the size of its first picture: a player of size zero would
// never show anything while its configuration reported success.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPCompositionPlayerSupport.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPVideoFramePlayer.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
namespace log = outside::foundation::log;
using compositionsupport::closeAll;
using compositionsupport::fillReadAhead;
using compositionsupport::firstVideoPipeline;
using compositionsupport::Pipelines;
using compositionsupport::PipelineRef;

namespace {

// The synchronous configurations wait for their pipeline builder. Building a track
// pipeline opens the clip and reads its first headers; a builder that has not answered
// after this long is taken as lost, so that the caller's thread is not held for ever.
constexpr auto kPipelineBuildLimit = std::chrono::seconds(120);

// The key of the item's metadata in the decoding options.
constexpr const char* kDecodingOptionsMetadataKey = "metadata";

// Both sides must be positive, so 1920 by 0 is refused just like the 0 by 0 that the RED step uses
// when a reader has no decode queue.
bool hasArea(avm::AVMSize size) { return size.width > 0 && size.height > 0; }

// Completion handlers are optional, and calling an empty std::function throws, so the outcome is
// dropped when no handler was given.
void callHandler(const AVPCompositionPlayer::CompletionHandler& handler, bool value) {
    if (handler) handler(value);
}

// Builds the pipelines of one track and waits until the builder's completion, in which
// `inCompletion` runs, is over. False when the builder did not answer within the limit:
// its pipelines are then closed when they come.
bool buildTrackPipelinesAndWait(const std::shared_ptr<avm::AVMAssetFileIOPipeline>& filePipeline,
                                const std::shared_ptr<avm::AVMAssetTrack>& track, const std::filesystem::path& url,
                                const avm::AVMOptions& options, std::function<void(const Pipelines&)> inCompletion) {
    // The stage moves from pending to running to done, or from pending to abandoned. A completion
    // that has started can no longer be abandoned, which lets callers pass an inCompletion that
    // captures their locals by reference.
    enum class Stage { pending, running, done, abandoned };
    // Held by shared_ptr from both the waiting call and the builder's callback, because after a
    // timeout the callback may still come when this call's stack frame is long gone.
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = Stage::pending;
    };
    auto wait = std::make_shared<Wait>();
    filePipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, url, options, [wait, inCompletion = std::move(inCompletion)](Pipelines pipelines) {
            {
                // The lock settles the race at the time limit: either the callback claims the
                // running stage first and the waiter stays, or the waiter has abandoned it and the
                // callback closes the pipelines without touching inCompletion.
                std::lock_guard lock(wait->mutex);
                if (wait->stage == Stage::abandoned) {
                    closeAll(pipelines);
                    return;
                }
                wait->stage = Stage::running;
            }
            // Runs without the mutex, since it may decode a picture. The waiter stays blocked
            // meanwhile because the stage is running, so whatever inCompletion refers to in the
            // caller is still alive.
            inCompletion(pipelines);
            {
                std::lock_guard lock(wait->mutex);
                wait->stage = Stage::done;
            }
            wait->changed.notify_all();
        });
    // Taken after the build call has returned. A builder that calls back at once on this same
    // thread would otherwise lock a mutex this thread already holds. In that case the stage is
    // already done here and both waits pass without blocking.
    std::unique_lock lock(wait->mutex);
    // The limit covers only the time until the completion starts. If it starts at 119 seconds and
    // works for 10, the predicate is true at 120, the second wait takes over, and the function
    // returns true at about 129 seconds.
    if (!wait->changed.wait_for(lock, kPipelineBuildLimit, [&] { return wait->stage != Stage::pending; })) {
        // The lock is still held after the timed wait, so no callback can slip in between the last
        // look at the stage and this change.
        wait->stage = Stage::abandoned;
        return false;
    }
    // Once the completion has started, its work (a first-frame decode) ends by itself.
    wait->changed.wait(lock, [&] { return wait->stage == Stage::done; });
    return true;
}

// Stops players that belong to no composition player any more.
void stopOrphanedPlayers(const AVPCompositionPlayer::PlayerRef& video, const AVPCompositionPlayer::Players& audio) {
    // A null player, or one that is not a frame player, fails the cast and is passed over, so
    // callers need not check first.
    if (const auto frames = std::dynamic_pointer_cast<AVPVideoFramePlayer>(video))
        if (const auto pipeline = frames->videoTrackPipeline()) pipeline->closePipeline();
    for (const auto& player : audio) {
        if (const auto channel = std::dynamic_pointer_cast<AVPAudioChannelPlayer>(player)) {
            // The render callback is halted before the pipeline is closed, so the order goes from
            // the consumer of the sound to its source.
            channel->haltRenderCallback();
            if (const auto pipeline = channel->audioPipeline()) pipeline->closePipeline();
        }
    }
}

// A frame rate code under "Frame Rate" of the item's metadata becomes the volume's
// presentation rate; "Unknown" (or any other text) keeps the volume's own.
void applyMetadataFrameRate(const avm::AVMOptions& decodingOptions, avm::AVMFrameVolume& volume) {
    const avm::AVMOptions* metadata = decodingOptions.dictionaryValue(kDecodingOptionsMetadataKey);
    const avm::AVMOptionValue* rate = metadata ? metadata->find(kAVPMediaMetadataFrameRate) : nullptr;
    // A text is turned away before a number is asked for, so a text value leaves the rate alone
    // whatever it says. Missing metadata or a missing entry ends here as well.
    if (!rate || rate->isString()) return;
    if (const auto code = rate->unsignedValue()) volume.setPresentationFrameRate(*code);
}

}  // namespace

// What differs between the ARRI MXF and the CineForm video step.
struct AVPCompositionPlayer::FileVideoRecipe {
    // Also used as the first audio source of the file, ahead of the external audio files.
    URL url;
    // May be null when the family could not open the file. configurePlayerForRawFile checks it
    // before it uses anything else, so the recipe makers leave that check to it.
    AssetRef asset;
    std::shared_ptr<avm::AVMAssetFileIOPipeline> filePipeline;
    Options options;
    // The reader is the family's video reader.
    std::function<bool(const std::shared_ptr<avm::AVMAssetTrackReader>&)> readerIsOfFamily;
    // Called from the builder's completion, with a size whose sides are both positive.
    std::function<PlayerRef(const PipelineRef&, avm::AVMSize)> makePlayer;
    const char* family = "";
};

// ---------------------------------------------------------------------------------------
// Options

AVPCompositionPlayer::Options AVPCompositionPlayer::optionsWithColorTransformer(const TransformerRef& colorTransformer,
                                                                              const Options& decodingOptions) {
    // Without a transformer the caller's options go through unchanged, so no null entry is stored
    // under the transformer key.
    if (!colorTransformer) return decodingOptions;
    Options options;
    options.set(cc::kAVMColorTransformerKey, colorTransformer);
    return options.merged(decodingOptions);
}

// Starts from the decoder's defaults, merges the working options and decides the proxy entries
// last, so the scale factor overrules a proxy mode or factor that came in from either. For
// example, 0.5 gives factor 1, 0.25 gives factor 2, and 1.0 or no scale at all turns the proxy
// off.
AVPCompositionPlayer::Options AVPCompositionPlayer::arriProxySettingsForOptions(const Options& workingOptions,
                                                                              const FrameVolumeRef& volume) {
    Options settings = services::ArriRawServices::current()->defaultProxySettings();
    if (workingOptions.boolValue(cc::kAVMUseGPUAccelerationKey).value_or(false))
        settings.set(std::string(services::kARRUseGPUDecoderKey), true);
    // An ARRI MXF file passes no volume, and the key is then left out instead of being set to
    // null.
    if (volume) settings.set(std::string(services::kARRRawVolumeObjectKey), volume);
    settings = settings.merged(workingOptions);
    // Half size and a little below decode at proxy factor 1, smaller sizes at factor 2;
    // the bounds are those the decoder's proxy sizes were chosen for (0.5 as a float,
    // 0.34 as a double).
    const std::optional<double> scale = workingOptions.doubleValue(cc::kAVMScaleFactorKey);
    // Clamped first: a value beyond the range of a float has no float to compare.
    const float s = scale ? static_cast<float>(std::isnan(*scale) ? *scale : std::clamp(*scale, -1.0, 1.0)) : 0.0f;
    // The scale is rounded to float before it is compared. 0.34 becomes about 0.3400000036, which
    // is not below the double bound, so it still gets factor 1. A NaN fails both comparisons and
    // ends with the proxy off, while zero and negative values fall through to factor 2.
    if (scale && s <= 0.5f && static_cast<double>(s) >= 0.34) {
        settings.set(std::string(services::kARRProxyModeKey), true);
        settings.set(std::string(services::kARRProxyFactorKey), std::uint64_t{1});
    } else if (scale && static_cast<double>(s) < 0.34) {
        settings.set(std::string(services::kARRProxyModeKey), true);
        settings.set(std::string(services::kARRProxyFactorKey), std::uint64_t{2});
    } else {
        settings.set(std::string(services::kARRProxyModeKey), false);
        // The defaults or the working options may have brought in a factor; it is removed so that
        // none is left beside a proxy mode that is off.
        settings.remove(services::kARRProxyFactorKey);
    }
    return settings;
}

// Fills gaps only: an entry the caller has set is kept whatever its value, so a scale factor of 1
// stays 1 and just the missing bit depth becomes 8.
AVPCompositionPlayer::Options AVPCompositionPlayer::cineformPipelineOptions(const Options& workingOptions) {
    Options options = workingOptions;
    if (!options.contains(cc::kAVMScaleFactorKey)) options.set(cc::kAVMScaleFactorKey, 8);
    if (!options.contains(cc::kAVMDesiredOutputBitDepthKey)) options.set(cc::kAVMDesiredOutputBitDepthKey, 8);
    return options;
}

// ---------------------------------------------------------------------------------------
// The synchronous configurations: ARRI raw, ARRI MXF, CineForm

void AVPCompositionPlayer::finishSynchronousRawConfiguration(std::uint64_t generation, const PlayerRef& videoPlayer,
                                                             const FrameVolumeRef& arriVolume, const URLs& audioFiles,
                                                             const CompletionHandler& completionHandler) {
    // These locals are filled by reference from the handler passed below, so that handler has to
    // run before audioTrackPlayersForAudioFileURLs returns. The main queue block then takes its
    // own copies.
    Players audioPlayers;
    Assets audioAssets;
    if (!audioFiles.empty())
        audioTrackPlayersForAudioFileURLs(audioFiles, [&](Players players, Assets assets) {
            audioPlayers = std::move(players);
            audioAssets = std::move(assets);
        });
    // The queued block holds the player weakly, so a player released before the main queue gets to
    // it is not kept alive by its own configuration.
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    outside::foundation::MainQueue::shared().async(
        [weak, generation, videoPlayer, arriVolume, audioPlayers, audioAssets, completionHandler] {
            const auto self = weak.lock();
            if (!self) {
                // With the composition player gone nobody else will stop these players, so their
                // pipelines are closed here before the failure is reported.
                stopOrphanedPlayers(videoPlayer, audioPlayers);
                callHandler(completionHandler, false);
                return;
            }
            // A configuration torn down meanwhile stops what it made; the finishing step
            // then reports NO.
            if (self->installVideoPlayer(generation, videoPlayer) && arriVolume) self->arriRawVolume_.set(arriVolume);
            // The generation goes along with each step, since a newer configuration may have begun
            // while this block was waiting in the queue.
            for (const auto& asset : audioAssets) self->appendAsset(generation, asset);
            self->appendAudioPlayers(generation, audioPlayers, nullptr);
            self->finishConfiguration(generation, false, completionHandler);
        });
}

// Despite its name this blocks the calling thread while the pipelines are built and the first
// frame is decoded. Early failures call the handler on that thread before the function returns;
// once a video player is made, the answer comes later from the main queue.
void AVPCompositionPlayer::asynchronuslyConfigurePlayerForArriRawVolue(const URL& url, const URLs& externalAudioFileURLs,
                                                                      const TransformerRef& colorTransformer,
                                                                      const Options& decodingOptions,
                                                                      CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    // The transformer is put into the options here because the ARRI raw video step takes its
    // options as given and does not ask the player for a transformer.
    const Options workingOptions = optionsWithColorTransformer(colorTransformer, decodingOptions);
    const FrameVolumeRef volume = url.empty() ? nullptr : services::ArriRawServices::current()->volumeForURL(url);
    // A volume without frames is refused like a missing one, as the video step takes the front of
    // the frame list.
    if (!volume || volume->orderedFrameURLs().empty()) return callHandler(completionHandler, false);
    PlayerRef made;
    // Capturing a local by reference works because the video step answers before it returns, on
    // its failure paths too.
    asynchronuslyAddVideoPlayerForArriRawVolume(volume, workingOptions, [&made](PlayerRef player) { made = std::move(player); });
    if (!made) return callHandler(completionHandler, false);
    URLs audioFiles;
    std::error_code error;
    // The overload with an error code returns false when the path cannot be examined, where the
    // other one would throw. A sound file that is missing or out of reach is then left out, and
    // the clip plays without it.
    if (const auto& sound = volume->audioFileURL(); sound && std::filesystem::exists(*sound, error)) audioFiles.push_back(*sound);
    // The clip's own sound comes first and the external files follow in the order the caller gave.
    audioFiles.insert(audioFiles.end(), externalAudioFileURLs.begin(), externalAudioFileURLs.end());
    finishSynchronousRawConfiguration(generation, made, volume, audioFiles, completionHandler);
}

// Makes the player and hands it to the handler without installing it. In the full configuration,
// finishSynchronousRawConfiguration installs it on the main queue.
void AVPCompositionPlayer::asynchronuslyAddVideoPlayerForArriRawVolume(const FrameVolumeRef& volume,
                                                                      const Options& decodingOptions,
                                                                      const VideoPlayerHandler& completionHandler) {
    // Reads the current generation and does not begin a new one, because this is a step within a
    // configuration and a new generation would make that configuration stale.
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    auto answer = [&completionHandler](PlayerRef player) {
        if (completionHandler) completionHandler(std::move(player));
    };
    if (!volume || volume->orderedFrameURLs().empty()) return answer(nullptr);
    const auto arri = services::ArriRawServices::current();
    const AssetRef asset = arri->assetForMediaVolume(volume);
    if (!asset) return answer(nullptr);
    appendAsset(generation, asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
    const auto filePipeline = track ? arri->pipelineForAsset(asset) : nullptr;
    if (!filePipeline) return answer(nullptr);
    const Options settings = arriProxySettingsForOptions(decodingOptions, volume);
    const URL firstFrame = volume->orderedFrameURLs().front();
    PlayerRef made;
    // The lambda refers to locals of this call, which holds because the wait returns either after
    // the lambda has finished or after it has been barred from running.
    const bool built = buildTrackPipelinesAndWait(filePipeline, track, volume->volumeURL(), settings, [&](const Pipelines& pipelines) {
        const PipelineRef video = firstVideoPipeline(pipelines);
        const auto reader =
            video ? std::dynamic_pointer_cast<services::ARRVideoAssetTrackReader>(video->trackReader()) : nullptr;
        const auto queue = reader ? reader->decodeQueue() : nullptr;
        // The decode queue has to accept the first frame's settings before a picture is tried. The
        // picture is decoded with the same settings as the pipeline, so the size given to the
        // player already reflects the chosen proxy mode.
        if (queue && queue->configureSettingsBasedOnRawFile(firstFrame, settings)) {
            const avm::AVMImageRef image = arri->imageForSequenceFileAtURL(firstFrame, settings);
            if (image && hasArea(image->dimensions())) {
                made = AVPVideoFramePlayer::videoPlayerWithARRAssetVolumeTrackPipeline(video, image->dimensions());
                fillReadAhead(video);
            } else {
                log::warning("the first ARRI raw frame {} could not be decoded; the clip is not played", firstFrame.string());
            }
        }
        // Catches each way of ending without a player: no video pipeline, a reader of another
        // type, refused settings or no picture. The whole set is closed, not just the video
        // pipeline.
        if (!made) closeAll(pipelines);
    });
    // After a timeout made is still null, so the handler gets no player; pipelines that arrive
    // later are closed by the abandoned callback.
    if (!built) log::error("the ARRI raw pipelines of {} were not built in time", volume->volumeURL().string());
    answer(made);
}

// The shared path of ARRI MXF and CineForm. It blocks until the pipelines are built, takes the
// picture size from the reader, and passes the player on to finishSynchronousRawConfiguration.
// What differs between the families comes in through the recipe.
void AVPCompositionPlayer::configurePlayerForRawFile(std::uint64_t generation, const FileVideoRecipe& recipe,
                                                     const URLs& externalAudioFileURLs,
                                                     const CompletionHandler& completionHandler) {
    if (!recipe.asset) return callHandler(completionHandler, false);
    appendAsset(generation, recipe.asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, recipe.asset);
    // The track is looked up only after the asset was checked, and both it and the file pipeline
    // are needed before a build can start.
    if (!track || !recipe.filePipeline) return callHandler(completionHandler, false);
    PlayerRef made;
    const bool built = buildTrackPipelinesAndWait(recipe.filePipeline, track, recipe.url, recipe.options, [&](const Pipelines& pipelines) {
        // Only the first video pipeline is looked at.
        const PipelineRef video = firstVideoPipeline(pipelines);
        const auto reader = video ? video->trackReader() : nullptr;
        if (reader && recipe.readerIsOfFamily(reader)) {
            // The size is read from the reader itself; no separate first picture is requested
            // here, unlike in the ARRI raw and CinemaDNG steps.
            const avm::AVMSize dimensions = reader->decodedDimensions();
            if (hasArea(dimensions)) {
                made = recipe.makePlayer(video, dimensions);
                fillReadAhead(video);
            } else {
                log::warning("the {} reader of {} decodes no picture; the file is not played", recipe.family, recipe.url.string());
            }
        }
        if (!made) closeAll(pipelines);
    });
    if (!built) log::error("the {} pipelines of {} were not built in time", recipe.family, recipe.url.string());
    // Also reached after a timeout, in which case the error above was logged and no player exists.
    if (!made) return callHandler(completionHandler, false);
    // The media file is offered as its own first audio source, since picture and sound can share
    // one container. An ARRI raw volume names a separate sound file instead.
    URLs audioFiles{recipe.url};
    audioFiles.insert(audioFiles.end(), externalAudioFileURLs.begin(), externalAudioFileURLs.end());
    finishSynchronousRawConfiguration(generation, made, nullptr, audioFiles, completionHandler);
}

void AVPCompositionPlayer::configurePlayerForArriMXFMediaFile(const URL& url, const URLs& externalAudioFileURLs,
                                                              const TransformerRef& colorTransformer,
                                                              const Options& decodingOptions,
                                                              CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    const auto arri = services::ArriRawServices::current();
    // The file is tested before an asset is requested, so an empty path or a file of another kind
    // fails without opening anything as ARRI MXF.
    if (url.empty() || !arri->isAnArriMXFMediaFile(url)) return callHandler(completionHandler, false);
    FileVideoRecipe recipe;
    recipe.url = url;
    recipe.asset = arri->assetForMediaFileAtURL(url);
    recipe.filePipeline = arri->pipelineForAsset(recipe.asset);
    recipe.options = arriProxySettingsForOptions(optionsWithColorTransformer(colorTransformer, decodingOptions), nullptr);
    // A pipeline whose reader is not the ARRI one is refused here, and its set is then closed by
    // configurePlayerForRawFile.
    recipe.readerIsOfFamily = [](const std::shared_ptr<avm::AVMAssetTrackReader>& reader) {
        return std::dynamic_pointer_cast<services::ARRVideoAssetTrackReader>(reader) != nullptr;
    };
    recipe.makePlayer = [](const PipelineRef& pipeline, avm::AVMSize dimensions) -> PlayerRef {
        return AVPVideoFramePlayer::videoPlayerWithARRAssetVolumeTrackPipeline(pipeline, dimensions);
    };
    recipe.family = "ARRI MXF";
    configurePlayerForRawFile(generation, recipe, externalAudioFileURLs, completionHandler);
}

void AVPCompositionPlayer::configurePlayerForCineformMediaFile(const URL& url, const URLs& externalAudioFileURLs,
                                                               const TransformerRef& colorTransformer,
                                                               const Options& decodingOptions,
                                                               CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    const auto cineform = services::CineFormServices::current();
    FileVideoRecipe recipe;
    recipe.url = url;
    // An empty path gives a null asset, which configurePlayerForRawFile reports as a failure; this
    // function has no early return of its own.
    recipe.asset = url.empty() ? nullptr : cineform->assetForCineformFileAtURL(url);
    recipe.filePipeline = cineform->pipelineForAsset(recipe.asset);
    recipe.options = cineformPipelineOptions(optionsWithColorTransformer(colorTransformer, decodingOptions));
    // The pipeline is the CineForm family's, so its video reader is the CineForm reader.
    recipe.readerIsOfFamily = [](const std::shared_ptr<avm::AVMAssetTrackReader>&) { return true; };
    recipe.makePlayer = [](const PipelineRef& pipeline, avm::AVMSize dimensions) -> PlayerRef {
        return AVPVideoFramePlayer::videoPlayerWithCineformAssetVolumeTrackPipeline(pipeline, dimensions);
    };
    recipe.family = "CineForm";
    configurePlayerForRawFile(generation, recipe, externalAudioFileURLs, completionHandler);
}

void AVPCompositionPlayer::addVideoPlayerForArriMXFFile(const URL&, const Options&, const VideoPlayerHandler& completionHandler) {
    if (completionHandler) completionHandler(nullptr);
}

// ---------------------------------------------------------------------------------------
// The asynchronous configurations: CinemaDNG, RED

void AVPCompositionPlayer::asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(const URL& url,
                                                                              const URLs& externalAudioFileURLs,
                                                                              const TransformerRef& colorTransformer,
                                                                              const Options& decodingOptions,
                                                                              CompletionHandler completionHandler) {
    // Has to come before the video step, which gets the transformer from the player through
    // colorTransformer(). The decoding options are therefore passed on without it.
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    const FrameVolumeRef volume = url.empty() ? nullptr : services::CinemaDngServices::current()->volumeForURL(url);
    if (!volume) return callHandler(completionHandler, false);
    // Done before the video step, so the asset and the pipelines are made from a volume that
    // already carries the new rate.
    applyMetadataFrameRate(decodingOptions, *volume);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    // The result of the video step is ignored: external sound is still added when no pictures
    // could be set up, and the finishing step gives the final answer. The RED configuration skips
    // the sound in that case.
    asynchronuslyAddVideoPlayerForCinemaDNGVolume(
        volume, decodingOptions, [weak, generation, externalAudioFileURLs, completionHandler](bool) {
            const auto self = weak.lock();
            if (!self) return callHandler(completionHandler, false);
            if (const auto video = self->videoPlayer()) self->primaryTrackPlayer_.set(video);
            self->asynchronuslyAddAudioFileURLs(generation, externalAudioFileURLs, [weak, generation, completionHandler](bool) {
                // The player is locked anew in each stage, because it may be released between the
                // video and the audio step. The handler then still gets its answer, which is
                // false.
                if (const auto self = weak.lock()) self->finishConfiguration(generation, true, completionHandler);
                else callHandler(completionHandler, false);
            });
        });
}

void AVPCompositionPlayer::asynchronuslyAddVideoPlayerForCinemaDNGVolume(const FrameVolumeRef& volume,
                                                                        const Options& decodingOptions,
                                                                        CompletionHandler completionHandler) {
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    if (!volume || volume->orderedFrameURLs().empty()) return callHandler(completionHandler, false);
    // Kept only once the volume is known to have frames, but before the pipelines exist, so it
    // stays set when a later step fails.
    dngVolume_.set(volume);
    const auto dng = services::CinemaDngServices::current();
    const AssetRef asset = dng->assetForMediaVolume(volume);
    if (!asset) return callHandler(completionHandler, false);
    appendAsset(generation, asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
    const auto filePipeline = track ? dng->pipelineForAsset(asset) : nullptr;
    if (!filePipeline) return callHandler(completionHandler, false);
    Options options;
    options.set(std::string(services::kADBCinemaDNGVolumeObjectKey), volume);
    options = options.merged(decodingOptions);
    // Set after the merge, so the player's own transformer replaces any that came with the
    // decoding options.
    if (const auto transformer = colorTransformer()) options.set(cc::kAVMColorTransformerKey, transformer);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    // Nothing waits here, unlike in the ARRI steps. The callback therefore owns copies of the
    // first frame's path and the handler, and holds the player weakly.
    filePipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, volume->volumeURL(), options,
        [weak, generation, firstFrame = volume->orderedFrameURLs().front(), completionHandler](Pipelines pipelines) {
            const auto self = weak.lock();
            const PipelineRef video = firstVideoPipeline(pipelines);
            const auto reader =
                video ? std::dynamic_pointer_cast<services::ADBVideoAssetTrackReader>(video->trackReader()) : nullptr;
            // Becomes true only when the player was installed for this generation. An undecodable
            // frame, a released player or a configuration replaced meanwhile leaves it false, and
            // the pipelines are closed below.
            bool set = false;
            if (self && reader) {
                const avm::AVMImageRef image = reader->imageForDNGFileAtURL(firstFrame);
                if (image && hasArea(image->dimensions())) {
                    auto player = AVPVideoFramePlayer::videoPlayerWithADBAssetVolumeTrackPipeline(video, image->dimensions());
                    fillReadAhead(video);
                    set = self->installVideoPlayer(generation, player);
                } else {
                    log::warning("the first CinemaDNG frame {} could not be decoded; the clip is not played",
                                 firstFrame.string());
                }
            }
            if (!set) closeAll(pipelines);
            callHandler(completionHandler, set);
        });
}

void AVPCompositionPlayer::asynchronuslyConfigurePlayerForREDFile(const URL& url, const URLs& externalAudioFileURLs,
                                                                 const TransformerRef& colorTransformer,
                                                                 const Options& decodingOptions,
                                                                 CompletionHandler completionHandler) {
    const std::uint64_t generation = beginConfiguration(colorTransformer);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    asynchronuslyAddVideoPlayerForREDFileAtURL(
        url, decodingOptions, [weak, generation, externalAudioFileURLs, completionHandler](bool videoSet) {
            const auto self = weak.lock();
            if (!self) return callHandler(completionHandler, false);
            // Sound the user chose goes with the pictures; without pictures the clip fails.
            if (!videoSet || externalAudioFileURLs.empty()) return self->finishConfiguration(generation, false, completionHandler);
            // Reached only with pictures set and at least one external file. The audio result is
            // not looked at, so a sound file that fails does not by itself end the configuration
            // here.
            self->asynchronuslyAddAudioFileURLs(generation, externalAudioFileURLs, [weak, generation, completionHandler](bool) {
                if (const auto self = weak.lock()) self->finishConfiguration(generation, false, completionHandler);
                else callHandler(completionHandler, false);
            });
        });
}

void AVPCompositionPlayer::asynchronuslyAddVideoPlayerForREDFileAtURL(const URL& url, const Options& decodingOptions,
                                                                     CompletionHandler completionHandler) {
    const std::uint64_t generation = generation_.load();
    installVideoPlayer(generation, nullptr);
    const auto red = services::RedServices::current();
    // An empty path never reaches the service and takes the same exit as a file that gives no
    // asset.
    const AssetRef asset = url.empty() ? nullptr : red->assetForR3DFileAtURL(url);
    if (!asset) return callHandler(completionHandler, false);
    appendAsset(generation, asset);
    const auto track = firstTrackOfMediaType(avm::kAVMMediaTypeVideo, asset);
    const auto filePipeline = track ? red->pipelineForAsset(asset) : nullptr;
    if (!filePipeline) return callHandler(completionHandler, false);
    Options options = decodingOptions;
    if (const auto transformer = colorTransformer()) options.set(cc::kAVMColorTransformerKey, transformer);
    std::weak_ptr<AVPCompositionPlayer> weak = weak_from_this();
    filePipeline->asynchronuslyBuildTrackPipelinesForAssetTracks(
        {track}, url, options, [weak, generation, url, completionHandler](Pipelines pipelines) {
            const auto self = weak.lock();
            PlayerRef player;
            // Remembers which pipeline feeds the player, so the read loop below can treat it
            // differently from the rest.
            PipelineRef playerPipeline;
            for (const auto& pipeline : pipelines) {
                const auto pipelineTrack = pipeline ? pipeline->assetTrack() : nullptr;
                // The first video pipeline with a usable picture size wins. One without a size
                // does not end the search: if the first gives 0 by 0 and the second 4096 by 2160,
                // the second gets the player.
                if (player || !pipelineTrack || pipelineTrack->mediaType() != avm::kAVMMediaTypeVideo) continue;
                const auto reader = std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(pipeline->trackReader());
                const auto queue = reader ? reader->decodeQueue() : nullptr;
                const avm::AVMSize dimensions = queue ? queue->decodedVideoDimensions() : avm::AVMSize{0, 0};
                if (hasArea(dimensions)) {
                    player = AVPVideoFramePlayer::videoPlayerWithREDVideoTrackPipeLine(pipeline, dimensions);
                    playerPipeline = pipeline;
                } else if (reader) {
                    log::warning("the RED clip {} gives no picture size; it is not played", url.string());
                }
            }
            for (const auto& pipeline : pipelines) {
                if (!pipeline || !pipeline->trackReader()) continue;
                // The player's pipeline is filled ahead, while each of the others reads a single
                // segment. Pipelines without a reader were passed over above.
                if (pipeline == playerPipeline) fillReadAhead(pipeline);
                else pipeline->trackReader()->readNextDataSegment();
            }
            // Installing comes last and only with a live composition player. If it is refused
            // because the generation has moved on, the whole set is closed, including the pipeline
            // just filled.
            const bool set = self && player && self->installVideoPlayer(generation, player);
            if (!set) closeAll(pipelines);
            callHandler(completionHandler, set);
        });
}

}  // namespace mediorb

/*
 * Feeds a converter from an asset held in the media base layer. Stored properties sit behind one
 * mutex, and the other methods reach them through the locking accessors. Video goes through
 * configureInputFromTracks, which asks the converter for a pipeline per usable video track and
 * stores the list. Audio takes a separate path: a fresh folder is made, the channel bridge is
 * started on it, and the calling thread blocks until the bridge reports its files. Failures on the
 * audio path come back as an empty list.
 */
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioChannelFilesBridge.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using outside::foundation::Error;

namespace {

// Runs one extraction of the channel bridge on a queue of its own and waits for its handler:
// the files when the bridge reported no error and wrote some, else none.
template <class Start>
std::vector<std::filesystem::path> collectChannelFiles(Start start) {
    // The queue, group and result live on this stack frame and the handler refers to them by
    // reference, so the function must not return before the handler has run. The group is entered
    // before the start so that the wait cannot pass early.
    outside::foundation::SerialQueue queue("queue");
    outside::foundation::DispatchGroup group;
    std::vector<std::filesystem::path> kept;
    group.enter();
    start(queue, [&](std::vector<std::filesystem::path> urls, std::optional<Error> error) {
        // Files that arrive together with an error are dropped, so a partial extraction yields
        // nothing. An empty list without an error also yields nothing, but is not logged.
        if (!error && !urls.empty()) kept = std::move(urls);
        else if (error) outside::foundation::log::error("Audio channel extraction failed: {}", error->message());
        group.leave();
    });
    // The bridge calls its handler exactly once, whatever happens.
    group.wait();
    return kept;
}

}  // namespace

std::optional<av::AVMediaType> AVCInternalNonAVMediaAssetConverterInput::avmMediaTypeToAVMediaType(avm::AVMMediaType mediaType) {
    switch (mediaType) {
        case avm::kAVMMediaTypeAudio: return av::AVMediaTypeAudio;
        case avm::kAVMMediaTypeVideo: return av::AVMediaTypeVideo;
        case avm::kAVMMediaTypeTimecode: return av::AVMediaTypeTimecode;
        default: return std::nullopt;
    }
}

// --- Properties ---

AVCInternalNonAVMediaAssetConverterInput::AVMAssetRef AVCInternalNonAVMediaAssetConverterInput::nonNativeMediaFileAsset() const {
    // The lock covers just the copy of the shared pointer, and that copy keeps the asset alive for
    // the caller even if another is set meanwhile. The mutex is not recursive, so code that holds
    // it must not call these accessors.
    std::lock_guard lock(mutex_);
    return nonNativeMediaFileAsset_;
}
void AVCInternalNonAVMediaAssetConverterInput::setNonNativeMediaFileAsset(AVMAssetRef asset) {
    std::lock_guard lock(mutex_);
    nonNativeMediaFileAsset_ = std::move(asset);
}
AVCInternalNonAVMediaAssetConverterInput::AVMAssetIOPipelineRef AVCInternalNonAVMediaAssetConverterInput::inputPipeline() const {
    std::lock_guard lock(mutex_);
    return inputPipeline_;
}
void AVCInternalNonAVMediaAssetConverterInput::setInputPipeline(AVMAssetIOPipelineRef pipeline) {
    std::lock_guard lock(mutex_);
    inputPipeline_ = std::move(pipeline);
}
std::optional<std::vector<AVCInternalNonAVMediaAssetConverterInput::AVMAssetTrackIOPipelineRef>>
AVCInternalNonAVMediaAssetConverterInput::inputTrackPipelines() const {
    std::lock_guard lock(mutex_);
    return inputTrackPipelines_;
}
void AVCInternalNonAVMediaAssetConverterInput::setInputTrackPipelines(
    std::optional<std::vector<AVMAssetTrackIOPipelineRef>> pipelines) {
    std::lock_guard lock(mutex_);
    inputTrackPipelines_ = std::move(pipelines);
}
std::filesystem::path AVCInternalNonAVMediaAssetConverterInput::inputURL() const {
    std::lock_guard lock(mutex_);
    return inputURL_;
}
void AVCInternalNonAVMediaAssetConverterInput::setInputURL(std::filesystem::path url) {
    std::lock_guard lock(mutex_);
    inputURL_ = std::move(url);
}

// --- The source's audio ---

bool AVCInternalNonAVMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(const std::filesystem::path&,
                                                                                const DecoderInputs&) const {
    // Without an asset the answer is no, and null entries in its track list are passed over.
    auto asset = nonNativeMediaFileAsset();
    if (!asset) return false;
    for (const auto& track : asset->tracks())
        if (track && track->mediaType() == avm::kAVMMediaTypeAudio) return true;
    return false;
}

bool AVCInternalNonAVMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
    const std::filesystem::path& mediaFileURL, const DecoderInputs& decoderInputs) const {
    // These questions are chained through virtual calls: any audio track means conversion is
    // needed, and needed means possible. A subclass that overrides the first one therefore changes
    // all three answers.
    return mediaFileHasDecodableAudioTracks(mediaFileURL, decoderInputs);
}

bool AVCInternalNonAVMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(
    const std::filesystem::path& mediaFileURL, const DecoderInputs& decoderInputs) const {
    return mediaFileAudioNeedsToBeConvertedToAUniversalFormat(mediaFileURL, decoderInputs);
}

std::optional<std::filesystem::path> AVCInternalNonAVMediaAssetConverterInput::makeChannelFolder(
    const std::filesystem::path& tempDirectory) {
    char seconds[64];
    // %f prints six decimals, so a time of 1234.5 gives the name Audio-1234.500000, and a second
    // call in the same microsecond would want the same name.
    std::snprintf(seconds, sizeof seconds, "%f", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    const std::string base = std::string("Audio-") + seconds;
    std::error_code error;
    std::filesystem::create_directories(tempDirectory, error);
    // The name carries the time, so it is normally new. Whatever lies there is never
    // emptied: a file, a link or an empty folder is removed, a folder holding anything
    // makes the next "-N" name be tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Attempt 0 uses the plain name and attempts 1 to 99 add a suffix, as in
        // Audio-1234.500000-1. If the parent folder could not be created, every attempt fails and
        // the result is none.
        const auto folder = tempDirectory / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        const auto status = std::filesystem::symlink_status(folder, error);
        if (std::filesystem::exists(status)) {
            // The status is that of the entry itself, so a link to a folder does not count as a
            // folder, and removing it leaves its target alone. If the emptiness check fails it
            // reports false, and the folder is skipped as though it held files.
            if (std::filesystem::is_directory(status) && !std::filesystem::is_empty(folder, error)) continue;
            if (!std::filesystem::remove(folder, error)) continue;
        }
        // This returns false when the folder already exists, so one that appeared since the check
        // above is not taken over; the next name is tried instead.
        if (std::filesystem::create_directory(folder, error)) return folder;
    }
    outside::foundation::log::error("No folder for the audio channel files in {}", tempDirectory.string());
    return std::nullopt;
}

std::vector<std::filesystem::path> AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const std::filesystem::path& mediaFileURL, const std::filesystem::path& tempDirectory, std::uint64_t) {
    const auto folder = makeChannelFolder(tempDirectory);
    if (!folder) return {};
    // Capturing the folder and the path by reference is sound because collectChannelFiles waits
    // for the bridge before it returns.
    return collectChannelFiles([&](outside::foundation::SerialQueue& queue, AVCAudioChannelFilesCompletion handler) {
        AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(
            mediaFileURL, *folder, queue, std::move(handler));
    });
}

std::vector<std::filesystem::path> AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForFormatContext(
    AVFormatContext* formatContext, const std::filesystem::path& tempDirectory, std::uint64_t) {
    const auto folder = makeChannelFolder(tempDirectory);
    if (!folder) return {};
    // The wait also bounds how long the context is needed here: the caller must keep it open until
    // this call returns.
    return collectChannelFiles([&](outside::foundation::SerialQueue& queue, AVCAudioChannelFilesCompletion handler) {
        AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(formatContext, *folder,
                                                                                                   queue, std::move(handler));
    });
}

// --- Reading ---

void AVCInternalNonAVMediaAssetConverterInput::asynchronuslyConfigureInputTracks(const std::vector<Track>&, const AVMOptions&,
                                                                                 ConfigurationHandler completionHandler) {
    converterQueue()->async([handler = std::move(completionHandler)] {
        // nullopt is what signals success; an empty Error would be taken as a failure.
        if (handler) handler(std::nullopt);
    });
}

void AVCInternalNonAVMediaAssetConverterInput::configureInputFromTracks(
    const std::vector<Track>& tracks, const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
    std::vector<AVMAssetTrackIOPipelineRef> pipelines;
    std::optional<AVMOptions> videoOptions;
    // A separate flag is needed because the converter may answer with no options, and that answer
    // must not lead to a second request for the next video track.
    bool videoOptionsTaken = false;
    for (const auto& entry : tracks) {
        const auto* held = std::get_if<std::shared_ptr<avm::AVMAssetTrack>>(&entry);
        // Entries that hold another kind of track, a null track or non-video media are skipped.
        // With a null converter every entry is skipped.
        if (!held || !*held || (*held)->mediaType() != avm::kAVMMediaTypeVideo || !converter) continue;
        const auto& track = *held;
        // The options of the first video track serve every video track.
        if (!videoOptionsTaken) {
            videoOptionsTaken = true;
            videoOptions = converter->videoConversionOptionsForVideoTrack(entry);
        }
        auto options = converter->conversionOptions();
        // The scale factor is copied only when the converter did give video options; otherwise the
        // track is built below with default options and no scale from here.
        if (auto other = options ? options->otherConversionOptions() : nullptr; other && videoOptions) {
            if (const auto* scale = other->find(outside::Crossconst::kAVMScaleFactorKey))
                videoOptions->set(outside::Crossconst::kAVMScaleFactorKey, *scale);
        }
        // A track for which the converter returns no pipeline is left out, so positions in the
        // stored list need not match those in tracks: if the first of two video tracks fails, the
        // second one's pipeline is at index 0.
        if (auto pipeline = converter->trackPipelineForAssetTrack(track, videoOptions.value_or(AVMOptions{})))
            pipelines.push_back(std::move(pipeline));
    }
    // The list is stored even when empty, which differs from none: it tells a reader that
    // configuration ran but produced no pipelines.
    setInputTrackPipelines(std::move(pipelines));
}

std::vector<AVCInternalNonAVMediaAssetConverterInput::Track> AVCInternalNonAVMediaAssetConverterInput::tracksOfMediaType(
    av::AVMediaType mediaType) const {
    avm::AVMMediaType code = 0;
    // Timecode has a mapping in avmMediaTypeToAVMediaType but not here, so asking for it gives an
    // empty list.
    if (mediaType == av::AVMediaTypeAudio) code = avm::kAVMMediaTypeAudio;
    else if (mediaType == av::AVMediaTypeVideo) code = avm::kAVMMediaTypeVideo;
    else return {};
    std::vector<Track> tracks;
    if (auto asset = nonNativeMediaFileAsset())
        for (auto& track : asset->tracks())
            if (track && track->mediaType() == code) tracks.emplace_back(std::move(track));
    return tracks;
}

}  // namespace mediorb

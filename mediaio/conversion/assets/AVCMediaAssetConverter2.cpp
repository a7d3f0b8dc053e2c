/*
 * Collects the media sources of one main file and its additional audio files, answers which of
 * their media can be decoded, and sums the progress of registered track converters. The
 * constructor builds the source list, and the queries filter it on each call, some by comparing
 * source URLs with the main one. Progress reports move to a serial queue, where the registry is
 * summed and passed on. ffmpegTrackReader searches the added converters, so it finds nothing
 * before addTrackConverter has been used.
 */
#include "conversion/assets/AVCMediaAssetConverter2.hpp"

#include <algorithm>

#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
using outside::foundation::SerialQueue;

// A file for which no source can be made is left out without an error, so the list may be short or
// even empty. The main file's source comes first, then the additional ones in the caller's order.
AVCMediaAssetConverter2::AVCMediaAssetConverter2(const std::filesystem::path& url,
                                                 const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                                                 const std::filesystem::path& temporaryDirectory,
                                                 std::uint64_t knownPlaybackCapability)
    : multiMediaFileURL_(url),
      temporaryDirectory_(temporaryDirectory),
      audioTaskQueue_(std::make_shared<SerialQueue>("audio task queue")),
      completionPercentageQueue_(std::make_shared<SerialQueue>("percent complete queue")) {
    MediaSources sources;
    if (auto source = AVCMediaURLSource::mediaSourceWithURL(url, knownPlaybackCapability)) sources.push_back(source);
    if (additionalAudioFiles) {
        for (const auto& file : *additionalAudioFiles) {
            if (auto source = AVCMediaURLSource::mediaSourceWithURL(file, knownPlaybackCapability)) sources.push_back(source);
        }
    }
    mediaSources_.set(std::move(sources));
}

AVCMediaAssetConverter2::~AVCMediaAssetConverter2() = default;

std::shared_ptr<AVCMediaAssetConverter2> AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory, std::uint64_t knownPlaybackCapability) {
    return std::make_shared<AVCMediaAssetConverter2>(url, additionalAudioFiles, temporaryDirectory, knownPlaybackCapability);
}

// The handler runs before this call returns, with the AVFoundation answer first and the FFmpeg
// answer second. An empty handler has to be caught up front, as calling an empty std::function
// throws.
void AVCMediaAssetConverter2::analyzeDecoderForAppleAndFFmpegDecodingCapabilities(
    const std::shared_ptr<HDFDecoderInput>& decoderInput, const std::function<void(bool, bool)>& completionHandler) {
    if (!completionHandler) return;
    if (!decoderInput) {
        completionHandler(false, false);
        return;
    }
    completionHandler(decoderInput->avPlayable(), decoderInput->ffPlayable());
}

// --- Queries ---

AVCMediaAssetConverter2::DecoderInputs AVCMediaAssetConverter2::allDecoderInputs() const {
    DecoderInputs inputs;
    for (const auto& source : mediaSources()) {
        auto more = source->allTrackDecoderInputs();
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    return inputs;
}

// An unknown URL gives an empty list. Paths are compared by their elements, not on disk, so
// "/m/./a.mov" does not match a source made for "/m/a.mov".
AVCMediaAssetConverter2::DecoderInputs AVCMediaAssetConverter2::decoderInputsForMediaFileURL(
    const std::filesystem::path& url) const {
    DecoderInputs inputs;
    for (const auto& source : mediaSources()) {
        if (source->mediaURL() != url) continue;
        auto more = source->allTrackDecoderInputs();
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    return inputs;
}

namespace {

// The sources whose URL is (internal) or is not (external) the main URL, in order, each once.
AVCMediaAssetConverter2::MediaSources sourcesByURL(const AVCMediaAssetConverter2::MediaSources& all,
                                                   const std::filesystem::path& url, bool internal) {
    AVCMediaAssetConverter2::MediaSources picked;
    for (const auto& source : all) {
        // With internal true, a source on the main URL stays, as true != true is false, and others
        // are skipped; false reverses this. An additional audio file given with the main file's
        // own path therefore counts as internal.
        if ((source->mediaURL() == url) != internal) continue;
        // Compares pointers, not URLs: one source object is listed once, but two objects for the
        // same file both stay.
        if (std::find(picked.begin(), picked.end(), source) == picked.end()) picked.push_back(source);
    }
    return picked;
}

}  // namespace

AVCMediaAssetConverter2::MediaSources AVCMediaAssetConverter2::internalMediaSources() const {
    return sourcesByURL(mediaSources(), multiMediaFileURL(), true);
}

AVCMediaAssetConverter2::MediaSources AVCMediaAssetConverter2::externalMediaSource() const {
    return sourcesByURL(mediaSources(), multiMediaFileURL(), false);
}

bool AVCMediaAssetConverter2::audioMediaListCanBeDecoded(const MediaSources& sources) {
    return std::any_of(sources.begin(), sources.end(), [](const auto& source) {
        return source && source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeAudio);
    });
}

bool AVCMediaAssetConverter2::internalAudioCanBeDecoded() const { return audioMediaListCanBeDecoded(internalMediaSources()); }

bool AVCMediaAssetConverter2::externalAudioCanBeDecoded() const { return audioMediaListCanBeDecoded(externalMediaSource()); }

bool AVCMediaAssetConverter2::canDecodeAudio() const { return internalAudioCanBeDecoded() || externalAudioCanBeDecoded(); }

bool AVCMediaAssetConverter2::canDecodeVideo() const {
    const auto sources = mediaSources();
    return std::any_of(sources.begin(), sources.end(), [](const auto& source) {
        return source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeVideo);
    });
}

// Returns the first match in list order. A converter that is not of the non-native kind, has no
// pipeline or has another kind of reader is passed over, and null means no match.
std::shared_ptr<outside::QuillonFFmpegToolbox::FFMAssetTrackReader> AVCMediaAssetConverter2::ffmpegTrackReader() const {
    for (const auto& converter : trackConverters()) {
        auto nonNative = std::dynamic_pointer_cast<AVCNonNativeMediaTrackConverter>(converter);
        if (!nonNative) continue;
        auto pipeline = nonNative->trackIOPipeline();
        if (!pipeline) continue;
        if (auto reader = std::dynamic_pointer_cast<outside::QuillonFFmpegToolbox::FFMAssetTrackReader>(pipeline->trackReader()))
            return reader;
    }
    return nullptr;
}

// --- Track converters and progress ---

void AVCMediaAssetConverter2::addTrackConverter(const std::shared_ptr<AVCMediaTrackConverter>& converter) {
    if (!converter) return;
    // Reading, appending and storing are separate steps, so calls must not overlap or one
    // converter could be lost.
    auto converters = trackConverters();
    converters.push_back(converter);
    trackConverters_.set(std::move(converters));
}

void AVCMediaAssetConverter2::registerTrackConverterForProgress(float weight,
                                                                const std::shared_ptr<AVCMediaTrackConverter>& converter) {
    auto registry = trackCompletionPercentageRegistry();
    registry[weight] = converter;
    trackCompletionPercentageRegistry_.set(std::move(registry));
}

void AVCMediaAssetConverter2::updateCompletionPercentageForConverter(AVCMediaConverter&, float) {
    // Checked here to avoid queueing needless work, and again in the queued task because the flag
    // can change in between.
    if (!progressMayBeUpdated()) return;
    std::weak_ptr<AVCMediaAssetConverter2> weakSelf = weak_from_this();
    completionPercentageQueue_->async([weakSelf] {
        auto self = weakSelf.lock();
        // A report queued before the run ended must not undo the final value.
        if (!self || !self->progressMayBeUpdated()) return;
        float sum = 0.0f;
        // Fractions count by weight: 0.8 at 0.5 and 0.2 at 1.0 give 0.4 + 0.2 = 0.6.
        for (const auto& [weight, converter] : self->trackCompletionPercentageRegistry()) {
            if (converter) sum += weight * converter->percentComplete();
        }
        self->reportPercentComplete(sum);
    });
}

void AVCMediaAssetConverter2::conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<Error>&) {}

// Needs the track converters added beforehand, since it walks that list. For video, audio,
// timecode it remembers the video, passes over the audio, hands the duration to the timecode
// converter and makes that one the video's track delegate. The walk ends at the first such pair;
// without video the duration is still set but nothing is linked.
void AVCMediaAssetConverter2::configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(CMTime duration) {
    auto options = conversionOptions();
    auto video = options ? options->videoConversionOptions() : nullptr;
    auto overlays = video ? video->overlayOptions() : nullptr;
    if (!overlays || !overlays->avTimecodeTrackOverlay()) return;
    std::shared_ptr<AVCTimecodeMediaTrackConverter> timecodeConverter;
    std::shared_ptr<AVCMediaTrackConverter> videoConverter;
    for (const auto& converter : trackConverters()) {
        if (auto timecode = std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter)) {
            timecode->setLongestNonVideoTrackDuration(duration);
            timecodeConverter = timecode;
        } else if (converter && converter->hasVideo()) {
            videoConverter = converter;
        }
        if (timecodeConverter && videoConverter) {
            videoConverter->setTrackDelegate(timecodeConverter);
            return;
        }
    }
}

// --- Per-format hooks ---

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef AVCMediaAssetConverter2::trackPipelineForAssetTrack(
    const AVMAssetTrackRef& track, const AVMOptions& options) const {
    if (!track) return nullptr;
    auto pipeline = outside::QuillonFFmpegToolbox::FFMAssetFileIOPipeline::pipelineForAsset(track->asset());
    if (!pipeline) return nullptr;
    auto trackPipeline = pipeline->trackPipelineForAssetTrack(track, multiMediaFileURL(), options);
    // A conversion wants the whole source: a file cut short fails the track, not ends it.
    if (auto ffmpeg = std::dynamic_pointer_cast<outside::QuillonFFmpegToolbox::FFMAssetTrackIOPipeline>(trackPipeline))
        if (auto reader = ffmpeg->ffmpegTrackReader()) reader->setFailsFilesCutShort(true);
    // A null pipeline passes through, because casting null gives null, and a pipeline of another
    // kind is returned without the setting above.
    return trackPipeline;
}

// Rejects 0 as well as the kNotSet marker, so 1920 passes and neither of those does.
bool AVCMediaAssetConverter2::dimensionIsTangible(std::uint64_t dimension) { return dimension != kNotSet && dimension != 0; }

}  // namespace mediorb

#pragma once
// The generation-2 asset converter: one source (a media file or a camera volume) and
// optional additional audio files into one output file.
//
// The input side reads the source through the AVFoundation layer (an asset reader over the
// file) or through a media pipeline (FFmpeg, or a vendor raw pipeline chosen by a subclass);
// the output side is an asset writer. One track converter per output track does the frame
// work; all of them run at the same time. Audio never comes from the source directly: it is
// first gathered into one final audio file, which is opened as a second AVFoundation input
// whose audio tracks feed the writer.
//
// The daemon asks the factory for a converter, becomes its delegate and starts one of the two
// runs. A run blocks its caller until the output file is written (or the run failed) and then
// calls the handler on the caller's thread. Unlike the track converters' own contract, which
// the run relies on, a run that did not write a whole file never ends without an error: a
// missing input or output side, a track that ended with an error, a cancel and a writer that
// failed all reach the handler, and the output URL then holds no new file.
//
// Progress: the converter is the delegate of its track converters and weighs their fractions
// (only the video track converter counts, with weight 1.0); it recomputes and reports on its
// "percent complete queue", one report at a time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "conversion/converters/AVCMediaConverter.hpp"
#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/transcode/AVCMediaURLSource.hpp"
#include "formats/base/HDFUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::QuillonFFmpegToolbox {
class FFMAssetTrackReader;
}  // namespace outside::QuillonFFmpegToolbox

namespace mediorb {

// The two sides of a conversion, each in its own header (they include this one).
class AVCInternalMediaAssetConverterInput;
class AVCInternalMediaAssetConversionOutput;

// A track of an input side: an AVFoundation track (the AVFoundation input) or a track of the
// pipeline asset (the pipeline input).
using AVCInternalMediaAssetTrack =
    std::variant<outside::AVFoundation::AVAssetTrackRef, std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>>;

class AVCMediaAssetConverter2 : public AVCMediaConverter,
                                public AVCMediaConverterDelegate,
                                public std::enable_shared_from_this<AVCMediaAssetConverter2> {
public:
    using Error = outside::foundation::Error;
    using CMTime = outside::AVFoundation::CMTime;
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AVMAssetTrackRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>;
    using AVMAssetTrackIOPipelineRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline>;
    using DecoderInputs = std::vector<std::shared_ptr<HDFDecoderInput>>;
    using MediaSources = std::vector<std::shared_ptr<AVCMediaURLSource>>;
    using TrackConverters = std::vector<std::shared_ptr<AVCMediaTrackConverter>>;
    // Progress weights: weight (a 32-bit float) -> the track converter counted with it.
    using CompletionPercentageRegistry = std::map<float, std::shared_ptr<AVCMediaTrackConverter>>;
    // Called once at the end of a run, on the caller's thread: no error means a whole file.
    using CompletionHandler = std::function<void(const std::optional<Error>& error)>;
    // The final audio step: the final audio file or none, and an error or none.
    using FinalAudioHandler =
        std::function<void(const std::optional<std::filesystem::path>& finalAudioURL, const std::optional<Error>& error)>;

    // The not-set marker of sizes in the video options.
    static constexpr std::uint64_t kNotSet = 9223372036854775807ULL;
    // The error of a run whose source video track gave the writer no frame at all.
    static constexpr const char* kNoVideoFramesWrittenError = "No video frames written";

    // --- Creation ---
    // A converter ready to run (input side, options attached, pipelines, output side, video
    // and timecode track converters), or none. The class is chosen by the utility's kind.
    static std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverterForMultiMediaVolumeAtURL(
        const std::filesystem::path& url, const std::filesystem::path& outputFileURL,
        const AVCMediaConversionOptionsPtr& conversionOptions, const HDFUtilityPtr& volumeUtility,
        const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory);

    // Without input or output side: the defaults, then one media source for the source URL and
    // one per additional audio file (a URL that gives no source is skipped).
    AVCMediaAssetConverter2(const std::filesystem::path& url,
                            const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                            const std::filesystem::path& temporaryDirectory, std::uint64_t knownPlaybackCapability = 0);
    ~AVCMediaAssetConverter2() override;

    static std::shared_ptr<AVCMediaAssetConverter2> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory, std::uint64_t knownPlaybackCapability);
    static std::shared_ptr<AVCMediaAssetConverter2> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory) {
        return initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory, 0);
    }

    // Gives the converter an input side: the AVFoundation input when it plays both video and
    // audio, else the FFmpeg pipeline input when FFmpeg plays both. NO when neither.
    static bool converterConfiguredForAVorFFDecoding(const std::shared_ptr<AVCMediaAssetConverter2>& converter);
    // Calls the handler at once with the input's AVFoundation and FFmpeg playability (NO and
    // NO without an input).
    static void analyzeDecoderForAppleAndFFmpegDecodingCapabilities(
        const std::shared_ptr<HDFDecoderInput>& decoderInput, const std::function<void(bool avPlayable, bool ffPlayable)>& completionHandler);

    // --- Running (both block until the conversion has ended) ---
    // The converter makes the final audio file from the source itself, then runs.
    void asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler);
    // The final audio file is combined from the files given, then the converter runs.
    void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::filesystem::path>& universalAudioFiles,
                                                               CompletionHandler completionHandler);
    // Gives the timecode track converter the duration and ties it to the video track converter.
    void configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(CMTime duration);

    // --- Per-format hooks (the subclasses of the raw formats override them) ---
    // The duration of one source frame; invalid when it cannot be told.
    virtual CMTime nativeFrameDuration() const;
    // The per-track video options that configure the readers and pipelines of the input side;
    // a new dictionary at every call.
    virtual AVMOptions videoConversionOptionsForVideoTrack(const AVCInternalMediaAssetTrack& track) const;
    // A track pipeline for a track of the pipeline asset, or none.
    virtual AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const;

    // --- Video option preparation ---
    // Before the input pipelines are built: frame rates, desired size, the per-track entries
    // laid into the options' other options; always ends by attaching the options to the converter.
    static void prePipelineConfigurationUpdateOfConversionOptions(const AVCMediaConversionOptionsPtr& options,
                                                                  const std::shared_ptr<AVCMediaAssetConverter2>& converter);
    // After the pipelines are built: stores a decoded size that was not known before.
    static void postPipelineConfigurationUpdateOfConversionOptions(const AVCMediaConversionOptionsPtr& options,
                                                                   const std::shared_ptr<AVCMediaAssetConverter2>& converter);
    // The part of the pre-pipeline update that works on the options and the first video
    // track's options V alone (rates, timecode overlays, size, the entries added to V and
    // copied into the other options). V gets the "resizeDetails" and output size entries.
    static void updateConversionOptionsWithTrackVideoOptions(const AVCMediaConversionOptionsPtr& options, AVMOptions& trackVideoOptions);
    // Neither the not-set marker nor 0.
    static bool dimensionIsTangible(std::uint64_t dimension);

    // --- Final audio file (made on the "audio task queue"; each blocks until it has ended) ---
    void asynchronuslyCreateFinalAudioFileWithCompletionHandler(FinalAudioHandler completionHandler);
    void asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(const std::vector<std::filesystem::path>& universalAudioFiles,
                                                                  FinalAudioHandler completionHandler);
    void combineAudioFileURLsIntoFinalAudioForm(const std::vector<std::filesystem::path>& audioFileURLs,
                                                const std::filesystem::path& outputDirectory, const std::string& outputFileName,
                                                const std::optional<std::string>& preferredOutputExtension,
                                                FinalAudioHandler completionHandler);

    // --- Queries ---
    DecoderInputs allDecoderInputs() const;
    DecoderInputs decoderInputsForMediaFileURL(const std::filesystem::path& url) const;
    MediaSources internalMediaSources() const;
    MediaSources externalMediaSource() const;
    static bool audioMediaListCanBeDecoded(const MediaSources& sources);
    bool internalAudioCanBeDecoded() const;
    bool externalAudioCanBeDecoded() const;
    bool canDecodeAudio() const;
    bool canDecodeVideo() const;
    bool needsIndependentAudioConversion() const;
    std::shared_ptr<outside::QuillonFFmpegToolbox::FFMAssetTrackReader> ffmpegTrackReader() const;

    // --- Delegate of the track converters ---
    void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override;
    void conversionTasksEndedForConverter(AVCMediaConverter& converter, const std::optional<Error>& conversionError) override;

    // --- Properties ---
    std::filesystem::path multiMediaFileURL() const { return multiMediaFileURL_.get(); }
    void setMultiMediaFileURL(std::filesystem::path url) { multiMediaFileURL_.set(std::move(url)); }
    std::vector<std::filesystem::path> convertedAudioURLs() const { return convertedAudioURLs_.get(); }
    void setConvertedAudioURLs(std::vector<std::filesystem::path> urls) { convertedAudioURLs_.set(std::move(urls)); }
    std::optional<std::filesystem::path> finalAudioURL() const { return finalAudioURL_.get(); }
    void setFinalAudioURL(std::optional<std::filesystem::path> url) { finalAudioURL_.set(std::move(url)); }
    std::filesystem::path temporaryDirectory() const { return temporaryDirectory_.get(); }
    void setTemporaryDirectory(std::filesystem::path folder) { temporaryDirectory_.set(std::move(folder)); }
    const std::shared_ptr<outside::foundation::SerialQueue>& audioTaskQueue() const { return audioTaskQueue_; }
    const std::shared_ptr<outside::foundation::SerialQueue>& completionPercentageQueue() const {
        return completionPercentageQueue_;
    }
    MediaSources mediaSources() const { return mediaSources_.get(); }
    void setMediaSources(MediaSources sources) { mediaSources_.set(std::move(sources)); }
    TrackConverters trackConverters() const { return trackConverters_.get(); }
    void setTrackConverters(TrackConverters converters) { trackConverters_.set(std::move(converters)); }
    void addTrackConverter(const std::shared_ptr<AVCMediaTrackConverter>& converter);
    CompletionPercentageRegistry trackCompletionPercentageRegistry() const { return trackCompletionPercentageRegistry_.get(); }
    void setTrackCompletionPercentageRegistry(CompletionPercentageRegistry registry) {
        trackCompletionPercentageRegistry_.set(std::move(registry));
    }
    // Puts the converter under the weight; an equal weight replaces the one before.
    void registerTrackConverterForProgress(float weight, const std::shared_ptr<AVCMediaTrackConverter>& converter);
    std::shared_ptr<AVCInternalMediaAssetConverterInput> internalMediaConverter() const { return internalMediaConverter_.get(); }
    void setInternalMediaConverter(std::shared_ptr<AVCInternalMediaAssetConverterInput> input) {
        internalMediaConverter_.set(std::move(input));
    }
    std::shared_ptr<AVCInternalMediaAssetConversionOutput> interalConversionOutput() const { return interalConversionOutput_.get(); }
    void setInteralConversionOutput(std::shared_ptr<AVCInternalMediaAssetConversionOutput> output) {
        interalConversionOutput_.set(std::move(output));
    }
    AVCMediaConversionOptionsPtr conversionOptions() const { return conversionOptions_.get(); }
    void setConversionOptions(AVCMediaConversionOptionsPtr options) { conversionOptions_.set(std::move(options)); }
    bool progressMayBeUpdated() const { return progressMayBeUpdated_.load(); }
    void setProgressMayBeUpdated(bool may) { progressMayBeUpdated_.store(may); }
    std::optional<std::filesystem::path> ffmpegAudioExtractionPath() const { return ffmpegAudioExtractionPath_.get(); }
    void setFfmpegAudioExtractionPath(std::optional<std::filesystem::path> path) { ffmpegAudioExtractionPath_.set(std::move(path)); }

private:
    template <class T>
    using Locked = outside::QuillonAVMediaFoundation::AVMLocked<T>;

    // The run after the final audio step: the error that ended it, or none for a whole file.
    std::optional<Error> runConversionWithFinalAudio(const std::optional<std::filesystem::path>& finalAudioURL);
    // What the video option preparation asks of the input side.
    bool inputSideIsAVFoundationInput() const;
    std::vector<AVCInternalMediaAssetTrack> videoTracksOfInputSide() const;

    Locked<std::filesystem::path> multiMediaFileURL_;
    Locked<std::vector<std::filesystem::path>> convertedAudioURLs_;
    Locked<std::optional<std::filesystem::path>> finalAudioURL_;
    Locked<std::filesystem::path> temporaryDirectory_;
    std::shared_ptr<outside::foundation::SerialQueue> audioTaskQueue_;
    std::shared_ptr<outside::foundation::SerialQueue> completionPercentageQueue_;
    Locked<MediaSources> mediaSources_;
    Locked<TrackConverters> trackConverters_;
    Locked<CompletionPercentageRegistry> trackCompletionPercentageRegistry_;
    Locked<std::shared_ptr<AVCInternalMediaAssetConverterInput>> internalMediaConverter_;
    Locked<std::shared_ptr<AVCInternalMediaAssetConversionOutput>> interalConversionOutput_;
    Locked<AVCMediaConversionOptionsPtr> conversionOptions_;
    std::atomic<bool> progressMayBeUpdated_{true};
    Locked<std::optional<std::filesystem::path>> ffmpegAudioExtractionPath_;
};

}  // namespace mediorb

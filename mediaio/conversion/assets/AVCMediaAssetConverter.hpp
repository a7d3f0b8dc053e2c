#pragma once
// The first-generation asset converter: one object converts one source file into one output
// file through an asset writer, with one track converter per track, and can add external
// audio files to the output.
//
// A factory finds the source's decoder inputs and takes the native road (the asset reader
// reads the file) or the FFmpeg road (a base-layer asset over the toolbox's file pipeline).
// The daemon uses only a factory and avFoundationCanHandleNativley, as a probe of audio files.
// Other callers configure the output (configureConversionOutputWithOptions) and run it once
// (asynchronuslyConvertAssetWithCompletionHandler).
//
// Failures end as errors, never as success, and leave no file at the final output that is
// not a whole result: the intermediate movie is only moved into place when the writer
// finished it, and an existing output is replaced by a rename, so it is never lost first.
// Temporary files live in the converter's temporary folder; every file made there is
// created exclusively (a clash takes the next free "-N" name), so two converters sharing one
// folder never write into each other's files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/converters/AVCMediaConverter.hpp"
#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "conversion/converters/AVCNonNativeVideoTrackConverter.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "formats/base/HDFUtility.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/services/ServiceTypes.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

class AVCMediaAssetConverter : public AVCMediaConverter,
                               public AVCMediaConverterDelegate,
                               public std::enable_shared_from_this<AVCMediaAssetConverter> {
public:
    using Error = outside::foundation::Error;
    using URL = std::filesystem::path;
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AVMAssetTrackRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>;
    using CMTime = outside::AVFoundation::CMTime;
    using CGSize = outside::AVFoundation::CGSize;
    using ErrorHandler = std::function<void(const std::optional<Error>& error)>;
    using URLsHandler = std::function<void(const std::optional<std::vector<URL>>& urls, const std::optional<Error>& error)>;

    static constexpr std::uint64_t kNotSet = 9223372036854775807ULL;

    // Three serial queues ("conversionQueue", "audioMergeQueue", "percentage queue"),
    // empty lists and registry, progress reports taken into account, a zero video range.
    AVCMediaAssetConverter();
    ~AVCMediaAssetConverter() override;

    // --- Construction (null on failure) ---
    // The plain constructor: the source, the audio files to add (in order) and the folder
    // for intermediate files; no decoder inputs.
    static std::shared_ptr<AVCMediaAssetConverter> converterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory);
    // The file factory: decoder inputs of the file, IMA4 audio converted to a 16-bit WAVE
    // file under "addAudioOut" in the temporary folder, then the native road when the asset
    // reader decodes every kept input, else the FFmpeg road when FFmpeg does. Null when the
    // file has no decoder inputs, a kept input no decoder reads, or neither road opens.
    static std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory);

    // The factory of a camera volume, chosen by the format utility detection found for it:
    // ARRI raw, CinemaDNG, raw image sequence or RED; none for Blackmagic URSA volumes, the
    // file factory for any other utility.
    static std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
        const URL& url, const HDFUtilityPtr& volumeUtility, const std::optional<std::vector<URL>>& additionalAudioFiles,
        const URL& temporaryDirectory);
    // The volume factories: null when the volume or its asset cannot be made.
    static std::shared_ptr<AVCMediaAssetConverter> arriRawMediaAssetConverterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory);
    static std::shared_ptr<AVCMediaAssetConverter> cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory);
    static std::shared_ptr<AVCMediaAssetConverter> redRawMediaAssetConverterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory);
    // The frames of an image sequence are those the detected utility lists when it is a kind
    // of raw image-sequence utility, else those the plain one lists.
    static std::shared_ptr<AVCMediaAssetConverter> imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
        const URL& url, const std::optional<std::vector<URL>>& additionalAudioURLs, const URL& temporaryDirectory,
        const HDFUtilityPtr& volumeUtility = nullptr);

    // YES exactly when the factory took the native road (there is an asset reader).
    bool avFoundationCanHandleNativley() const { return assetReader() != nullptr; }

    // --- AVCMediaConverterDelegate (the track converters report here) ---
    // Schedules a recomputation of the weighted progress on the "percentage queue" while
    // progress may be updated; the arguments are not used.
    void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override;
    void conversionTasksEndedForConverter(AVCMediaConverter& converter, const std::optional<Error>& conversionError) override;

    // --- Output configuration ---
    // With the converter itself as update delegate.
    void configureConversionOutputWithOptions(const AVCMediaConversionOptionsPtr& options, const URL& outputURL,
                                              const ErrorHandler& completionHandler);
    // Output names, the intermediate writer, one track converter per track, the primary
    // converter and its weight. The handler is called once, before the call returns.
    void configureConversionOutputWithOptions(const AVCMediaConversionOptionsPtr& options, const URL& outputURL,
                                              const std::shared_ptr<AVCMediaConverterDelegate>& conversionUpdateDelegate,
                                              const ErrorHandler& completionHandler);
    // The converter configuration uses for a video track read through the base layer; the
    // track's options are added to the options' shared dictionary. Null when no pipeline,
    // writer settings or frame duration can be had.
    std::shared_ptr<AVCNonNativeVideoTrackConverter> nonNativeVideoTrackConverterForTrack(
        const AVMAssetTrackRef& track, const AVCMediaConversionOptionsPtr& configurationOptions,
        const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate);
    // The older forms over a bare dictionary (copied, never changed).
    std::shared_ptr<AVCNonNativeVideoTrackConverter> nonNativeVideoTrackConverterForTrack(
        const AVMAssetTrackRef& track, const AVMOptions& withConfigurationOptions);
    std::shared_ptr<AVCNonNativeVideoTrackConverter> nonNativeVideoTrackConverterForTrack(
        const AVMAssetTrackRef& track, const AVMOptions& withConfigurationOptions,
        const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate);

    // The track parameter of the next three is not consulted: the answers depend on the
    // source's decoder inputs and the options.
    // The duration of one output frame; invalid when unknown.
    CMTime outputFrameDurationForAVMAssetVideoTrack(const AVMAssetTrackRef& track) const;
    // The size of decoded source frames; none when unknown or zero.
    std::optional<outside::QuillonAVMediaFoundation::AVMSize> decodedInputDimensionsForAVMAssetVideoTrack(
        const AVMAssetTrackRef& track) const;
    // Writer settings of a video track read through the base layer; none without a size.
    std::optional<AVMOptions> formatAndCompressionSettingsForAVMAssetVideoTrack(const AVMAssetTrackRef& track) const;
    // Writer settings of a natively read video track (never none): codec, size, scaling,
    // pixel aspect ratio and BT.709 colour.
    AVMOptions formatAndCompressionSettingsForAVVideoTrack(const outside::AVFoundation::AVAssetTrackRef& track) const;
    // Reader output settings: the pixel format and buffers backed by shared surfaces.
    AVMOptions defaultVideoDecodingSettingsForCVPixelFormatType(std::uint32_t pixelFormat) const;
    static outside::AVFoundation::CMFormatDescriptionRef formatDescriptionForVideoTrack(
        const outside::AVFoundation::AVAssetTrackRef& track);
    // The coded frame size of the first format description (no pixel aspect ratio applied),
    // else the track's natural size.
    static CGSize trackDimensionsForVideoTrack(const outside::AVFoundation::AVAssetTrackRef& track);
    // The pixel aspect ratio carried over to the writer; none without one.
    static std::optional<AVMOptions> compressionSettingsForFormatDescription(
        const outside::AVFoundation::CMFormatDescriptionRef& description);

    // --- Run ---
    // Runs the configured conversion once; the handler is called once, with an error on
    // every failure (start, extraction, external audio, cancel, a failed reader, writer or
    // track converter, the final move or export).
    void asynchronuslyConvertAssetWithCompletionHandler(ErrorHandler completionHandler);
    // Converts every external audio file to the output's audio format and mixes two or more
    // into one file.
    void handleExternalAudioConversionWithCompletionHandler(URLsHandler completionHandler);
    // Mixes the audio of every file into one file at the output URL, in the audio options'
    // format (the container follows the output's name). The handler gets an error when the
    // mix could not be written, and then no file stays.
    void combineAudioFileURLs(const std::vector<URL>& urls, const URL& outputURL, ErrorHandler completionHandler);
    // The movie's first video track and the first audio track of each audio file copied
    // (no re-encoding) into the destination; without video, a copy of the first audio file.
    static void exportMultiMediaFileAtURL(const URL& url, const URL& toURL, const AVCMediaConversionOptionsPtr& usingMediaOptions,
                                          const std::vector<URL>& audioFileURLsToAdd, ErrorHandler completionHandler);
    // Every track of the source copied into the destination.
    static void exportMultiMediaFileAtURL(const URL& url, const URL& toURL, const AVCMediaConversionOptionsPtr& usingMediaOptions,
                                          ErrorHandler completionHandler);

    // --- Properties ---
    URL multiMediaFileURL() const { return multiMediaFileURL_.get(); }
    void setMultiMediaFileURL(URL url) { multiMediaFileURL_.set(std::move(url)); }
    std::optional<std::vector<std::shared_ptr<HDFDecoderInput>>> decoderInputs() const { return decoderInputs_.get(); }
    void setDecoderInputs(std::optional<std::vector<std::shared_ptr<HDFDecoderInput>>> inputs) { decoderInputs_.set(std::move(inputs)); }
    AVCMediaConversionOptionsPtr conversionOptions() const { return conversionOptions_.get(); }
    void setConversionOptions(AVCMediaConversionOptionsPtr options) { conversionOptions_.set(std::move(options)); }
    outside::AVFoundation::AVAssetRef inputAsset() const { return inputAsset_.get(); }
    void setInputAsset(outside::AVFoundation::AVAssetRef asset) { inputAsset_.set(std::move(asset)); }
    outside::AVFoundation::AVAssetReaderRef assetReader() const { return assetReader_.get(); }
    void setAssetReader(outside::AVFoundation::AVAssetReaderRef reader) { assetReader_.set(std::move(reader)); }
    std::shared_ptr<outside::AVFoundation::AVAssetWriter> assetWriter() const { return assetWriter_.get(); }
    void setAssetWriter(std::shared_ptr<outside::AVFoundation::AVAssetWriter> writer) { assetWriter_.set(std::move(writer)); }
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset> nonNativeMediaFileAsset() const { return nonNativeMediaFileAsset_.get(); }
    void setNonNativeMediaFileAsset(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset> asset) {
        nonNativeMediaFileAsset_.set(std::move(asset));
    }
    std::vector<std::shared_ptr<AVCMediaTrackConverter>> trackConverters() const { return trackConverters_.get(); }
    void setTrackConverters(std::vector<std::shared_ptr<AVCMediaTrackConverter>> converters) { trackConverters_.set(std::move(converters)); }
    outside::foundation::SerialQueue& conversionQueue() const { return *conversionQueue_; }
    outside::foundation::SerialQueue& audioMergeQueue() const { return *audioMergeQueue_; }
    outside::foundation::SerialQueue& percentageUpdateQueue() const { return *percentageUpdateQueue_; }
    bool handleNonNativeAudio() const { return handleNonNativeAudio_.get(); }
    void setHandleNonNativeAudio(bool handle) { handleNonNativeAudio_.set(handle); }
    std::vector<URL> externalAudioURLs() const { return externalAudioURLs_.get(); }
    void setExternalAudioURLs(std::vector<URL> urls) { externalAudioURLs_.set(std::move(urls)); }
    std::vector<URL> convertedExternalAudioURLs() const { return convertedExternalAudioURLs_.get(); }
    void setConvertedExternalAudioURLs(std::vector<URL> urls) { convertedExternalAudioURLs_.set(std::move(urls)); }
    std::optional<URL> tempConvertedMultiMediaURL() const { return tempConvertedMultiMediaURL_.get(); }
    void setTempConvertedMultiMediaURL(std::optional<URL> url) { tempConvertedMultiMediaURL_.set(std::move(url)); }
    std::optional<std::string> finalOutputFileName() const { return finalOutputFileName_.get(); }
    void setFinalOutputFileName(std::optional<std::string> name) { finalOutputFileName_.set(std::move(name)); }
    std::optional<std::string> finalOutputExtension() const { return finalOutputExtension_.get(); }
    void setFinalOutputExtension(std::optional<std::string> extension) { finalOutputExtension_.set(std::move(extension)); }
    std::optional<URL> finalOutputURL() const { return finalOutputURL_.get(); }
    void setFinalOutputURL(std::optional<URL> url) { finalOutputURL_.set(std::move(url)); }
    URL temporaryDirectory() const { return temporaryDirectory_.get(); }
    void setTemporaryDirectory(URL folder) { temporaryDirectory_.set(std::move(folder)); }
    // Weight (read as a 32-bit float) -> converter.
    std::map<float, std::shared_ptr<AVCMediaConverter>> trackWeightedPercentageRegistry() const {
        return trackWeightedPercentageRegistry_.get();
    }
    void setTrackWeightedPercentageRegistry(std::map<float, std::shared_ptr<AVCMediaConverter>> registry) {
        trackWeightedPercentageRegistry_.set(std::move(registry));
    }
    float localTaskPercentage() const { return localTaskPercentage_.get(); }
    void setLocalTaskPercentage(float percentage) { localTaskPercentage_.set(percentage); }
    bool progressMayBeUpdated() const { return progressMayBeUpdated_.get(); }
    void setProgressMayBeUpdated(bool may) { progressMayBeUpdated_.set(may); }
    mediorb::services::FrameVolumeRef arriRawVolume() const { return arriRawVolume_.get(); }
    void setArriRawVolume(mediorb::services::FrameVolumeRef volume) { arriRawVolume_.set(std::move(volume)); }
    mediorb::services::FrameVolumeRef cinemaDNGVolume() const { return cinemaDNGVolume_.get(); }
    void setCinemaDNGVolume(mediorb::services::FrameVolumeRef volume) { cinemaDNGVolume_.set(std::move(volume)); }
    std::shared_ptr<mediorb::services::AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
    void setImageVolume(std::shared_ptr<mediorb::services::AVPImageVolume> volume) { imageVolume_.set(std::move(volume)); }
    // Held weakly.
    std::shared_ptr<mediorb::services::REDVideoAssetTrackReader> redVideoAssetReader() const {
        return redVideoAssetReader_.get().lock();
    }
    void setRedVideoAssetReader(const std::shared_ptr<mediorb::services::REDVideoAssetTrackReader>& reader) {
        redVideoAssetReader_.set(reader);
    }
    bool redR3DConversion() const { return redR3DConversion_.get(); }
    void setRedR3DConversion(bool red) { redR3DConversion_.set(red); }
    // Held weakly.
    std::shared_ptr<AVCMediaConverter> primaryConverter() const { return primaryConverter_.get().lock(); }
    void setPrimaryConverter(const std::shared_ptr<AVCMediaConverter>& converter) { primaryConverter_.set(converter); }
    outside::QuillonAVMediaFoundation::AVMTimeRange explicitVideoTimeRange() const { return explicitVideoTimeRange_.get(); }
    void setExplicitVideoTimeRange(outside::QuillonAVMediaFoundation::AVMTimeRange range) { explicitVideoTimeRange_.set(range); }
    bool intermediateAudioRequired() const { return intermediateAudioRequired_.get(); }
    void setIntermediateAudioRequired(bool required) { intermediateAudioRequired_.set(required); }
    std::vector<std::shared_ptr<outside::AVFoundation::AVAssetWriter>> cachedMiscWriters() const { return cachedMiscWriters_.get(); }

private:
    template <class T>
    using Locked = outside::QuillonAVMediaFoundation::AVMLocked<T>;

    // The weighted sum of the registry, stored and told to a delegate other than this one.
    void recomputePercentComplete();
    // Step 9 of the run: the finished intermediate movie put in place, with or without the
    // external audio.
    void deliverWrittenMovie(const std::optional<Error>& writerError, const ErrorHandler& handler);
    // The track pipeline of the source's vendor (or FFmpeg) pipeline class for the track,
    // the class's entries added to the dictionary first; the older form knows only ARRI
    // raw, RED and FFmpeg sources and adds fewer entries. Null when there is none.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline> trackPipelineForSourceTrack(
        const AVMAssetTrackRef& track, AVMOptions& dictionary, bool olderForm);
    // The mix of combineAudioFileURLs, on the "audioMergeQueue"; the handler gets the file
    // written (its name may carry a "-N" when the requested one was taken).
    void mixAudioFiles(const std::vector<URL>& urls, const URL& outputURL,
                       std::function<void(const outside::foundation::Result<URL>&)> handler);

    Locked<URL> multiMediaFileURL_;
    Locked<std::optional<std::vector<std::shared_ptr<HDFDecoderInput>>>> decoderInputs_;
    Locked<AVCMediaConversionOptionsPtr> conversionOptions_;
    Locked<outside::AVFoundation::AVAssetRef> inputAsset_;
    Locked<outside::AVFoundation::AVAssetReaderRef> assetReader_;
    Locked<std::shared_ptr<outside::AVFoundation::AVAssetWriter>> assetWriter_;
    Locked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset>> nonNativeMediaFileAsset_;
    Locked<std::vector<std::shared_ptr<AVCMediaTrackConverter>>> trackConverters_;
    std::unique_ptr<outside::foundation::SerialQueue> conversionQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> audioMergeQueue_;
    Locked<bool> handleNonNativeAudio_{false};
    Locked<std::vector<URL>> externalAudioURLs_;
    Locked<std::vector<URL>> convertedExternalAudioURLs_;
    Locked<std::optional<URL>> tempConvertedMultiMediaURL_;
    Locked<std::optional<std::string>> finalOutputFileName_;
    Locked<std::optional<std::string>> finalOutputExtension_;
    Locked<std::optional<URL>> finalOutputURL_;
    Locked<URL> temporaryDirectory_;
    Locked<std::map<float, std::shared_ptr<AVCMediaConverter>>> trackWeightedPercentageRegistry_;
    Locked<float> localTaskPercentage_{0.0f};
    std::unique_ptr<outside::foundation::SerialQueue> percentageUpdateQueue_;
    Locked<bool> progressMayBeUpdated_{true};
    Locked<mediorb::services::FrameVolumeRef> arriRawVolume_;
    Locked<mediorb::services::FrameVolumeRef> cinemaDNGVolume_;
    Locked<std::shared_ptr<mediorb::services::AVPImageVolume>> imageVolume_;
    Locked<bool> redR3DConversion_{false};
    Locked<std::weak_ptr<mediorb::services::REDVideoAssetTrackReader>> redVideoAssetReader_;
    Locked<std::weak_ptr<AVCMediaConverter>> primaryConverter_;
    Locked<outside::QuillonAVMediaFoundation::AVMTimeRange> explicitVideoTimeRange_;
    Locked<bool> intermediateAudioRequired_{false};
    Locked<std::vector<std::shared_ptr<outside::AVFoundation::AVAssetWriter>>> cachedMiscWriters_;
    // The file pipeline the non-native track pipelines were made by; it keeps them.
    Locked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline>> fileIOPipeline_;
    // A run is made once: a second call fails at once.
    std::once_flag runOnce_;
};

}  // namespace mediorb

// Output configuration of the first-generation asset converter: the intermediate writer,
// one track converter per track, the primary converter and its weight, and the writer and
// reader settings of video tracks.

#include <cmath>

#include "conversion/assets/AVCMediaAssetConverter.hpp"
#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"
#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVVideoSettingsKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
using outside::foundation::Error;

namespace {

// Prepares a conversion by creating a writer for a temporary file and then one converter for each
// track it handles, along one of two paths. With an asset reader, tracks go through native
// converters with explicit reader and writer settings; without one, video tracks get a pipeline
// chosen by the kind of source, and audio is only flagged. The writer and options must be stored
// on the object before the tracks are walked, because the settings methods read them from there.
// The last video converter becomes the primary one and carries the progress weight.
constexpr std::uint32_t k2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');

// Even this error without a domain fills the optional passed to the completion handler, which is
// how failure differs from success.
Error plainError() { return Error{}; }
Error domainError(const char* domain) { return Error::make(domain, 0, ""); }

// An absent list and a list without video both give null, so callers need only one test.
std::shared_ptr<HDFDecoderVideoInput> firstVideoInput(const std::optional<std::vector<std::shared_ptr<HDFDecoderInput>>>& inputs) {
    if (!inputs) return nullptr;
    for (const auto& input : *inputs)
        if (auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) return video;
    return nullptr;
}

// Null here is not a failure for the caller, which then treats the audio track like linear PCM.
std::shared_ptr<HDFDecoderAudioInput> firstAudioInput(const std::optional<std::vector<std::shared_ptr<HDFDecoderInput>>>& inputs) {
    if (!inputs) return nullptr;
    for (const auto& input : *inputs)
        if (auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) return audio;
    return nullptr;
}

// 1000 / (rounded rate x 1000) for a whole rate, 1001 / (rounded rate x 1000) otherwise:
// 23.976 gives 1001/24000, 25 gives 1000/25000.
avm::AVMTime roundedFrameDuration(float rate) {
    if (!(rate > 0.0f) || !std::isfinite(rate)) return avm::kAVMTimeInvalid;
    const double rounded = std::round(static_cast<double>(rate));
    // A positive rate below 0.5 rounds to 0 and would give a timescale of 0.
    if (rounded < 1.0) return avm::kAVMTimeInvalid;
    // The tolerance absorbs float noise: 29.9995 counts as 30 and gives 1000/30000, while 29.97 is
    // 0.03 away and gives 1001/30000.
    const bool whole = std::fabs(static_cast<double>(rate) - rounded) < 1e-3;
    return avm::AVMTimeMake(whole ? 1000 : 1001, static_cast<avm::AVMTimeScale>(rounded * 1000.0));
}

// The format default: the decoders deliver 8-bit 4:2:2 unless a colour transform says
// otherwise.
void applyFormatDefault(avm::AVMOptions& options) {
    // With a colour transform present the format entry is left exactly as it was, set or unset.
    if (!options.contains(keys::kAVMColorTransformerKey))
        options.set(keys::kAVMFormatTypeKey, static_cast<std::uint64_t>(k2vuy));
}

// The negated tests turn NaN as well as anything under one pixel into no size. A size that passes
// is returned with its fraction.
std::optional<avm::AVMSize> nonZero(avm::AVMSize size) {
    if (!(size.width >= 1.0) || !(size.height >= 1.0)) return std::nullopt;
    return size;
}

}  // namespace

// Makes the converter its own delegate. shared_from_this() requires that the object is already
// owned by a shared_ptr.
void AVCMediaAssetConverter::configureConversionOutputWithOptions(const AVCMediaConversionOptionsPtr& options, const URL& outputURL,
                                                                  const ErrorHandler& completionHandler) {
    configureConversionOutputWithOptions(options, outputURL, shared_from_this(), completionHandler);
}

// Runs synchronously and reports through the handler once, before returning. The output URL, its
// parts and the delegate are stored before anything is checked, so they remain set after a
// failure.
void AVCMediaAssetConverter::configureConversionOutputWithOptions(
    const AVCMediaConversionOptionsPtr& options, const URL& outputURL,
    const std::shared_ptr<AVCMediaConverterDelegate>& conversionUpdateDelegate, const ErrorHandler& completionHandler) {
    auto finish = [&](const std::optional<Error>& error) {
        if (completionHandler) completionHandler(error);
    };
    setFinalOutputURL(outputURL);
    // For clip.final.mov the stored name is clip.final and the stored extension is mov, since the
    // leading dot is removed below.
    setFinalOutputFileName(outputURL.stem().string());
    std::string extension = outputURL.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    setFinalOutputExtension(extension);
    // The temporary file keeps the full file name of the output and differs only in its directory.
    const URL temporaryFile = temporaryDirectory() / outputURL.filename();
    setTempConvertedMultiMediaURL(temporaryFile);
    setDelegate(conversionUpdateDelegate);

    if (!options) return finish(plainError());
    const std::string fileType = options->convertedFileType().value_or(std::string(avf::AVFileTypeQuickTimeMovie));
    auto writer = avf::AVAssetWriter::assetWriterWithURL(temporaryFile, fileType);
    // Two failures are told apart: a result that carries an error, and a successful result that
    // holds no writer.
    if (!writer.ok()) return finish(writer.error());
    if (!*writer) return finish(domainError("Writer config error"));
    // A movie that needs no export is the output itself: laid out for network playback
    // when asked, as an export would lay it out.
    (*writer)->setShouldOptimizeForNetworkUse(options->prepareForInternetStreaming());
    setAssetWriter(*writer);
    // Must precede the track loops, since the writer settings for both kinds of track are derived
    // from conversionOptions().
    setConversionOptions(options);

    const auto videoOptions = options->videoConversionOptions();
    const auto audioOptions = options->audioConversionOptions();
    const auto self = shared_from_this();
    std::shared_ptr<AVCMediaConverter> candidate;
    std::optional<Error> walkError;
    // Starts from the converters already registered, so new ones are appended to them and the
    // whole list is stored again at the end.
    auto converters = trackConverters();

    // The presence of a reader selects the native path. A missing asset here means no tracks and
    // no error, unlike on the other path.
    if (auto reader = assetReader()) {
        const auto inputs = decoderInputs();
        // One IMA4 input among the decoder inputs is enough to skip every audio track below,
        // provided there are audio options.
        bool ima4 = false;
        if (inputs)
            for (const auto& input : *inputs)
                if (auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input); audio && audio->isIMA4Audio()) ima4 = true;
        const auto asset = inputAsset();
        for (const auto& track : asset ? asset->tracks() : std::vector<avf::AVAssetTrackRef>{}) {
            // Both stay empty for other media types, for a track whose options are missing, and
            // for audio with a decoder input not described as linear PCM.
            std::optional<avm::AVMOptions> readerSettings;
            std::optional<avm::AVMOptions> writerSettings;
            if (track->mediaType() == avf::AVMediaTypeAudio && audioOptions) {
                // IMA4 sound reaches the output as the WAVE file the factory made.
                if (ima4) continue;
                const auto audioInput = firstAudioInput(inputs);
                const auto description = audioInput ? audioInput->avAudioStreamBasicDescription() : std::nullopt;
                // The PCM settings apply when the description says linear PCM or when there is no
                // audio input at all. An input without a description does not qualify.
                if (!audioInput || (description && description->formatID == avf::kAudioFormatLinearPCM)) {
                    readerSettings.emplace();
                    readerSettings->set(avf::AVFormatIDKey, static_cast<std::uint64_t>(avf::kAudioFormatLinearPCM));
                    writerSettings = audioOptions->assetWriterFormatOptions();
                }
            } else if (track->mediaType() == avf::AVMediaTypeVideo && videoOptions) {
                readerSettings = defaultVideoDecodingSettingsForCVPixelFormatType(videoOptions->convertedPixelFormat());
                writerSettings = formatAndCompressionSettingsForAVVideoTrack(track);
            }
            auto converter = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(track, reader, readerSettings, *writer,
                                                                                          writerSettings, self, options);
            if (!converter) {
                // The walk stops at the first failure, but converters made before it are still
                // registered after the loop.
                walkError = domainError("Track converter creation error");
                break;
            }
            // Each video track replaces the candidate, so with several the last one becomes
            // primary.
            if (track->mediaType() == avf::AVMediaTypeVideo) candidate = converter;
            converter->setReader(reader);
            converters.push_back(converter);
        }
    } else {
        const auto asset = nonNativeMediaFileAsset();
        const auto tracks = asset ? asset->tracks() : std::vector<AVMAssetTrackRef>{};
        // A missing asset and an asset without tracks are both errors on this path.
        if (tracks.empty()) {
            walkError = plainError();
        } else {
            for (const auto& track : tracks) {
                if (track->mediaType() == avm::kAVMMediaTypeAudio) {
                    // Audio gets no converter here; the flag is all this loop records about it.
                    setHandleNonNativeAudio(true);
                    continue;
                }
                if (track->mediaType() != avm::kAVMMediaTypeVideo) continue;
                // The entries go into the dictionary owned by the options, and the converter
                // creation below reads them from that same object.
                auto shared = options->otherConversionOptions();
                if (!shared) {
                    shared = std::make_shared<avm::AVMOptions>();
                    options->setOtherConversionOptions(shared);
                }
                // Without video options the defaults are no GPU acceleration and configuration for
                // playback. The playback flag is the opposite of maintaining the bit depth.
                shared->set(keys::kAVMUseGPUAccelerationKey, videoOptions ? videoOptions->gpuAcceleration() : false);
                shared->set(keys::kAVMConfigureForVideoPlaybackKey, videoOptions ? !videoOptions->maintainBitDepth() : true);
                // An unknown size adds no entry, which leaves any size already in the dictionary
                // in place.
                if (auto dimensions = decodedInputDimensionsForAVMAssetVideoTrack(track))
                    shared->set(keys::kAVMDecodedVideoFrameDimensionsValue, *dimensions);
                // A pixel format of 0 means none was asked for, so nothing is written.
                if (videoOptions && videoOptions->convertedPixelFormat() != 0)
                    shared->set(keys::kAVMDesiredOutputAVMPixelFormatKey,
                                avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(videoOptions->convertedPixelFormat()));
                auto converter = nonNativeVideoTrackConverterForTrack(track, options, self);
                if (!converter) {
                    walkError = domainError("Pipeline config error");
                    break;
                }
                // With several video tracks the range of the last one converted remains, matching
                // the choice of candidate.
                setExplicitVideoTimeRange(track->naturalTimeRange());
                candidate = converter;
                converters.push_back(converter);
            }
        }
    }
    // Runs after a failed walk too, so the list and the primary converter can be set although an
    // error is reported.
    setTrackConverters(converters);
    if (candidate) setPrimaryConverter(candidate);
    if (!walkError) {
        // The progress shares add up to 1: a video converter takes all of it and leaves 0 for
        // local work, and without one local work takes it all. After an error neither is changed.
        if (candidate) {
            auto registry = trackWeightedPercentageRegistry();
            registry[1.0f] = candidate;
            setTrackWeightedPercentageRegistry(std::move(registry));
            setLocalTaskPercentage(0.0f);
        } else {
            setLocalTaskPercentage(1.0f);
        }
    }
    finish(walkError);
}

// The pipeline step writes into the dictionary of the options themselves, so its entries remain
// visible to later readers of those options. The converter receives the options rather than
// separate writer settings.
std::shared_ptr<AVCNonNativeVideoTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const AVMAssetTrackRef& track, const AVCMediaConversionOptionsPtr& configurationOptions,
    const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate) {
    if (!track || !configurationOptions) return nullptr;
    auto dictionary = configurationOptions->otherConversionOptions();
    if (!dictionary) {
        dictionary = std::make_shared<avm::AVMOptions>();
        configurationOptions->setOtherConversionOptions(dictionary);
    }
    // Has to come before the size and duration below: for RED sources this call stores the reader
    // that both of them consult.
    auto pipeline = trackPipelineForSourceTrack(track, *dictionary, false);
    if (!pipeline) return nullptr;

    const auto writerSettings = formatAndCompressionSettingsForAVMAssetVideoTrack(track);
    CMTime frameDuration = outputFrameDurationForAVMAssetVideoTrack(track);
    if (auto video = configurationOptions->videoConversionOptions()) {
        // The source rate is recorded before the duration may be replaced by the output rate. A
        // source of 1001/24000 with an output of 25 frames in 1 second records 24000 frames in
        // 1001 seconds as input and converts with 1/25.
        if (frameDuration.isValid() && frameDuration.timescale > 0 && frameDuration.value > 0) {
            const auto input = avm::AVMFramesPerSecondsMake(static_cast<std::uint64_t>(frameDuration.timescale),
                                                           static_cast<std::uint64_t>(frameDuration.value));
            video->setInputFPS(avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(input));
        }
        // A valid output rate also rescues a source whose own duration is unknown, because this
        // step does not depend on the test above.
        const auto output = video->outputFPS();
        if (avm::AVMFramesPerSecondsIsValid(output) && output.frames > 0 && output.nominalSeconds > 0)
            frameDuration = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(output.nominalSeconds),
                                             static_cast<avm::AVMTimeScale>(output.frames));
    }
    // The settings are only tested for presence here, which makes a source without a known size
    // fail.
    if (!writerSettings || !frameDuration.isValid()) return nullptr;
    return AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<AVCNonNativeVideoTrackConverter>(
        pipeline, assetWriter(), configurationOptions, frameDuration, updateDelegate);
}

std::shared_ptr<AVCNonNativeVideoTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const AVMAssetTrackRef& track, const AVMOptions& withConfigurationOptions) {
    return nonNativeVideoTrackConverterForTrack(track, withConfigurationOptions, shared_from_this());
}

// Works on its own copy of the dictionary, so the caller's entries do not change. The writer
// settings are handed on directly, and the frame duration is that of the source, with no output
// rate applied.
std::shared_ptr<AVCNonNativeVideoTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const AVMAssetTrackRef& track, const AVMOptions& withConfigurationOptions,
    const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate) {
    if (!track) return nullptr;
    AVMOptions dictionary = withConfigurationOptions;
    auto pipeline = trackPipelineForSourceTrack(track, dictionary, true);
    if (!pipeline) return nullptr;
    const auto writerSettings = formatAndCompressionSettingsForAVMAssetVideoTrack(track);
    const CMTime frameDuration = outputFrameDurationForAVMAssetVideoTrack(track);
    if (!writerSettings || !frameDuration.isValid()) return nullptr;
    return AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<AVCNonNativeVideoTrackConverter>(
        pipeline, assetWriter(), dictionary, writerSettings, frameDuration, updateDelegate);
}

// Picks the pipeline by the first source that is present, in the order ARRIRAW, RED, CinemaDNG,
// image volume, decoder inputs. It adds its entries to the caller's dictionary, also when it later
// returns null. The older form passes over CinemaDNG and image volumes and can then only use
// decoder inputs.
std::shared_ptr<avm::AVMAssetTrackIOPipeline> AVCMediaAssetConverter::trackPipelineForSourceTrack(const AVMAssetTrackRef& track,
                                                                                              AVMOptions& dictionary,
                                                                                              bool olderForm) {
    const auto asset = nonNativeMediaFileAsset();
    std::shared_ptr<avm::AVMAssetFileIOPipeline> fileIO;
    bool ffmpeg = false;
    bool red = false;
    if (auto volume = arriRawVolume()) {
        dictionary.set(std::string(services::kARRRawVolumeObjectKey), avm::AVMOptionObject::make(volume));
        applyFormatDefault(dictionary);
        if (!olderForm) {
            // These two proxy entries are left out in the older form, which otherwise configures
            // this source in the same way.
            dictionary.set(std::string(services::kARRProxyModeKey), true);
            dictionary.set(std::string(services::kARRProxyFactorKey), static_cast<std::int64_t>(2));
        }
        fileIO = services::ArriRawServices::current()->pipelineForAsset(asset);
    } else if (redR3DConversion()) {
        applyFormatDefault(dictionary);
        fileIO = services::RedServices::current()->pipelineForAsset(asset);
        red = true;
    } else if (auto volume = cinemaDNGVolume(); volume && !olderForm) {
        applyFormatDefault(dictionary);
        // Replaces any scale factor already in the dictionary with 1/16; image volumes below get
        // the same value.
        dictionary.set(keys::kAVMScaleFactorKey, 0.0625f);
        fileIO = services::CinemaDngServices::current()->pipelineForAsset(asset);
    } else if (auto images = imageVolume(); images && !olderForm) {
        applyFormatDefault(dictionary);
        dictionary.set(std::string(services::kAVPImageVolumeObjectKey), avm::AVMOptionObject::make(images));
        dictionary.set(keys::kAVMScaleFactorKey, 0.0625f);
        fileIO = services::ImageVolumeServices::current()->pipelineForAsset(asset);
    } else if (decoderInputs()) {
        // Overrides a pixel format that the caller derived from convertedPixelFormat(), unless a
        // colour transform is present.
        if (!olderForm && !dictionary.contains(keys::kAVMColorTransformerKey))
            dictionary.set(keys::kAVMDesiredOutputAVMPixelFormatKey, avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(k2vuy));
        fileIO = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
        ffmpeg = true;
    }
    // Reached with null when no source matched or when the chosen service gave no pipeline.
    if (!fileIO) return nullptr;
    auto pipeline = fileIO->trackPipelineForAssetTrack(track, multiMediaFileURL(), dictionary);
    if (!pipeline) return nullptr;
    // Storing the reader lets the frame duration and size methods recognise a RED source, since
    // they test for the reader and not for the conversion flag.
    if (red)
        if (auto reader = std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(pipeline->trackReader()))
            setRedVideoAssetReader(reader);
    if (ffmpeg) {
        // Only a reader that delivers pictures in the asked-for format can feed the converter.
        auto ffmpegPipeline = std::dynamic_pointer_cast<ffm::FFMAssetTrackIOPipeline>(pipeline);
        if (!ffmpegPipeline || !ffmpegPipeline->ffmpegTrackReader() || !ffmpegPipeline->ffmpegTrackReader()->mediaTransformer())
            return nullptr;
    }
    // Stored only after every check has passed, so a failed attempt leaves the previous file
    // pipeline in place.
    fileIOPipeline_.set(fileIO);
    return pipeline;
}

// Tests the sources in the same order as the pipeline choice and ignores the track. Callers must
// treat an invalid time as a source that cannot be converted unless they have another rate.
AVCMediaAssetConverter::CMTime AVCMediaAssetConverter::outputFrameDurationForAVMAssetVideoTrack(const AVMAssetTrackRef&) const {
    if (auto volume = arriRawVolume()) {
        if (volume->orderedFrameURLs().empty()) return avm::kAVMTimeInvalid;
        std::uint64_t thousandths = services::ArriRawServices::current()->projectFPSForRawVolumeWithSampleFileURL(
            volume->orderedFrameURLs().front());
        // An unknown rate is taken as 25 frames per second, which gives 1000/25000. A known 23976
        // becomes 23.976 and gives 1001/24000.
        if (thousandths == services::kUnknownCount) thousandths = 25000;
        return roundedFrameDuration(static_cast<float>(static_cast<double>(thousandths) / 1000.0));
    }
    if (redVideoAssetReader())
        return roundedFrameDuration(static_cast<float>(services::RedServices::current()->videoFrameRateForR3DFile(multiMediaFileURL())));
    if (auto volume = cinemaDNGVolume())
        return raw_asset_converters::frameDurationForFrameRateCode(volume->presentationFrameRate());
    if (auto images = imageVolume())
        return raw_asset_converters::frameDurationForFrameRateCode(images->videoFrameRate());
    const auto video = firstVideoInput(decoderInputs());
    if (!video) return avm::kAVMTimeInvalid;
    const AVRational rate = video->ffFrameRate();
    // A zero part means the rational rate is unknown and the floating-point rate is tried. A
    // negative part ends the search with an invalid time.
    if (rate.num != 0 && rate.den != 0) {
        if (rate.num < 0 || rate.den < 0) return avm::kAVMTimeInvalid;
        return avm::AVMTimeMake(rate.den, rate.num);
    }
    if (video->avFPS() > 0.0f) return roundedFrameDuration(video->avFPS());
    return avm::kAVMTimeInvalid;
}

// Asks the source that is present for its size and gives nothing when a part is missing or under
// one pixel. A source that is found but has no size does not fall through to the next kind.
std::optional<avm::AVMSize> AVCMediaAssetConverter::decodedInputDimensionsForAVMAssetVideoTrack(const AVMAssetTrackRef&) const {
    if (auto volume = arriRawVolume()) {
        if (volume->orderedFrameURLs().empty()) return std::nullopt;
        const auto metadata =
            services::ArriRawServices::current()->metadataForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front());
        const auto width = metadata.doubleValue(services::kARRHeaderWidthKey);
        const auto height = metadata.doubleValue(services::kARRHeaderHeightKey);
        if (!width || !height) return std::nullopt;
        return nonZero(avm::AVMSize{*width, *height});
    }
    if (auto reader = redVideoAssetReader()) {
        // The size comes from the decode queue, so a reader without one has no size to give yet.
        auto queue = reader->decodeQueue();
        if (!queue) return std::nullopt;
        const auto size = queue->decodedVideoDimensions();
        return nonZero(avm::AVMSize{std::trunc(size.width), std::trunc(size.height)});
    }
    if (auto volume = cinemaDNGVolume()) {
        // Only this volume type offers native dimensions, so a failed cast counts as an unknown
        // size.
        auto dng = std::dynamic_pointer_cast<services::ADBCinemaDNGVolume>(volume);
        return dng ? nonZero(dng->nativeDimensions()) : std::nullopt;
    }
    if (auto images = imageVolume()) return nonZero(images->nativeSize());
    const auto video = firstVideoInput(decoderInputs());
    if (!video) return std::nullopt;
    return nonZero(video->ffDimensions());
}

namespace {

// Width and height of the video options' converted size, else of the source; kNotSet
// where neither gives one.
void resolveSize(const AVCVideoConversionOptionsPtr& video, std::optional<avm::AVMSize> source, std::uint64_t& width,
                 std::uint64_t& height) {
    width = video ? video->convertedWidth() : AVCMediaAssetConverter::kNotSet;
    height = video ? video->convertedHeight() : AVCMediaAssetConverter::kNotSet;
    // A half-given size counts as none: a converted width of 1920 without a height, on a 1280x720
    // source, gives 1280x720.
    if (width == AVCMediaAssetConverter::kNotSet || height == AVCMediaAssetConverter::kNotSet) {
        width = height = AVCMediaAssetConverter::kNotSet;
        if (source && source->width >= 1.0 && source->height >= 1.0) {
            // The cast drops fractions, and the test above keeps negative numbers and NaN away
            // from it.
            width = static_cast<std::uint64_t>(source->width);
            height = static_cast<std::uint64_t>(source->height);
        }
    }
}

// A complete desired size replaces the resolved one, and only then is the scaling mode added. With
// just one desired dimension set, the resolved size is used.
void addSize(avm::AVMOptions& settings, const AVCVideoConversionOptionsPtr& video, std::uint64_t width, std::uint64_t height) {
    if (video && video->desiredWidth() != AVCMediaAssetConverter::kNotSet &&
        video->desiredHeight() != AVCMediaAssetConverter::kNotSet) {
        width = video->desiredWidth();
        height = video->desiredHeight();
        settings.set(avf::AVVideoScalingModeKey, avf::AVVideoScalingModeResizeAspect);
    }
    settings.set(avf::AVVideoWidthKey, width);
    settings.set(avf::AVVideoHeightKey, height);
}

// Without options or a chosen codec the result has no codec entry, and the callers add the other
// entries to it.
avm::AVMOptions codecSettings(const AVCVideoConversionOptionsPtr& video) {
    avm::AVMOptions settings;
    if (video)
        if (auto codec = video->writerVideoCodec()) settings.set(avf::AVVideoCodecKey, *codec);
    return settings;
}

}  // namespace

std::optional<avm::AVMOptions> AVCMediaAssetConverter::formatAndCompressionSettingsForAVMAssetVideoTrack(
    const AVMAssetTrackRef& track) const {
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    resolveSize(video, decodedInputDimensionsForAVMAssetVideoTrack(track), width, height);
    auto settings = codecSettings(video);
    // Checked before the desired size is considered, so a desired size alone does not make up for
    // an unknown source size.
    if (width == kNotSet || height == kNotSet) return std::nullopt;
    addSize(settings, video, width, height);
    return settings;
}

// Unlike the non-native variant this one cannot fail: with an unresolved size it leaves out the
// size entries and still returns the rest. A null track is accepted too.
avm::AVMOptions AVCMediaAssetConverter::formatAndCompressionSettingsForAVVideoTrack(const avf::AVAssetTrackRef& track) const {
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<avm::AVMSize> source;
    if (track) source = trackDimensionsForVideoTrack(track);
    resolveSize(video, source, width, height);
    auto settings = codecSettings(video);
    if (width != kNotSet && height != kNotSet) addSize(settings, video, width, height);
    // The compression entry appears only when the track has a format description and that
    // description yields settings.
    if (auto description = formatDescriptionForVideoTrack(track))
        if (auto compression = compressionSettingsForFormatDescription(description))
            settings.set(avf::AVVideoCompressionPropertiesKey, *compression);
    // A null track passes a rate of 0.
    AVCVideoConversionOptions::setExpectedFrameRate(settings, video, track ? double(track->nominalFrameRate()) : 0.0);
    // The colour entries are fixed to ITU-R 709 and do not depend on the source track.
    avm::AVMOptions colour;
    colour.set(avf::AVVideoColorPrimariesKey, avf::AVVideoColorPrimaries_ITU_R_709_2);
    colour.set(avf::AVVideoTransferFunctionKey, avf::AVVideoTransferFunction_ITU_R_709_2);
    colour.set(avf::AVVideoYCbCrMatrixKey, avf::AVVideoYCbCrMatrix_ITU_R_709_2);
    settings.set(avf::AVVideoColorPropertiesKey, colour);
    return settings;
}

avm::AVMOptions AVCMediaAssetConverter::defaultVideoDecodingSettingsForCVPixelFormatType(std::uint32_t pixelFormat) const {
    avm::AVMOptions settings;
    settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(pixelFormat));
    // An empty dictionary under this key asks Core Video for IOSurface-backed buffers with default
    // properties.
    settings.set(avf::kCVPixelBufferIOSurfacePropertiesKey, avm::AVMOptions{});
    return settings;
}

// Only the first description is used when a track has several; a null track or an empty list gives
// null.
avf::CMFormatDescriptionRef AVCMediaAssetConverter::formatDescriptionForVideoTrack(const avf::AVAssetTrackRef& track) {
    if (!track || track->formatDescriptions().empty()) return nullptr;
    return track->formatDescriptions().front();
}

// The size in the format description takes precedence over the natural size of the track. A null
// track gives an empty size, which resolveSize() would treat as no source size.
AVCMediaAssetConverter::CGSize AVCMediaAssetConverter::trackDimensionsForVideoTrack(const avf::AVAssetTrackRef& track) {
    if (!track) return CGSize{};
    if (auto description = formatDescriptionForVideoTrack(track))
        return CGSize{static_cast<double>(description->width), static_cast<double>(description->height)};
    return track->naturalSize();
}

// An empty result makes the caller leave out the compression properties altogether.
std::optional<avm::AVMOptions> AVCMediaAssetConverter::compressionSettingsForFormatDescription(
    const avf::CMFormatDescriptionRef& description) {
    // The same entries the non-native converters carry over (FFmpeg keeps no clean
    // aperture, so only the pixel aspect ratio can appear).
    return AVCNonNativeMediaTrackConverter::convertedFormatDescription(description);
}

}  // namespace mediorb

// The parts of the generation-2 converter that reach into its input and output sides: the
// factory, the choice of input side and the run.

#include <chrono>
#include <system_error>

#include "conversion/assets/AVCInternalAVMediaAssetConversionOutput.hpp"
#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/assets/AVCRawMediaAssetConverters.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace flog = outside::foundation::log;
using outside::foundation::DispatchGroup;
using outside::foundation::Error;

namespace {

Error pipelineConfigError() {
    return Error::make("Pipeline config error", 0, "Pipeline config error", "the converter has no input or no output side");
}

// A gap anywhere in the chain of options counts as no timecode overlay, so callers need no null
// checks of their own.
bool hasTimecodeTrackOverlay(const AVCMediaConversionOptionsPtr& options) {
    const auto video = options ? options->videoConversionOptions() : nullptr;
    const auto overlays = video ? video->overlayOptions() : nullptr;
    return overlays && overlays->avTimecodeTrackOverlay();
}

Error readerStartError() {
    return Error::make("Reader start error", 0, "Reader start error", "the source could not be read");
}

// The writer's own error is preferred because it tells the real cause; the general one serves when
// there is no AVFoundation output, no writer or no recorded error.
Error writerStartError(const std::shared_ptr<AVCInternalAVMediaAssetConversionOutput>& output) {
    const auto writer = output ? output->avAssetWriter() : nullptr;
    if (auto error = writer ? writer->error() : std::nullopt) return *error;
    return Error::make("Writer config error", 0, "Writer config error", "the writer could not start writing");
}

// What the track converters of one run report back, shared with their handlers (which may
// still be returning when the run has stopped waiting).
struct RunState {
    // Entered once for each started track converter and later once more for finalizing, so one
    // group serves both waits of a run.
    DispatchGroup group;
    std::mutex mutex;
    // Only the first error is kept, because later ones are often just a consequence of it. The
    // mutex guards both errors, as the handlers may run on different threads.
    std::optional<Error> firstTrackError;
    std::optional<Error> finalizeError;
};

// A video track none of whose frames reached the writer (its reader gave nothing the track
// converter could use) ends "normally" with an empty movie: that is no conversion.
std::optional<Error> videoTrackWithoutFramesError(const AVCMediaAssetConverter2::TrackConverters& converters) {
    // Only converters with a video writer input are judged. A timecode or audio track with 0
    // frames is passed over, while a video track with 0 frames fails the run even if its handler
    // reported no error.
    for (const auto& converter : converters) {
        const auto input = converter ? converter->assetWriterInput() : nullptr;
        if (input && input->mediaType() == avf::AVMediaTypeVideo && converter->totalFramesConverted() == 0) {
            static constexpr const char* kError = AVCMediaAssetConverter2::kNoVideoFramesWrittenError;
            return Error::make(kError, 0, kError, "the source video track gave the writer no frame");
        }
    }
    return std::nullopt;
}

// How often a waiting run looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

}  // namespace

bool AVCMediaAssetConverter2::inputSideIsAVFoundationInput() const {
    // The cast also gives null when there is no input side yet, so the answer is then false.
    return std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(internalMediaConverter()) != nullptr;
}

std::vector<AVCInternalMediaAssetTrack> AVCMediaAssetConverter2::videoTracksOfInputSide() const {
    const auto input = internalMediaConverter();
    if (!input) return {};
    return input->tracksOfMediaType(avf::AVMediaTypeVideo);
}

// --- Creation ---

std::shared_ptr<AVCMediaAssetConverter2> AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
    const std::filesystem::path& url, const std::filesystem::path& outputFileURL,
    const AVCMediaConversionOptionsPtr& conversionOptions, const HDFUtilityPtr& volumeUtility,
    const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    if (!conversionOptions) {
        flog::error("No converter for {}: no conversion options", url.string());
        return nullptr;
    }
    // The raw formats have converters of their own, which build their own input sides over
    // their vendor pipelines. Kind tests, in this order: Blackmagic URSA utilities are Adobe
    // CinemaDNG ones, and the generic and Panasonic CinemaDNG, Codex ARX and DPX utilities
    // are raw image-sequence ones.
    const HDFUtility* utility = volumeUtility.get();
    // The most special kinds must be tested first, since a utility of a derived class also passes
    // the test for its base class. A null utility fails every cast and ends in the last branch,
    // the general converter.
    std::shared_ptr<AVCMediaAssetConverter2> converter;
    if (dynamic_cast<const HDFARRIRawUtility*>(utility)) {
        converter = AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    } else if (dynamic_cast<const HDFAdobeCinemaDNGUtility*>(utility)) {
        converter = AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    } else if (dynamic_cast<const HDFRawImageSequenceUtility*>(utility)) {
        // The image sequence converter is the one that also receives the utility itself.
        converter = AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory,
                                                                                    volumeUtility);
    } else if (dynamic_cast<const HDFRedUtility*>(utility)) {
        converter = AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
    } else {
        // Only the general converter has its input side chosen here. If neither AVFoundation nor
        // FFmpeg can play the source, the converter is dropped and the check below reports it.
        converter = initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
        if (converter && !converterConfiguredForAVorFFDecoding(converter)) converter = nullptr;
    }
    // One check covers all branches: a converter that could not be made and a raw converter that
    // came without an input side are refused alike.
    const auto input = converter ? converter->internalMediaConverter() : nullptr;
    if (!input) {
        flog::error("No converter for {}: its source cannot be read", url.string());
        return nullptr;
    }

    // The caller's options serve other jobs too: this conversion prepares its own copy.
    const auto options = conversionOptions->copy();
    // This must happen before the pipelines are configured, since they are built from these
    // options. Decoded and converted format are set together so that frames arrive in the same
    // format in which the overlays are drawn and the writer is fed.
    const auto video = options->videoConversionOptions();
    if (std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input) && video && video->overlaysAreNeeded()) {
        const auto format = AVCInternalAVMediaAssetConverterInput::overlayCompliantPixelFormatForInputPixelFormat(
            video->convertedPixelFormat());
        if (format != video->convertedPixelFormat()) {
            video->setDecodedPixelFormat(format);
            video->setConvertedPixelFormat(format);
        }
    }
    // The order of these three calls matters. The first attaches the options to the converter and
    // fills in the per-track entries, the second builds the readers or pipelines from them, and
    // the third stores a decoded size that is known only once those exist.
    prePipelineConfigurationUpdateOfConversionOptions(options, converter);
    input->configureInputFromTracks(input->tracksOfMediaType(avf::AVMediaTypeVideo), converter);
    postPipelineConfigurationUpdateOfConversionOptions(options, converter);

    // The output is created last because it is built from the converter and its configured input
    // side. A reported error counts even if an output came back.
    std::optional<Error> error;
    auto output = AVCInternalAVMediaAssetConversionOutput::interalAVConversionOutputWithOutputURL(outputFileURL, converter,
                                                                                                 input, &error);
    if (!output || error) {
        flog::error("No converter for {}: {}", url.string(), error ? error->message() : std::string("no writer"));
        return nullptr;
    }
    // The video track converter must exist before the timecode one, which is tied to it. Being the
    // only one registered, with weight 1.0, it alone drives the progress. Audio track converters
    // are added later by the run, when the final audio file exists.
    if (auto videoConverter = output->createVideoTrackConverter()) {
        converter->addTrackConverter(videoConverter);
        converter->registerTrackConverterForProgress(1.0f, videoConverter);
        if (hasTimecodeTrackOverlay(options))
            converter->addTrackConverter(output->timecodeTrackConverterTiedToVideoTrackConverter(videoConverter));
    }
    // A run without this output side ends at once with the pipeline config error.
    converter->setInteralConversionOutput(output);
    return converter;
}

// Judges the source by its first video and its first audio input, then looks for one layer that
// plays both. The converter is changed only on success; on false it keeps the input side it had.
bool AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
    if (!converter) return false;
    DecoderInputs inputs;
    for (const auto& source : converter->internalMediaSources()) {
        auto more = source->allTrackDecoderInputs();
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    std::shared_ptr<HDFDecoderInput> videoInput;
    std::shared_ptr<HDFDecoderInput> audioInput;
    // Only the first input of each kind is kept, so further audio or video tracks have no say in
    // the choice.
    for (const auto& input : inputs) {
        if (!videoInput && std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) videoInput = input;
        if (!audioInput && std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) audioInput = input;
    }
    // With neither kind present, the defaults below would declare the source playable by both
    // layers, so it is refused here.
    if (!videoInput && !audioInput) return false;
    // A kind the source does not have counts as playable by both.
    bool videoAV = true, videoFF = true, audioAV = true, audioFF = true;
    if (videoInput) {
        // The handler is called before the analysis returns, so the captured locals are still
        // alive and already hold the answers when they are read below.
        analyzeDecoderForAppleAndFFmpegDecodingCapabilities(videoInput, [&](bool av, bool ff) {
            videoAV = av;
            videoFF = ff;
        });
    }
    if (audioInput) {
        analyzeDecoderForAppleAndFFmpegDecodingCapabilities(audioInput, [&](bool av, bool ff) {
            audioAV = av;
            audioFF = ff;
        });
    }
    // These two tests only refuse a kind that no layer plays. Video playable only by AVFoundation
    // with audio playable only by FFmpeg passes both, yet matches neither branch below, so the
    // input stays null and the function still returns false.
    if (!audioAV && !audioFF) return false;
    if (!videoAV && !videoFF) return false;

    const auto url = converter->multiMediaFileURL();
    std::shared_ptr<AVCInternalMediaAssetConverterInput> input;
    if (videoAV && audioAV) {
        // A failure to open the file here is not final: the input stays null, and FFmpeg gets its
        // turn if it plays both kinds.
        std::optional<Error> error;
        const AVMOptions assetOptions{{avf::AVURLAssetPreferPreciseDurationAndTimingKey, true}};
        auto avInput =
            AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(url, converter, assetOptions, &error);
        if (avInput && !error) input = avInput;
    }
    if (!input && videoFF && audioFF) {
        auto asset = outside::QuillonFFmpegToolbox::FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
        auto pipeline = outside::QuillonFFmpegToolbox::FFMAssetFileIOPipeline::pipelineForAsset(asset);
        input = AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(asset, converter, pipeline,
                                                                                                     url);
    }
    if (!input) return false;
    converter->setInternalMediaConverter(input);
    return true;
}

// Only a pipeline input can need this. With an AVFoundation input, or none, the cast gives null
// and the answer is false.
bool AVCMediaAssetConverter2::needsIndependentAudioConversion() const {
    if (!canDecodeAudio()) return false;
    const auto input = std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(internalMediaConverter());
    if (!input) return false;
    const auto url = multiMediaFileURL();
    return input->mediaFileAudioNeedsToBeConvertedToAUniversalFormat(url, decoderInputsForMediaFileURL(url));
}

// --- The run ---

std::optional<Error> AVCMediaAssetConverter2::runConversionWithFinalAudio(
    const std::optional<std::filesystem::path>& finalAudioURL) {
    // Opens both sides, starts the track converters, waits for them, then finalizes the file or
    // throws it away. The input and output sides and the first track converters must already be in
    // place from the factory. The shared pointer keeps the converter alive until the run returns.
    const auto self = shared_from_this();
    std::shared_ptr<AVCInternalAVMediaAssetConverterInput> audioInput;
    if (finalAudioURL) {
        audioInput = AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(*finalAudioURL, self,
                                                                                                     std::nullopt, nullptr);
    }
    const auto input = internalMediaConverter();
    const auto output = interalConversionOutput();
    const auto avOutput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConversionOutput>(output);

    std::optional<Error> failure;
    if (!input || !output) {
        failure = pipelineConfigError();
    } else {
        // Stays invalid when no asset can tell a duration, and is handed on to the timecode track
        // converter in that state.
        CMTime longest = avm::kAVMTimeInvalid;
        if (audioInput) {
            // With a final audio file its duration decides, and the tracks of the source are not
            // looked at.
            if (const auto asset = audioInput->inputURLAsset()) longest = asset->duration();
            if (avOutput) {
                // The audio converters can be made only now, because the final audio file did not
                // exist when the factory ran. They must be added before the list of converters is
                // copied below, or they would not be started.
                for (const auto& converter : avOutput->createAudioTrackConvertersForInternalMediaConverterInput(audioInput))
                    addTrackConverter(converter);
            }
        } else if (const auto avInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input)) {
            if (const auto asset = avInput->inputURLAsset()) {
                longest = asset->duration();
                // Timescales differ between tracks, so raw values cannot be compared: 6000 at
                // timescale 600 is 10 seconds, but 252 at timescale 24 is 10.5. A timescale of 0
                // or less gives 0.0 and avoids a division by zero.
                const auto seconds = [](const CMTime& t) {
                    return t.timescale > 0 ? static_cast<double>(t.value) / t.timescale : 0.0;
                };
                // Begins with the asset's duration and lets each longer track replace it. An asset
                // of 10 seconds with a track of 10.5 seconds gives 10.5; tracks with an invalid
                // duration are skipped.
                for (const auto& track : asset->tracks()) {
                    const auto duration = track->timeRange().duration;
                    if (duration.isValid() && (!longest.isValid() || seconds(duration) > seconds(longest))) longest = duration;
                }
            }
        }
        // Has to come before the track converters start, since the timecode track converter needs
        // the duration for its work.
        if (hasTimecodeTrackOverlay(conversionOptions())) configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(longest);

        // The track converters wait for a reader that reads and a writer that writes; one that
        // never started would leave them waiting for ever. (The pipeline input has nothing to
        // open: its track pipelines read by themselves.)
        const bool readsItself = !std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input);
        // The call stands on the left of the or, so it is made for a pipeline input too, whose
        // result is then overruled.
        const bool inputReads = input->openAllReadMechanisms() || readsItself;
        const bool audioReads = !audioInput || audioInput->openAllReadMechanisms();
        const bool outputWrites = output->openAllWriteMechanisims();
        // A reader that failed is reported ahead of a writer that failed. Either one keeps the
        // track converters from being started.
        if (!inputReads || !audioReads) failure = readerStartError();
        else if (!outputWrites) failure = writerStartError(avOutput);

        // Shared ownership is needed because a handler may still be inside its last lines when the
        // waiting run goes on and returns.
        const auto state = std::make_shared<RunState>();
        // Starting, cancelling and the later frame check all work on this one copy, so they see
        // the same converters.
        const auto converters = trackConverters();
        // A conversion cancelled before it starts writes nothing.
        if (!failure && !canceled()) {
            for (const auto& converter : converters) {
                // Entering before the start keeps a converter that finishes at once from leaving a
                // group it has not yet entered. The count works out only if each handler is called
                // exactly once.
                state->group.enter();
                converter->convertMediaTrackWithCompletionHandler([state](const std::optional<Error>& error) {
                    if (error) {
                        std::lock_guard lock(state->mutex);
                        if (!state->firstTrackError) state->firstTrackError = error;
                    }
                    state->group.leave();
                });
            }
        }
        // The track converters end their tracks (with an error) once they are cancelled, so
        // a cancel is handed on to them as soon as it is seen.
        bool cancelHandedOn = false;
        // If nothing was started the group is empty and the loop ends at once. Otherwise a cancel
        // is noticed within about 50 milliseconds and passed on a single time, but the loop still
        // waits for every track to end, because the readers and the writer are in use until then.
        while (!state->group.waitFor(kCancelPollInterval)) {
            if (canceled() && !cancelHandedOn) {
                for (const auto& converter : converters) converter->setCanceled(true);
                cancelHandedOn = true;
            }
        }
        if (failure) {
            // Nothing was started.
        } else if (canceled()) {
            // Checked before the track errors, because cancelled tracks end with errors of their
            // own. It also covers a cancel that came before the start, when no track has run and
            // no error was recorded.
            failure = AVCMediaTrackConverter::trackConversionCancelledError();
        } else {
            std::lock_guard lock(state->mutex);
            failure = state->firstTrackError;
        }
        // Asked only after every track has ended without an error, when the frame counts are
        // final.
        if (!failure) failure = videoTrackWithoutFramesError(converters);
        if (!failure) {
            // The group is empty again by now and can be reused. The wait below turns the
            // handler's answer into a plain result, so the run returns only after the output has
            // been finalized.
            state->group.enter();
            output->finalizeOutputWithCompletionHandler([state](const std::optional<Error>& error) {
                {
                    std::lock_guard lock(state->mutex);
                    state->finalizeError = error;
                }
                state->group.leave();
            });
            state->group.wait();
            std::lock_guard lock(state->mutex);
            failure = state->finalizeError;
        } else if (avOutput) {
            // A cut-off file must not pass for a conversion: the writer stops and its file goes.
            if (const auto writer = avOutput->avAssetWriter()) writer->cancelWriting();
            // The writer is cancelled before its file is removed, so that it does not go on
            // writing to it. The result of the removal is ignored, because the run already has its
            // error to report and the file may never have been created.
            if (const auto written = avOutput->convertedTempDirectoryURL()) {
                std::error_code ignored;
                std::filesystem::remove(*written, ignored);
            }
        }
    }
    // Closed before the queue is emptied, so the flag is already down when the end value is set.
    setProgressMayBeUpdated(false);
    // Reports queued before the end run first; the end value is not sent to the delegate.
    completionPercentageQueue_->sync([this, &failure] {
        // A failed run keeps the last fraction it reached. The sync call returns only after this
        // block has run, so the reference to the failure stays valid.
        if (!failure) setPercentComplete(1.0f);
    });
    if (failure) flog::error("Conversion of {} failed: {}", multiMediaFileURL().string(), failure->message());
    return failure;
}

namespace {

// The final audio step's answer. A source whose sound could not be gathered fails the run
// instead of giving an output that silently lacks its sound.
struct FinalAudio {
    // Both fields empty means there is no sound to add, and the run proceeds without an audio
    // input. The error is looked at first, so a URL that comes with an error is not used.
    std::optional<std::filesystem::path> url;
    std::optional<outside::foundation::Error> error;
};

}  // namespace

// Runs in two steps on the calling thread: gather the sound, then convert. The handler gets the
// error of whichever step failed.
void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler) {
    FinalAudio audio;
    // The lambda writes into a local variable by reference, which holds only because this step
    // calls its handler before it returns.
    asynchronuslyCreateFinalAudioFileWithCompletionHandler(
        [&audio](const std::optional<std::filesystem::path>& url, const std::optional<Error>& error) {
            audio.url = url;
            audio.error = error;
        });
    // An error from the audio step ends everything here. The readers and the writer are opened
    // only by the second step, so none of them has been opened for this run.
    std::optional<Error> error = audio.error;
    if (error) flog::error("Conversion of {} failed: its sound could not be gathered: {}", multiMediaFileURL().string(), error->message());
    else error = runConversionWithFinalAudio(audio.url);
    if (completionHandler) completionHandler(error);
}

// Differs from the other run only in where the sound comes from: the given files are combined, and
// the source is not searched for audio. With an empty list the run goes on without a final audio
// file.
void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
    const std::vector<std::filesystem::path>& universalAudioFiles, CompletionHandler completionHandler) {
    FinalAudio audio;
    asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(
        universalAudioFiles, [&audio](const std::optional<std::filesystem::path>& url, const std::optional<Error>& error) {
            audio.url = url;
            audio.error = error;
        });
    std::optional<Error> error = audio.error;
    if (error) flog::error("Conversion of {} failed: its sound could not be combined: {}", multiMediaFileURL().string(), error->message());
    else error = runConversionWithFinalAudio(audio.url);
    // The conversion is over at this point, so the handler may use the output file at once when it
    // gets no error. Without a handler the outcome is only logged.
    if (completionHandler) completionHandler(error);
}

}  // namespace mediorb

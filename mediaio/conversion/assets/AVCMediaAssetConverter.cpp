// Construction, the file factory, the capability query and progress gathering of the
// first-generation asset converter.

#include "conversion/assets/AVCMediaAssetConverter.hpp"

#include <system_error>

#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;

AVCMediaAssetConverter::AVCMediaAssetConverter()
    : conversionQueue_(std::make_unique<outside::foundation::SerialQueue>("conversionQueue")),
      audioMergeQueue_(std::make_unique<outside::foundation::SerialQueue>("audioMergeQueue")),
      percentageUpdateQueue_(std::make_unique<outside::foundation::SerialQueue>("percentage queue")),
      explicitVideoTimeRange_(avm::AVMTimeRangeMake(0, 0, avm::AVMTimeBaseMake(0, 0))) {}

AVCMediaAssetConverter::~AVCMediaAssetConverter() = default;

// Only stores values and opens nothing, so a bad path goes unnoticed here. A missing list and an
// empty one mean the same: no external audio.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::converterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory) {
    auto converter = std::make_shared<AVCMediaAssetConverter>();
    converter->setDecoderInputs(std::nullopt);
    converter->setMultiMediaFileURL(url);
    converter->setTemporaryDirectory(temporaryDirectory);
    if (additionalAudioFiles && !additionalAudioFiles->empty()) {
        auto urls = converter->externalAudioURLs();
        urls.insert(urls.end(), additionalAudioFiles->begin(), additionalAudioFiles->end());
        converter->setExternalAudioURLs(std::move(urls));
    }
    return converter;
}

// Kept inputs that nothing plays end the call before anything is written to disk. Then IMA4 sound
// is extracted, the native road is tried, and the FFmpeg road is the fallback; both complete the
// object that converterForMultiMediaFileAtURL supplies.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(
    const URL& url, const std::optional<std::vector<URL>>& additionalAudioFiles, const URL& temporaryDirectory) {
    auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(url);
    if (inputs.empty()) return nullptr;

    std::shared_ptr<HDFDecoderVideoInput> videoInput;
    std::shared_ptr<HDFDecoderAudioInput> audioInput;
    bool ima4 = false;
    // Keeps the first video and the first audio input; later ones play no part in the choice
    // below. For audio A, video V, audio B, A and V are kept, and B is still visited only because
    // continue skips the break test.
    for (const auto& input : inputs) {
        if (!videoInput)
            if (auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) {
                videoInput = video;
                continue;
            }
        if (!audioInput)
            if (auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) {
                audioInput = audio;
                ima4 = audio->isIMA4Audio();
            }
        if (videoInput && audioInput) break;
    }
    if (videoInput && videoInput->playbackCapability() == 0) return nullptr;
    if (audioInput && audioInput->playbackCapability() == 0) return nullptr;

    // A missing input counts as supported, so a sound-only file is judged by its audio alone.
    const bool videoNative = !videoInput || videoInput->avPlayable();
    const bool audioNative = !audioInput || audioInput->avPlayable();
    const bool ffmpegReadable = (!videoInput || videoInput->ffPlayable()) && (!audioInput || audioInput->ffPlayable());

    std::optional<std::vector<URL>> audioFiles = additionalAudioFiles;
    if (ima4) {
        // The asset writer cannot take IMA4, so the sound is decoded into a 16-bit WAVE file
        // that the run adds as external audio.
        const URL folder = temporaryDirectory / "addAudioOut";
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
        auto written = avm::AVMAudioConversions::convertAudioFileToLPCM(url, folder / "AudioOut.wav", 16);
        if (!written) {
            // Without its sound the file cannot be converted whole: no converter.
            log::error("The IMA4 sound of {} could not be decoded: {}", url.string(), written.error().message());
            return nullptr;
        }
        if (!audioFiles) audioFiles.emplace();
        // The URL handed back is used instead of the requested name, since a clash in the folder
        // leads to a "-N" name.
        audioFiles->push_back(written.value());
    }

    auto converter = converterForMultiMediaFileAtURL(url, audioFiles, temporaryDirectory);
    if (!converter) return nullptr;
    if (ima4) converter->setIntermediateAudioRequired(true);
    // Must follow the factory call above, which stores nullopt as the decoder inputs.
    converter->setDecoderInputs(inputs);

    // Both kept inputs must be native: native video with sound that only FFmpeg reads skips this
    // block, and then FFmpeg has to read the video as well.
    if (videoNative && audioNative) {
        avm::AVMOptions assetOptions;
        assetOptions.set(avf::AVURLAssetPreferPreciseDurationAndTimingKey, true);
        auto asset = avf::AVURLAsset::URLAssetWithURL(url, assetOptions);
        converter->setInputAsset(asset);
        std::optional<Error> readerError;
        if (asset) {
            auto reader = avf::AVAssetReader::assetReaderWithAsset(asset);
            if (reader.ok()) converter->setAssetReader(*reader);
            else readerError = reader.error();
        }
        // A failed reader or a null asset is not final: FFmpeg gets its turn. assetReader stays
        // null then, which is how avFoundationCanHandleNativley tells the roads apart, while
        // inputAsset may remain set.
        if (!readerError && asset) return converter;
    }

    if (!ffmpegReadable) return nullptr;
    auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    converter->setNonNativeMediaFileAsset(asset);
    if (!asset) return nullptr;
    converter->setIntermediateAudioRequired(true);
    return converter;
}

void AVCMediaAssetConverter::updateCompletionPercentageForConverter(AVCMediaConverter&, float) {
    if (!progressMayBeUpdated()) return;
    // Held weakly so that a queued report does not prolong the converter's life. Without a
    // shared_ptr owner the lock fails and the report is dropped, so build the object through
    // make_shared, as converterForMultiMediaFileAtURL does.
    std::weak_ptr<AVCMediaAssetConverter> weak = weak_from_this();
    percentageUpdateQueue_->async([weak] {
        if (auto self = weak.lock()) self->recomputePercentComplete();
    });
}

void AVCMediaAssetConverter::conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<Error>&) {}

void AVCMediaAssetConverter::recomputePercentComplete() {
    float sum = 0.0f;
    // Each fraction counts by its weight: 0.9 at 0.5 and 0.1 at 1.0 give 0.45 + 0.1 = 0.55. The
    // sum is neither scaled nor clamped, so the weights must add up to 1 to give 1 when the
    // converters all stand at 1.
    for (const auto& [weight, converter] : trackWeightedPercentageRegistry())
        if (converter) sum += weight * converter->percentComplete();
    setPercentComplete(sum);
    auto receiver = delegate();
    // A converter that is its own delegate (configured with the short form) would only
    // schedule itself again: its own fraction is already stored.
    if (receiver && receiver.get() != static_cast<AVCMediaConverterDelegate*>(this))
        receiver->updateCompletionPercentageForConverter(*this, percentComplete());
}

}  // namespace mediorb

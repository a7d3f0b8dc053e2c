/*
 * Supplies neutral answers for an input side that reads nothing, so a derived input overrides just
 * what it supports. It also owns the serial queue on which configuration handlers are run, and a
 * static helper picks the audio decoders out of a mixed list of inputs.
 */
#include "conversion/assets/AVCInternalMediaAssetConverterInput.hpp"

namespace mediorb {

// The queue is created with the object and has no setter, so derived classes can post to it
// without a null check.
AVCInternalMediaAssetConverterInput::AVCInternalMediaAssetConverterInput()
    : converterQueue_(std::make_shared<outside::foundation::SerialQueue>("converter queue")) {}

AVCInternalMediaAssetConverterInput::~AVCInternalMediaAssetConverterInput() = default;

bool AVCInternalMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(const std::filesystem::path&,
                                                                           const DecoderInputs&) const {
    return false;
}

bool AVCInternalMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(const std::filesystem::path&,
                                                                                             const DecoderInputs&) const {
    return false;
}

bool AVCInternalMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(const std::filesystem::path&,
                                                                                           const DecoderInputs&) const {
    return false;
}

std::vector<std::filesystem::path> AVCInternalMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const std::filesystem::path&, const std::filesystem::path&, std::uint64_t) {
    return {};
}

void AVCInternalMediaAssetConverterInput::asynchronuslyConfigureInputTracks(const std::vector<Track>&, const AVMOptions&,
                                                                            ConfigurationHandler completionHandler) {
    // The handler is moved into the block because the block can run after this call has returned.
    // The queue is serial, so code already running on it must not block waiting for this handler,
    // which could then never start.
    converterQueue_->async([handler = std::move(completionHandler)] {
        if (handler) handler(Error{});
    });
}

void AVCInternalMediaAssetConverterInput::configureInputFromTracks(const std::vector<Track>&,
                                                                   const std::shared_ptr<AVCMediaAssetConverter2>&) {}

std::vector<AVCInternalMediaAssetConverterInput::Track> AVCInternalMediaAssetConverterInput::tracksOfMediaType(
    outside::AVFoundation::AVMediaType) const {
    return {};
}

bool AVCInternalMediaAssetConverterInput::openAllReadMechanisms() { return false; }

std::uint32_t AVCInternalMediaAssetConverterInput::videoPixelFormatOfFramesBeingFedToTheVideoOutput() const { return 0; }

std::vector<std::shared_ptr<HDFDecoderAudioInput>> AVCInternalMediaAssetConverterInput::audioDecoderInputs(
    const DecoderInputs& decoderInputs) {
    std::vector<std::shared_ptr<HDFDecoderAudioInput>> audio;
    // The cast gives null for inputs of another class and for null entries, so both are skipped
    // and the order is kept: other, audio A, null, audio B gives A, B. The results share ownership
    // with the list passed in.
    for (const auto& input : decoderInputs)
        if (auto cast = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) audio.push_back(std::move(cast));
    return audio;
}

}  // namespace mediorb

/*
 * Opens a media file as an asset with a reader over it, then answers what a conversion asks about
 * that source: its tracks, the pixel format to read frames in, and whether its audio must first
 * become a WAVE file. The asset and reader are made together or not at all, then stored under one
 * mutex; later calls take their own reference under that lock and work outside it. Reader outputs
 * are added on the converter queue and have to be in place before reading starts, because an asset
 * reader takes no new outputs after that. The pixel format choices start from the converted pixel
 * format, fetched anew from the converter's options on each call.
 */
#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"

#include <system_error>

#include "conversion/assets/AVCAudioFileConverter.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// Used in two roles: the format read in place of the 4:2:0 and yuvf/yuvs formats, and the one read
// from tracks that need cleaning.
constexpr std::uint32_t kFormat2vuy = avm::kAVMPixelFormat2vuy;
constexpr std::uint32_t kFormatY416 = avm::kAVMPixelFormatY416;

// Subtypes whose frames the reader cannot hand over as 16-bit 4:4:4:4 as they are: the
// reader delivers 8-bit 4:2:2 instead and the frames are copied into fresh images.
bool subtypeNeedsCleaningForY416(std::uint32_t subtype) {
    // The match is exact, so a subtype not listed, such as 'ap4h', is read directly as Y416.
    // Adding a code here changes both the reader settings and the cleaning answer for such tracks.
    static constexpr std::uint32_t kSubtypes[] = {
        avm::makeFourCharCode('a', 'p', 'c', 'h'), avm::makeFourCharCode('a', 'p', 'c', 'n'),
        avm::makeFourCharCode('a', 'p', 'c', 'o'), avm::makeFourCharCode('a', 'p', 'c', 's'),
        avm::makeFourCharCode('2', 'v', 'u', 'y'), avm::makeFourCharCode('m', 'p', '4', 'v'),
        avm::makeFourCharCode('a', 'v', 'c', '1'),
    };
    for (auto known : kSubtypes)
        if (known == subtype) return true;
    return false;
}

// The channel count of an audio decoder input when its AVFoundation side knows it.
std::optional<std::uint64_t> knownChannelCount(const HDFDecoderAudioInput& input) {
    // The sentinel becomes an empty optional so that it never enters a numeric comparison: a track
    // of unknown channel count meets neither of the channel limits below.
    if (input.avNumberOfChannels() == HDFDecoderInput::kNotFound) return std::nullopt;
    return input.avNumberOfChannels();
}

}  // namespace

// Each failing step returns nullopt and fills *error only when the caller passed one. On success
// *error is left untouched, so callers should judge by the result and not by the error.
std::optional<AVCInternalAVMediaAssetConverterInput::Opened> AVCInternalAVMediaAssetConverterInput::openAssetAndReader(
    const std::filesystem::path& url, const std::optional<AVMOptions>& assetOptions, std::optional<Error>* error) {
    auto asset = av::AVURLAsset::URLAssetWithURL(url, assetOptions.value_or(AVMOptions{}));
    if (!asset) {
        if (error)
            *error = Error::make(av::AVFoundationErrorDomain, av::AVErrorFileFormatNotRecognized,
                                 "The file cannot be opened as an asset", url.string());
        return std::nullopt;
    }
    auto reader = av::AVAssetReader::assetReaderWithAsset(asset);
    if (!reader) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    // A reader can be handed back and already carry an error, so having one is not enough to count
    // as opened.
    if (auto readerError = (*reader)->error()) {
        if (error) *error = *readerError;
        return std::nullopt;
    }
    return Opened{std::move(asset), std::move(*reader)};
}

void AVCInternalAVMediaAssetConverterInput::adopt(Opened opened, const std::optional<AVMOptions>& assetOptions,
                                                  const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
    {
        std::lock_guard lock(mutex_);
        inputURLAsset_ = std::move(opened.asset);
        inputURLAssetReader_ = std::move(opened.reader);
        assetOptions_ = assetOptions;
    }
    // Called after the lock's scope has ended, so the base class code does not run with mutex_
    // held; the mutex is not recursive, and a getter called from there would otherwise block for
    // good.
    setMediaAssetConverter(converter);
}

AVCInternalAVMediaAssetConverterInput::AVURLAssetRef AVCInternalAVMediaAssetConverterInput::inputURLAsset() const {
    std::lock_guard lock(mutex_);
    return inputURLAsset_;
}

av::AVAssetReaderRef AVCInternalAVMediaAssetConverterInput::inputURLAssetReader() const {
    std::lock_guard lock(mutex_);
    return inputURLAssetReader_;
}

std::optional<AVCInternalAVMediaAssetConverterInput::AVMOptions> AVCInternalAVMediaAssetConverterInput::assetOptions() const {
    std::lock_guard lock(mutex_);
    return assetOptions_;
}

// --- The source's audio ---

bool AVCInternalAVMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(const std::filesystem::path&,
                                                                             const DecoderInputs& decoderInputs) const {
    return !audioDecoderInputs(decoderInputs).empty();
}

bool AVCInternalAVMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
    const std::filesystem::path&, const DecoderInputs& decoderInputs) const {
    // Stereo IMA4 and six-channel audio of any kind both give true; stereo audio that is not IMA4
    // gives false. An unknown channel count leaves only the IMA4 test, and a source without audio
    // inputs gives false.
    for (const auto& audio : audioDecoderInputs(decoderInputs)) {
        const auto channels = knownChannelCount(*audio);
        if (audio->isIMA4Audio() || (channels && *channels >= 3)) return true;
    }
    return false;
}

bool AVCInternalAVMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(
    const std::filesystem::path&, const DecoderInputs& decoderInputs) const {
    // One input over the limit rules out the whole source. Six channels therefore need conversion
    // yet cannot have it, while stereo IMA4 needs it and can. Without audio inputs, or with
    // unknown counts only, the answer is true.
    for (const auto& audio : audioDecoderInputs(decoderInputs)) {
        const auto channels = knownChannelCount(*audio);
        if (channels && *channels > 2) return false;
    }
    return true;
}

std::vector<std::filesystem::path> AVCInternalAVMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const std::filesystem::path& mediaFileURL, const std::filesystem::path& tempDirectory, std::uint64_t bitsPerSample) {
    const auto folder = tempDirectory / "addAudioOut";
    const auto output = folder / "AudioOut.wav";
    std::error_code error;
    // The error_code overload keeps a file system failure from throwing. The code is not examined;
    // a folder that could not be made shows up as a failed conversion below.
    std::filesystem::create_directories(folder, error);
    // An earlier file of the name goes first, so that audio of an earlier source is never
    // taken for this one's when the conversion fails. Only a file or a link is removed.
    const auto status = std::filesystem::symlink_status(output, error);
    // symlink_status does not follow links, so for a link the link itself is removed and its
    // target stays. A missing file matches neither test.
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
        std::filesystem::remove(output, error);
    if (auto converted = AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(mediaFileURL, output, bitsPerSample);
        !converted)
        outside::foundation::log::error("Universal audio conversion failed for {}: {}", mediaFileURL.string(),
                                        converted.error().message());
    return {output};
}

// --- Reading ---

void AVCInternalAVMediaAssetConverterInput::asynchronuslyConfigureInputTracks(const std::vector<Track>&,
                                                                              const AVMOptions& options,
                                                                              ConfigurationHandler completionHandler) {
    // The work holds the asset and the reader, never the input itself: the input's own
    // queue must not be the place where the input goes away.
    std::optional<AVMOptions> trackTypes;
    // The settings are copied out because the block may run after the caller's options are gone.
    // Absent and empty differ: without the key every track gets an output, with an empty
    // dictionary none does.
    if (const auto* types = options.dictionaryValue(kTrackTypesKey)) trackTypes = *types;
    converterQueue()->async([asset = inputURLAsset(), reader = inputURLAssetReader(), trackTypes = std::move(trackTypes),
                             handler = std::move(completionHandler)] {
        if (asset && reader) {
            for (const auto& track : asset->tracks()) {
                std::optional<AVMOptions> settings;
                if (trackTypes) {
                    const auto* entry = trackTypes->find(track->mediaType());
                    if (!entry) continue;
                    // An entry that is present but not a dictionary still selects the track, which
                    // is then read with no settings.
                    if (const auto* dictionary = entry->dictionaryValue()) settings = *dictionary;
                }
                auto output = av::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, std::move(settings));
                // An output the reader refuses is left out, and the remaining tracks are still
                // configured.
                if (output && reader->canAddOutput(output)) reader->addOutput(output);
            }
        }
        // Runs even when there was no asset or reader, so a caller waiting for the handler is
        // always answered.
        if (handler) handler(std::nullopt);
    });
}

std::vector<AVCInternalAVMediaAssetConverterInput::Track> AVCInternalAVMediaAssetConverterInput::tracksOfMediaType(
    av::AVMediaType mediaType) const {
    std::vector<Track> tracks;
    if (auto asset = inputURLAsset())
        for (auto& track : asset->tracksWithMediaType(mediaType)) tracks.emplace_back(std::move(track));
    return tracks;
}

bool AVCInternalAVMediaAssetConverterInput::openAllReadMechanisms() {
    auto reader = inputURLAssetReader();
    return reader ? reader->startReading() : false;
}

std::uint32_t AVCInternalAVMediaAssetConverterInput::convertedPixelFormat() const {
    // Each link of the chain from converter to video options may be missing; any gap gives 0,
    // which is not Y416 and so never asks for cleaning.
    auto converter = mediaAssetConverter();
    auto options = converter ? converter->conversionOptions() : nullptr;
    auto video = options ? options->videoConversionOptions() : nullptr;
    return video ? video->convertedPixelFormat() : 0;
}

std::uint32_t AVCInternalAVMediaAssetConverterInput::videoPixelFormatOfFramesBeingFedToTheVideoOutput() const {
    return convertedPixelFormat();
}

// --- Reading pixel formats ---

AVCInternalAVMediaAssetConverterInput::AVMOptions AVCInternalAVMediaAssetConverterInput::videoReaderOptionsForConvertedPixelFormat(
    std::uint32_t convertedPixelFormat) {
    std::uint32_t format = convertedPixelFormat;
    // For example '420v' is read as 2vuy, while Y416 and v210 pass through unchanged.
    if (format == avm::makeFourCharCode('4', '2', '0', 'f') || format == avm::makeFourCharCode('4', '2', '0', 'v') ||
        format == avm::makeFourCharCode('y', 'u', 'v', 'f') || format == avm::makeFourCharCode('y', 'u', 'v', 's'))
        format = kFormat2vuy;
    // In Core Video an empty IOSurface dictionary is a request in itself: the buffers are backed
    // by IOSurfaces with default properties. Dropping the key would drop that request.
    return AVMOptions{{av::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(format)},
                      {av::kCVPixelBufferIOSurfacePropertiesKey, AVMOptions{}}};
}

bool AVCInternalAVMediaAssetConverterInput::videoTrackNeedsToBeCleanedForConvertedPixelFormat(
    const AVAssetTrackRef& track, std::uint32_t convertedPixelFormat) {
    // Cleaning arises only for Y416, so for other formats the track is not looked at. An 'avc1'
    // track gives true with Y416 and false with v210; a track without a format description gives
    // false.
    if (convertedPixelFormat != kFormatY416) return false;
    const auto description = videoFormatDescriptionForTrack(track);
    return description && subtypeNeedsCleaningForY416(description->mediaSubType);
}

AVCInternalAVMediaAssetConverterInput::AVMOptions AVCInternalAVMediaAssetConverterInput::videoReaderOptions() const {
    // No track is known here, so cleaning is not considered: for Y416 this asks for Y416 even
    // where the per-track variant would ask for 2vuy.
    return videoReaderOptionsForConvertedPixelFormat(convertedPixelFormat());
}

AVCInternalAVMediaAssetConverterInput::AVMOptions AVCInternalAVMediaAssetConverterInput::videoReaderOptionsForVideoTrack(
    const AVAssetTrackRef& track) const {
    // Read once, so that the base options and the cleaning decision rest on the same value.
    const auto converted = convertedPixelFormat();
    auto options = videoReaderOptionsForConvertedPixelFormat(converted);
    // Only the format entry is overwritten and the IOSurface entry stays. With Y416 converted, an
    // 'apcn' track is read as 2vuy and an 'ap4h' track as Y416.
    if (videoTrackNeedsToBeCleanedForConvertedPixelFormat(track, converted))
        options.set(av::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(kFormat2vuy));
    return options;
}

bool AVCInternalAVMediaAssetConverterInput::videoTrackInputNeedsToBeCleaned(const AVAssetTrackRef& track) const {
    // Uses the same test as the per-track reader options, so the two agree: frames are reported as
    // needing cleaning when the reader was told to deliver 2vuy in place of Y416.
    return videoTrackNeedsToBeCleanedForConvertedPixelFormat(track, convertedPixelFormat());
}

std::uint32_t AVCInternalAVMediaAssetConverterInput::overlayCompliantPixelFormatForInputPixelFormat(std::uint32_t pixelFormat) {
    if (pixelFormat == kFormat2vuy || pixelFormat == avm::kAVMPixelFormatYuvs ||
        pixelFormat == avm::makeFourCharCode('y', 'u', 'v', 'f'))
        return avm::kAVMPixelFormat32ARGB;
    // v210 becomes b64a, which keeps more than 8 bits per component; a format such as '420v' falls
    // through and is returned as given.
    if (pixelFormat == avm::kAVMPixelFormatV210 || pixelFormat == avm::kAVMPixelFormatV216) return avm::kAVMPixelFormatB64a;
    return pixelFormat;
}

av::CMFormatDescriptionRef AVCInternalAVMediaAssetConverterInput::videoFormatDescriptionForTrack(const AVAssetTrackRef& track) {
    if (!track || track->formatDescriptions().empty()) return nullptr;
    return track->formatDescriptions().front();
}

// Video stored as 1440x1080 with 4:3 pixels gives 1440x1080 here, not 1920x1080. The natural size
// is used only when the track has no format description.
av::CGSize AVCInternalAVMediaAssetConverterInput::sizeDimensionsOfVideoTrack(const AVAssetTrackRef& track) {
    if (!track) return {};
    if (auto description = videoFormatDescriptionForTrack(track)) {
        // The frame as stored: neither the pixel aspect ratio nor a clean aperture applied.
        return av::CGSize{static_cast<double>(description->width), static_cast<double>(description->height)};
    }
    return track->naturalSize();
}

}  // namespace mediorb

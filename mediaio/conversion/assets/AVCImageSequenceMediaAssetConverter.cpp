#include "conversion/assets/AVCImageSequenceMediaAssetConverter.hpp"

#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
namespace support = raw_asset_converters;

static_assert(AVCImageSequenceMediaAssetConverter::kDefaultFrameRate == 262174);

namespace {

constexpr std::uint32_t k2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');
// Frames are decoded at a sixteenth of their size until the options say otherwise.
constexpr float kDecodeScaleFactor = 0.0625f;

// The decode scale for frames of the native size that are to come out at the desired size:
// the readers decode at a whole fraction (1, 1/2, 1/4, 1/8) of the native size, and the
// smallest fraction that still covers the output is chosen. None when either size is unknown.
std::optional<float> decodeScaleCoveringOutput(const avm::AVMSize& native, const std::optional<avm::AVMSize>& desired) {
    if (!desired || !(native.width >= 1.0) || !(native.height >= 1.0) || !(desired->width >= 1.0) ||
        !(desired->height >= 1.0))
        return std::nullopt;
    for (const double divisor : {8.0, 4.0, 2.0}) {
        if (native.width / divisor >= desired->width && native.height / divisor >= desired->height)
            return static_cast<float>(1.0 / divisor);
    }
    return 1.0f;
}

}  // namespace

AVCImageSequenceMediaAssetConverter::AVCImageSequenceMediaAssetConverter(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory)
    : AVCMediaAssetConverter2(url, additionalAudioFiles, temporaryDirectory, kKnownPlaybackCapability) {}

std::shared_ptr<AVCImageSequenceMediaAssetConverter> AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    return initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory, nullptr);
}

std::shared_ptr<AVCImageSequenceMediaAssetConverter> AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory, const HDFUtilityPtr& volumeUtility) {
    const auto frames = support::orderedImageSequenceFrameURLs(url, volumeUtility);
    if (frames.empty()) return nullptr;
    const auto images = services::ImageVolumeServices::current();
    auto volume = images->imageVolumeAtURL(url, frames, std::nullopt, std::nullopt, std::nullopt);
    if (!volume) return nullptr;
    if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(kDefaultFrameRate);
    auto converter = std::make_shared<AVCImageSequenceMediaAssetConverter>(url, additionalAudioFiles, temporaryDirectory);
    const auto asset = images->assetForImageVolume(volume);
    if (!support::attachPipelineInput(converter, asset, images->pipelineForAsset(asset))) return nullptr;
    converter->setImageVolume(std::move(volume));
    return converter;
}

AVCMediaAssetConverter2::CMTime AVCImageSequenceMediaAssetConverter::nativeFrameDuration() const {
    const auto volume = imageVolume();
    if (!volume) return avm::kAVMTimeInvalid;
    return support::frameDurationForFrameRateCode(volume->videoFrameRate());
}

AVCMediaAssetConverter2::AVMOptions AVCImageSequenceMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInternalMediaAssetTrack& track) const {
    AVMOptions options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
    const auto volume = imageVolume();
    if (!volume) return options;
    // A colour transformer decides the format the frames are decoded to.
    if (!options.contains(cc::kAVMColorTransformerKey)) options.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(k2vuy));
    options.set(std::string(services::kAVPImageVolumeObjectKey), avm::AVMOptionObject::make(volume));
    options.set(cc::kAVMScaleFactorKey, kDecodeScaleFactor);
    const avm::AVMSize size = volume->nativeSize();
    if (size.width != 0.0 && size.height != 0.0) options.set(cc::kAVMDecodedVideoFrameDimensionsValue, size);
    return options;
}

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef AVCImageSequenceMediaAssetConverter::trackPipelineForAssetTrack(
    const AVMAssetTrackRef& track, const AVMOptions& options) const {
    // The preview scale of the track options only stands while no output size is known;
    // with one, frames decoded smaller than the output would be blown up again.
    const auto volume = imageVolume();
    if (const auto scale = decodeScaleCoveringOutput(volume ? volume->nativeSize() : avm::AVMSize{},
                                                     options.sizeValue(cc::kAVMDesiredOutputDimensionsValue))) {
        AVMOptions covering = options;
        covering.set(cc::kAVMScaleFactorKey, *scale);
        return support::trackPipelineOfInputSide(*this, track, covering);
    }
    return support::trackPipelineOfInputSide(*this, track, options);
}

}  // namespace mediorb

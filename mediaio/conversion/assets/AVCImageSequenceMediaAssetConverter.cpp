#include "conversion/assets/AVCImageSequenceMediaAssetConverter.hpp"

#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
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

}  // namespace

AVCImageSequenceMediaAssetConverter::AVCImageSequenceMediaAssetConverter(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory)
    : AVCMediaAssetConverter2(url, additionalAudioFiles, temporaryDirectory, kKnownPlaybackCapability) {}

std::shared_ptr<AVCImageSequenceMediaAssetConverter> AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    const auto frames = HDFRawImageSequenceUtility::sharedInstance()->orderedRawImageSequenceURLsAtURL(url);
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
    return support::trackPipelineOfInputSide(*this, track, options);
}

}  // namespace mediorb

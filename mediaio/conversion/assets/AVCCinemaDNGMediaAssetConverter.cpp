/*
 * Builds a converter whose input side reads a CinemaDNG folder through its frame volume. The
 * factory makes volume, asset and pipeline in turn and stores the volume on the converter last.
 * The frame duration and the video options are later derived from that stored volume, and without
 * it they fall back to an invalid time and the base options.
 */
#include "conversion/assets/AVCCinemaDNGMediaAssetConverter.hpp"

#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
namespace support = raw_asset_converters;

AVCCinemaDNGMediaAssetConverter::AVCCinemaDNGMediaAssetConverter(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory)
    : AVCMediaAssetConverter2(url, additionalAudioFiles, temporaryDirectory, kKnownPlaybackCapability) {}

std::shared_ptr<AVCCinemaDNGMediaAssetConverter> AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    const auto dng = services::CinemaDngServices::current();
    auto volume = dng->volumeForURL(url);
    // Checked before the converter is constructed, so a folder without a volume costs nothing
    // more.
    if (!volume) return nullptr;
    auto converter = std::make_shared<AVCCinemaDNGMediaAssetConverter>(url, additionalAudioFiles, temporaryDirectory);
    const auto asset = dng->assetForMediaVolume(volume);
    if (!support::attachPipelineInput(converter, asset, dng->pipelineForAsset(asset))) return nullptr;
    // Comes last because the volume is moved from and the asset had to be made of it first.
    converter->setCinemaDNGVolume(std::move(volume));
    return converter;
}

AVCMediaAssetConverter2::CMTime AVCCinemaDNGMediaAssetConverter::nativeFrameDuration() const {
    const auto volume = cinemaDNGVolume();
    if (!volume) return avm::kAVMTimeInvalid;
    return support::frameDurationForFrameRateCode(volume->presentationFrameRate());
}

AVCMediaAssetConverter2::AVMOptions AVCCinemaDNGMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInternalMediaAssetTrack& track) const {
    AVMOptions options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
    // The cast yields null both for no volume and for a volume of another class; either way the
    // base options stand.
    const auto dngVolume = std::dynamic_pointer_cast<services::ADBCinemaDNGVolume>(cinemaDNGVolume());
    if (!dngVolume) return options;
    const avm::AVMSize size = dngVolume->nativeDimensions();
    // Both sides must be known: 4096 by 0 sets nothing.
    if (size.width != 0.0 && size.height != 0.0) options.set(cc::kAVMDecodedVideoFrameDimensionsValue, size);
    return options;
}

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef AVCCinemaDNGMediaAssetConverter::trackPipelineForAssetTrack(
    const AVMAssetTrackRef& track, const AVMOptions& options) const {
    return support::trackPipelineOfInputSide(*this, track, options);
}

}  // namespace mediorb

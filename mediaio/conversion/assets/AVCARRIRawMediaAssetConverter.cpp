/*
 * Prepares a converter for media that the ARRI raw services recognise as a frame volume. The
 * factory looks up the volume, attaches its asset and pipeline as input and then stores the volume
 * on the converter. The later overrides read that volume to work out the frame duration and to
 * extend the base class's video options, and they take track pipelines from the attached input.
 */
#include "conversion/assets/AVCARRIRawMediaAssetConverter.hpp"

#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
namespace support = raw_asset_converters;

namespace {

constexpr const char* kNativeFrameDurationKey = "nativeFrameDuration";
constexpr std::uint32_t k2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');
// The proxy decode runs at half the recorded size.
constexpr std::int32_t kProxyFactor = 2;

// A null volume and a volume without frames give the same empty result, so callers need one check.
// The first frame stands for the whole volume in the service lookups below.
std::optional<std::filesystem::path> firstFrameOf(const services::FrameVolumeRef& volume) {
    if (!volume || volume->orderedFrameURLs().empty()) return std::nullopt;
    return volume->orderedFrameURLs().front();
}

}  // namespace

AVCARRIRawMediaAssetConverter::AVCARRIRawMediaAssetConverter(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory)
    : AVCMediaAssetConverter2(url, additionalAudioFiles, temporaryDirectory, kKnownPlaybackCapability) {}

// Returns null when the URL has no volume or the input can't be attached, so a converter that
// comes back has passed both steps. The constructor alone does neither.
std::shared_ptr<AVCARRIRawMediaAssetConverter> AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    const auto arri = services::ArriRawServices::current();
    auto volume = arri->volumeForURL(url);
    if (!volume) return nullptr;
    auto converter = std::make_shared<AVCARRIRawMediaAssetConverter>(url, additionalAudioFiles, temporaryDirectory);
    const auto asset = arri->assetForMediaVolume(volume);
    if (!support::attachPipelineInput(converter, asset, arri->pipelineForAsset(asset))) return nullptr;
    // The volume is moved only here, after the asset lookup has used it.
    converter->setArriRawVolume(std::move(volume));
    return converter;
}

AVCMediaAssetConverter2::CMTime AVCARRIRawMediaAssetConverter::nativeFrameDuration() const {
    const auto frame = firstFrameOf(arriRawVolume());
    if (!frame) return avm::kAVMTimeInvalid;
    // The rate comes in thousandths of a frame per second: 23976 becomes 23.976. The unknown
    // marker must be caught before the division, and then 25 is used. Without a first frame the
    // duration is the invalid time.
    const std::uint64_t thousandths = services::ArriRawServices::current()->projectFPSForRawVolumeWithSampleFileURL(*frame);
    const float fps = thousandths == services::kUnknownCount ? 25.0f : static_cast<float>(thousandths) / 1000.0f;
    return support::frameDurationForFramesPerSecond(fps);
}

AVCMediaAssetConverter2::AVMOptions AVCARRIRawMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInternalMediaAssetTrack& track) const {
    AVMOptions options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
    const auto volume = arriRawVolume();
    // Without a volume the base class's options go back unchanged.
    if (!volume) return options;
    options.set(std::string(services::kARRRawVolumeObjectKey), avm::AVMOptionObject::make(volume));
    const std::uint32_t decoded = support::decodedPixelFormatOf(*this);
    // A decoded format of 0 means none was found, and 2vuy takes its place. The cast gives both
    // cases the same 64-bit type.
    options.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(decoded != 0 ? decoded : k2vuy));
    options.set(std::string(services::kARRProxyModeKey), true);
    options.set(std::string(services::kARRProxyFactorKey), kProxyFactor);
    if (const auto frame = firstFrameOf(volume)) {
        const AVMOptions header = services::ArriRawServices::current()->metadataForRawVolumeWithSampleFileURL(*frame);
        const auto width = header.doubleValue(services::kARRHeaderWidthKey);
        const auto height = header.doubleValue(services::kARRHeaderHeightKey);
        // Both values must be present, but zero is not ruled out. The header's size is passed on
        // as it stands, not divided by kProxyFactor: 2880 by 1620 stays 2880 by 1620.
        if (width && height) options.set(cc::kAVMDecodedVideoFrameDimensionsValue, avm::AVMSize{*width, *height});
    }
    // Set even when the volume has no frames, in which case the value is the invalid time.
    options.set(kNativeFrameDurationKey, nativeFrameDuration());
    return options;
}

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef AVCARRIRawMediaAssetConverter::trackPipelineForAssetTrack(
    const AVMAssetTrackRef& track, const AVMOptions& options) const {
    return support::trackPipelineOfInputSide(*this, track, options);
}

}  // namespace mediorb

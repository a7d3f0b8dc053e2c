/*
 * Helpers shared by the raw converters: they connect a converter to a vendor pipeline, work out
 * how long a frame lasts, and look up frame lists and pixel formats. attachPipelineInput comes
 * first, since trackPipelineOfInputSide finds the pipeline through the input stored there.
 * Failures are reported as false, null or an invalid time.
 */
#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"

#include <cmath>
#include <limits>

#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb::raw_asset_converters {

namespace avm = outside::QuillonAVMediaFoundation;

bool attachPipelineInput(const std::shared_ptr<AVCMediaAssetConverter2>& converter, const services::AssetRef& asset,
                         const services::FilePipelineRef& pipeline) {
    if (!converter || !asset || !pipeline) return false;
    auto input = AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(
        asset, converter, pipeline, converter->multiMediaFileURL());
    if (!input) return false;
    // The input is stored only once it exists, so no null input replaces the one the converter
    // had.
    converter->setInternalMediaConverter(input);
    return true;
}

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef trackPipelineOfInputSide(const AVCMediaAssetConverter2& converter,
                                                                            const AVCMediaAssetConverter2::AVMAssetTrackRef& track,
                                                                            const AVCMediaAssetConverter2::AVMOptions& options) {
    if (!track) return nullptr;
    // An internal converter of another class is treated like none at all, and the result is null.
    const auto input = std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter.internalMediaConverter());
    const auto pipeline = input ? input->inputPipeline() : nullptr;
    if (!pipeline) return nullptr;
    return pipeline->trackPipelineForAssetTrack(track, converter.multiMediaFileURL(), options);
}

AVCMediaAssetConverter2::CMTime frameDurationForFramesPerSecond(double framesPerSecond) {
    // The rate is rounded as a 32-bit float and compared with the rate as given.
    const float rounded = std::round(static_cast<float>(framesPerSecond));
    // A rate of 23.976 rounds to 24 and gives a time scale of 24000.
    const float timescale = rounded * 1000.0f;
    // The first test is negated so that NaN, which fails every comparison, is refused too. A rate
    // of 0.4 rounds to 0 and is refused as well.
    if (!(timescale >= 1.0f) || timescale > static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return avm::kAVMTimeInvalid;
    // A whole rate gets 1000 and a fractional one 1001: 25 becomes 1000/25000 of a second, 23.976
    // becomes 1001/24000.
    const avm::AVMTimeValue value = framesPerSecond != static_cast<double>(rounded) ? 1001 : 1000;
    return avm::AVMTimeMake(value, static_cast<avm::AVMTimeScale>(timescale));
}

AVCMediaAssetConverter2::CMTime frameDurationForFrameRateCode(avm::AVMVideoFrameRate code) {
    const avm::AVMFramesPerSeconds fps = avm::AVMFrameRate::framesPerSecondsForFrameRate(code);
    // Records of the base layer are in the thousands form: one frame lasts nominalSeconds
    // (1001 for the NTSC rates, else 1000) over frames.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // Zero frames would make a zero time scale, and zero nominalSeconds a frame without length.
    // The upper bound keeps the frames within the 32-bit time scale.
    if (!avm::AVMFramesPerSecondsIsValid(fps) || fps.frames == 0 || fps.nominalSeconds == 0 || fps.frames > kLargest ||
        fps.nominalSeconds > kLargest)
        return avm::kAVMTimeInvalid;
    // A record with nominalSeconds 1001 and frames 30000 gives a frame of 1001/30000 of a second.
    return avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds), static_cast<avm::AVMTimeScale>(fps.frames));
}

std::vector<std::filesystem::path> orderedImageSequenceFrameURLs(const std::filesystem::path& url,
                                                                 const HDFUtilityPtr& volumeUtility) {
    std::shared_ptr<const HDFRawImageSequenceUtility> lister =
        std::dynamic_pointer_cast<const HDFRawImageSequenceUtility>(volumeUtility);
    // A null utility, or one of another class, falls back to the shared lister.
    if (!lister) lister = HDFRawImageSequenceUtility::sharedInstance();
    return lister->orderedRawImageSequenceURLsAtURL(url);
}

// A result of 0 can mean that there are no video options or that they hold 0; the caller cannot
// tell which.
std::uint32_t decodedPixelFormatOf(const AVCMediaAssetConverter2& converter) {
    const auto options = converter.conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    return video ? video->decodedPixelFormat() : 0;
}

}  // namespace mediorb::raw_asset_converters

// How a generation-2 conversion works out the decoding and scaling of the source's video
// before it runs: the source frame duration, the frame rates and size in the conversion
// options, and the per-track dictionary that configures the input side's readers and
// pipelines.

#include <cmath>
#include <limits>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;

namespace {

// Settles the rates and picture size of a conversion in two passes around pipeline configuration,
// provided the input side has a video track. The pre-pipeline pass builds a dictionary from the
// decoder inputs and the options the converter already holds, completes the caller's options from
// it, merges it into their other conversion options and attaches them to the converter. The
// post-pipeline pass has to come later, because it works on those attached options and only
// supplies a decoded size that is still lacking.
constexpr const char* kDesiredFrameDurationKey = "desiredFrameDuration";
constexpr const char* kNativeFrameDurationKey = "nativeFrameDuration";
constexpr const char* kResizeDetailsKey = "resizeDetails";

// A size component as a whole number of pixels; what is not a number or negative counts as 0,
// what does not fit as the not-set marker.
std::uint64_t truncatedDimension(double value) {
    if (!(value >= 0.0)) return 0;
    // The bound is tested before the cast because converting a double that does not fit is
    // undefined. It also lets kNotSet survive being stored as a double in an AVMSize and read
    // back.
    if (value >= static_cast<double>(AVCMediaAssetConverter2::kNotSet)) return AVCMediaAssetConverter2::kNotSet;
    return static_cast<std::uint64_t>(value);
}

// One frame at a rate of frames per second as the AVFoundation layer tells it: 1001 ticks of
// a thousandth of the rounded rate for the NTSC-style rates, else 1000 of them.
avf::CMTime frameDurationForNominalRate(float fps) {
    const float rounded = std::round(fps);
    const float timescale = rounded * 1000.0f;
    // The negated comparison also rejects NaN. A rate under 0.5 rounds to 0 and has no valid
    // duration.
    if (!(timescale >= 1.0f) || timescale > static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return avm::kAVMTimeInvalid;
    // The comparison is exact, so a fractional rate takes 1001 ticks: 29.97 rounds to 30 and gives
    // 1001/30000, while 30 gives 1000/30000.
    return avm::AVMTimeMake(fps != rounded ? 1001 : 1000, static_cast<avm::AVMTimeScale>(timescale));
}

// A time's timescale and value as a rate record (frames = timescale, seconds = value);
// negative parts read as 0, which makes no valid rate.
avm::AVMFramesPerSeconds framesPerSecondsOfFrameDuration(const avf::CMTime& duration) {
    // The sign is tested before the cast, since a negative number would wrap to a huge unsigned
    // one. A duration of 1001/24000 becomes 24000 frames in 1001 seconds.
    const auto frames = duration.timescale > 0 ? static_cast<std::uint64_t>(duration.timescale) : 0;
    const auto seconds = duration.value > 0 ? static_cast<std::uint64_t>(duration.value) : 0;
    return avm::AVMFramesPerSecondsMake(frames, seconds);
}

// With last set the loop runs on and the final video input wins, otherwise the first one does. The
// result is null when no input is video, and both callers handle that.
std::shared_ptr<HDFDecoderVideoInput> videoDecoderInput(const AVCMediaAssetConverter2::DecoderInputs& inputs, bool last) {
    std::shared_ptr<HDFDecoderVideoInput> found;
    for (const auto& input : inputs) {
        if (auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) {
            found = video;
            if (!last) break;
        }
    }
    return found;
}

}  // namespace

// An AVFoundation input is judged by its floating-point rate alone. Other inputs prefer the exact
// rational rate and use the floating-point one only when the rational has a part that is not
// positive.
avf::CMTime AVCMediaAssetConverter2::nativeFrameDuration() const {
    const auto input = videoDecoderInput(allDecoderInputs(), false);
    if (!input) return avm::kAVMTimeInvalid;
    if (inputSideIsAVFoundationInput()) return frameDurationForNominalRate(input->avFPS());
    const AVRational rate = input->ffFrameRate();
    // A duration is the inverse of the rate, so 24000/1001 frames per second becomes 1001/24000.
    if (rate.num > 0 && rate.den > 0) return avm::AVMTimeMake(rate.den, rate.num);
    if (input->avFPS() > 0.0f) return frameDurationForNominalRate(input->avFPS());
    return avm::kAVMTimeInvalid;
}

// Layers the dictionary so that later entries win: first the attached other options, then the
// wrapped video options, then the values computed here. It fills a local copy, so the attached
// options stay unchanged.
AVCMediaAssetConverter2::AVMOptions AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(
    const AVCInternalMediaAssetTrack&) const {
    AVMOptions options;
    const auto conversion = conversionOptions();
    if (conversion) {
        if (const auto other = conversion->otherConversionOptions()) {
            for (const auto& [key, value] : other->entries()) options.set(key, value);
        }
    }
    const auto video = conversion ? conversion->videoConversionOptions() : nullptr;
    if (video) {
        const AVMOptions wrapped = video->wrappedVideoConversionOptions();
        for (const auto& [key, value] : wrapped.entries()) options.set(key, value);
    }
    std::uint64_t width = kNotSet;
    std::uint64_t height = kNotSet;
    // Takes the size from the last video input, whereas nativeFrameDuration() takes the rate from
    // the first. Without a video input both dimensions stay kNotSet and no decoded size is added.
    if (const auto input = videoDecoderInput(allDecoderInputs(), true)) {
        width = truncatedDimension(input->ffDimensions().width);
        height = truncatedDimension(input->ffDimensions().height);
        options.set(cc::kAVMDecodedVideoFrameDimensionsValue,
                    avm::AVMSize{static_cast<double>(width), static_cast<double>(height)});
    }
    // Without video options every number reads 0, which counts as a set size.
    const std::uint64_t desiredWidth = video ? video->desiredWidth() : 0;
    const std::uint64_t desiredHeight = video ? video->desiredHeight() : 0;
    if (desiredWidth != kNotSet && desiredHeight != kNotSet)
        options.set(avf::AVVideoScalingModeKey, avf::AVVideoScalingModeResizeAspect);
    const avm::AVMFramesPerSeconds outputFPS = video ? video->outputFPS() : avm::AVMFramesPerSeconds{};
    // The seconds become a signed time value below, so a count above INT64_MAX must not get
    // through.
    if (avm::AVMFramesPerSecondsIsValid(outputFPS) && outputFPS.nominalSeconds <= static_cast<std::uint64_t>(INT64_MAX)) {
        // A rate of 30000 frames in 1001 seconds is stored as the duration 1001/30000.
        options.set(kDesiredFrameDurationKey, avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(outputFPS.nominalSeconds),
                                                                static_cast<avm::AVMTimeScale>(outputFPS.frames)));
    }
    // An invalid duration is stored too, so it replaces any entry of that name copied in from the
    // attached options.
    options.set(kNativeFrameDurationKey, nativeFrameDuration());
    options.set(avf::AVVideoWidthKey, width);
    options.set(avf::AVVideoHeightKey, height);
    return options;
}

// Works in both directions: the dictionary completes the video options, and the completed options
// then add entries to the dictionary. The input rate has to be set before the output rate, which
// may fall back on it. Null options leave both arguments untouched.
void AVCMediaAssetConverter2::updateConversionOptionsWithTrackVideoOptions(const AVCMediaConversionOptionsPtr& options,
                                                                           AVMOptions& trackVideoOptions) {
    if (!options) return;
    auto& v = trackVideoOptions;
    const auto video = options->videoConversionOptions();
    if (video) {
        // The source decides the input rate, also when its frame duration is unknown.
        if (const auto native = v.timeValue(kNativeFrameDurationKey)) {
            video->setInputFPS(
                avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(framesPerSecondsOfFrameDuration(*native)));
        }
        // A valid output rate chosen by the caller is kept. Otherwise the desired duration is
        // tried first, then the normalized rate for a half-step conversion or the input rate for
        // others.
        if (!avm::AVMFramesPerSecondsIsValid(video->outputFPS())) {
            if (const auto desired = v.timeValue(kDesiredFrameDurationKey))
                video->setOutputFPS(framesPerSecondsOfFrameDuration(*desired));
            if (!avm::AVMFramesPerSecondsIsValid(video->outputFPS()))
                video->setOutputFPS(video->halfStepConversion() ? video->normalizedOutputFramesPerSeconds() : video->inputFPS());
        }
        // Read again here so that the timecode overlays get the rate settled above.
        const auto outputFPS = video->outputFPS();
        const auto overlays = video->overlayOptions();
        if (avm::AVMFramesPerSecondsIsValid(outputFPS) && overlays && overlays->timecodeOverlayNeeded())
            overlays->updateTimecodeOverlaysWithNaturalOutputFPS(outputFPS);

        if (const auto decoded = v.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue)) {
            const std::uint64_t decodedWidth = truncatedDimension(decoded->width);
            const std::uint64_t decodedHeight = truncatedDimension(decoded->height);
            // One unset dimension is enough to replace both, so a width given without a height is
            // discarded.
            if (video->desiredWidth() == kNotSet || video->desiredHeight() == kNotSet) {
                std::uint64_t width = decodedWidth;
                std::uint64_t height = decodedHeight;
                const double scale = video->scaleFactor();
                // A scale that is not a positive number would divide by zero; it decodes at full size.
                if (scale != 1.0 && scale > 0.0 && std::isfinite(scale)) {
                    // The scale is a divisor and fractions are cut off: 4096x2160 at scale 3
                    // becomes 1365x720.
                    width = truncatedDimension(static_cast<double>(width) / scale);
                    height = truncatedDimension(static_cast<double>(height) / scale);
                }
                video->setDesiredWidth(width);
                video->setDesiredHeight(height);
            } else if (decodedWidth != video->desiredWidth() || decodedHeight != video->desiredHeight()) {
                const avm::AVMSize desired{static_cast<double>(video->desiredWidth()),
                                           static_cast<double>(video->desiredHeight())};
                const auto details =
                    video->resizeType() == static_cast<std::int64_t>(avm::AVMImageResizeType::crop)
                        ? avm::AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(*decoded, desired,
                                                                                                     video->cropAnchor())
                        : avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(*decoded, desired,
                                                                                         video->resizeType());
                // Without details the desired size stands and no resize entry is added.
                if (details) {
                    // A stretch takes over the output size of the details, so the size stored in
                    // the options matches what the resize yields.
                    if (details->resizeType() == static_cast<std::int64_t>(avm::AVMImageResizeType::stretch)) {
                        video->setDesiredWidth(truncatedDimension(details->outputDimensions().width));
                        video->setDesiredHeight(truncatedDimension(details->outputDimensions().height));
                    }
                    v.set(kResizeDetailsKey, details);
                }
            }
        }
    }
    const std::uint64_t desiredWidth = video ? video->desiredWidth() : 0;
    const std::uint64_t desiredHeight = video ? video->desiredHeight() : 0;
    // The size is read again because the block above may have filled it in. The dictionary
    // receives either an output size or a scale factor from this step, not both.
    if (dimensionIsTangible(desiredWidth) && dimensionIsTangible(desiredHeight)) {
        v.set(cc::kAVMDesiredOutputDimensionsValue,
              avm::AVMSize{static_cast<double>(desiredWidth), static_cast<double>(desiredHeight)});
    } else {
        v.set(cc::kAVMScaleFactorKey, static_cast<float>(video ? video->scaleFactor() : 0.0));
    }
    if (video) v.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(video->decodedPixelFormat()));

    // The input side reads these entries from the options; options without a dictionary get one
    // rather than losing them.
    auto other = options->otherConversionOptions();
    if (!other) {
        other = std::make_shared<AVMOptions>();
        options->setOtherConversionOptions(other);
    }
    // Entries of the dictionary replace those of the same name, and other entries already in the
    // options remain.
    for (const auto& [key, value] : v.entries()) other->set(key, value);
}

void AVCMediaAssetConverter2::prePipelineConfigurationUpdateOfConversionOptions(
    const AVCMediaConversionOptionsPtr& options, const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
    if (!converter) return;
    if (options && !options->omitVideo()) {
        const auto tracks = converter->videoTracksOfInputSide();
        if (!tracks.empty()) {
            // This reads the options the converter holds at this moment; the ones passed in are
            // attached only at the end.
            AVMOptions trackVideoOptions = converter->videoConversionOptionsForVideoTrack(tracks.front());
            updateConversionOptionsWithTrackVideoOptions(options, trackVideoOptions);
        }
    }
    // Reached with null options, omitted video or no video track as well, so the converter takes
    // over what was passed in each of these cases.
    converter->setConversionOptions(options);
}

// The passed options only decide whether video is wanted. The dictionary that is read and
// completed belongs to the options attached to the converter.
void AVCMediaAssetConverter2::postPipelineConfigurationUpdateOfConversionOptions(
    const AVCMediaConversionOptionsPtr& options, const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
    if (!converter || !options || options->omitVideo()) return;
    const auto tracks = converter->videoTracksOfInputSide();
    if (tracks.empty()) return;
    const AVMOptions trackVideoOptions = converter->videoConversionOptionsForVideoTrack(tracks.front());
    const auto attached = converter->conversionOptions();
    const auto other = attached ? attached->otherConversionOptions() : nullptr;
    if (!other) return;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (const auto stored = other->sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue)) {
        width = truncatedDimension(stored->width);
        height = truncatedDimension(stored->height);
    }
    // A usable size from the earlier pass is kept, and the newly read one serves only as a
    // replacement for a missing or unusable size.
    if (dimensionIsTangible(width) && dimensionIsTangible(height)) return;
    if (const auto decoded = trackVideoOptions.sizeValue(cc::kAVMDecodedVideoFrameDimensionsValue))
        other->set(cc::kAVMDecodedVideoFrameDimensionsValue, *decoded);
}

}  // namespace mediorb

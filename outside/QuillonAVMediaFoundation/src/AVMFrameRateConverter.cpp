#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"

#include <numeric>

#include "WideRatio.hpp"

namespace outside::QuillonAVMediaFoundation {

using detail::UWide;

AVMRatio AVMFrameRateConverter::frameRetentionRatio() const {
    std::lock_guard guard(mutex_);
    return ratio_;
}

void AVMFrameRateConverter::setFrameRetentionRatio(AVMRatio ratio) {
    std::lock_guard guard(mutex_);
    ratio_ = (ratio.numerator == 0 || ratio.denominator == 0) ? AVMRatio{1, 1} : AVMRatioReduced(ratio);
    framesRead_ = 0;
}

std::uint64_t AVMFrameRateConverter::usageRateForNewlyReadFrame() {
    std::lock_guard guard(mutex_);
    const std::uint64_t n = framesRead_ % ratio_.denominator;
    ++framesRead_;
    // Output frames due once n+1 input frames are read minus those due after n, rounded
    // up so that the first frame of a cycle is always delivered.
    const UWide d = ratio_.denominator;
    const UWide after = ((UWide(n) + 1) * ratio_.numerator + d - 1) / d;
    const UWide before = (UWide(n) * ratio_.numerator + d - 1) / d;
    return static_cast<std::uint64_t>(after - before);
}

void AVMFrameRateConverter::reset() {
    std::lock_guard guard(mutex_);
    framesRead_ = 0;
}

AVMRatio AVMFrameRateManager::frameRetentionRatioForInputFrameRate(const AVMFramesPerSeconds& input,
                                                                  const AVMFramesPerSeconds& output) {
    if (!AVMFramesPerSecondsIsValid(input) || !AVMFramesPerSecondsIsValid(output)) return AVMRatio{1, 1};
    // Rates as frames / nominalSeconds: output/input = out.frames x in.nominal / (out.nominal x in.frames).
    return detail::reducedRatio(UWide(output.frames) * input.nominalSeconds, UWide(output.nominalSeconds) * input.frames)
        .value_or(AVMRatio{1, 1});
}

std::shared_ptr<AVMFrameRateConverter> AVMFrameRateManager::frameRateConverterWithInputFrameRate(
    const AVMFramesPerSeconds& input, const AVMFramesPerSeconds& output) {
    auto converter = std::make_shared<AVMFrameRateConverter>();
    converter->setFrameRetentionRatio(frameRetentionRatioForInputFrameRate(input, output));
    return converter;
}

}  // namespace outside::QuillonAVMediaFoundation

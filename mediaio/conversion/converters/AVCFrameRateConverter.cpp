#include "conversion/converters/AVCFrameRateConverter.hpp"

#include <cmath>

#include "conversion/converters/AVCFrameRateExtender.hpp"
#include "conversion/converters/AVCFrameRateReducer.hpp"

namespace mediorb {

std::shared_ptr<AVCFrameRateConverter> AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(
    const AVCVideoConversionOptionsPtr& options) {
    std::shared_ptr<AVCFrameRateConverter> converter;
    if (!options) {
        converter = std::make_shared<AVCFrameRateConverter>();
        // Without options there is no ratio; setFrameRetentionRatio turns 0/0 into 1/1.
        converter->setFrameRetentionRatio({0, 0});
        return converter;
    }
    // The ratio compares the two rates on one time base, so a reduction written as 50/1
    // into 25000/1000 is still a reduction; with equal time bases this is the comparison
    // of the two frame counts.
    const AVMRatio ratio = options->frameRetentionRatio();
    if (ratio.numerator < ratio.denominator) {
        converter = std::make_shared<AVCFrameRateReducer>();
    } else if (ratio.numerator > ratio.denominator) {
        converter = std::make_shared<AVCFrameRateExtender>();
    } else {
        converter = std::make_shared<AVCFrameRateConverter>();
    }
    converter->setFrameRetentionRatio(ratio);
    return converter;
}

void AVCFrameRateConverter::setFrameRetentionRatio(AVMRatio ratio) {
    if (ratio.numerator == 0 || ratio.denominator == 0) ratio = {1, 1};
    frameRetentionRatio_.set(ratio);
    const double inverse = static_cast<double>(ratio.denominator) / static_cast<double>(ratio.numerator);
    inverseRatio_ = inverse;
    const auto lower = static_cast<std::uint64_t>(inverse);
    lowerBound_ = lower;
    upperBound_ = lower;
    const double leftOver = inverse - static_cast<double>(lower);
    leftOverPercentage_ = leftOver;
    // Taken while the lower bound's usage rate is still 1.0, so it is the numerator itself.
    framesPerLowerBound_ = static_cast<std::uint64_t>(std::llround(1.0 * static_cast<double>(ratio.numerator)));
    lowerBoundUsageRate_ = 1.0;
    upperBoundUsageRate_ = 0.0;
    if (leftOver != 0.0) {
        upperBound_ = lower + 1;
        lowerBoundUsageRate_ = 1.0 - leftOver;
        upperBoundUsageRate_ = leftOver;
    }
}

}  // namespace mediorb

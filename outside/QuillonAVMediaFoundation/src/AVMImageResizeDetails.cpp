#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"

#include <algorithm>
#include <cmath>

namespace outside::QuillonAVMediaFoundation {

namespace {

double whole(double v) { return std::floor(v); }

// Rounded to the nearest even number (at least 2) unless the limit is odd and reached.
double even(double v, double limit) {
    double r = std::max(2.0, 2.0 * std::round(v / 2.0));
    return std::min(r, limit);
}

}  // namespace

AVMImageResizeDetails::AVMImageResizeDetails(AVMSize original, AVMSize output, std::int64_t type, std::int64_t anchor)
    : original_(original), output_(output), type_(type), anchor_(anchor) {
    const double iw = whole(original.width), ih = whole(original.height);
    const double ow = whole(output.width), oh = whole(output.height);
    sourceRegion_ = AVMRect{{0, 0}, {iw, ih}};
    switch (static_cast<AVMImageResizeType>(type)) {
        case AVMImageResizeType::letterbox:
        case AVMImageResizeType::match: {
            const double s = std::min(ow / iw, oh / ih);
            preserved_ = AVMSize{even(iw * s, ow), even(ih * s, oh)};
            placement_ = AVMRect{{whole((ow - preserved_.width) / 4) * 2, whole((oh - preserved_.height) / 4) * 2},
                                 preserved_};
            crop_ = AVMRect{{0, 0}, preserved_};
            break;
        }
        case AVMImageResizeType::crop: {
            const double s = std::max(ow / iw, oh / ih);
            preserved_ = AVMSize{std::max(ow, std::round(iw * s)), std::max(oh, std::round(ih * s))};
            const double spareX = preserved_.width - ow, spareY = preserved_.height - oh;
            const double x = (anchor & kAVMImageCropAnchorLeft)    ? 0
                             : (anchor & kAVMImageCropAnchorRight) ? spareX
                                                                   : whole(spareX / 2);
            const double y = (anchor & kAVMImageCropAnchorTop)      ? 0
                             : (anchor & kAVMImageCropAnchorBottom) ? spareY
                                                                    : whole(spareY / 2);
            crop_ = AVMRect{{x, y}, {ow, oh}};
            placement_ = AVMRect{{0, 0}, {ow, oh}};
            // The same part in source pixels.
            sourceRegion_ = AVMRect{{x / s, y / s}, {std::min(iw, ow / s), std::min(ih, oh / s)}};
            break;
        }
        default:
            preserved_ = AVMSize{ow, oh};
            placement_ = AVMRect{{0, 0}, preserved_};
            crop_ = placement_;
            break;
    }
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
    AVMSize originalDimensions, AVMSize outputDimensions, std::int64_t resizeType) {
    if (!AVMFrameDimensionsAreValid(originalDimensions) || !AVMFrameDimensionsAreValid(outputDimensions) ||
        originalDimensions.width < 1 || originalDimensions.height < 1 || outputDimensions.width < 1 ||
        outputDimensions.height < 1)
        return nullptr;
    return std::make_shared<AVMImageResizeDetails>(originalDimensions, outputDimensions, resizeType,
                                                   kAVMImageCropAnchorCentre);
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(
    AVMSize originalDimensions, AVMSize outputDimensions, std::int64_t cropAnchor) {
    auto details = resizeDetailsWithOriginalDimensions(originalDimensions, outputDimensions,
                                                       static_cast<std::int64_t>(AVMImageResizeType::crop));
    if (!details) return nullptr;
    return std::make_shared<AVMImageResizeDetails>(originalDimensions, outputDimensions,
                                                   static_cast<std::int64_t>(AVMImageResizeType::crop), cropAnchor);
}

}  // namespace outside::QuillonAVMediaFoundation

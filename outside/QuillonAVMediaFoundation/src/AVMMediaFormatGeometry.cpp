// The size and pixel-format questions of AVMMediaFormat.

#include <algorithm>
#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace outside::QuillonAVMediaFoundation {

// Compares whole pixels, so 1920.7 matches 1920.2. A NaN or infinite side makes the sizes unequal,
// even to themselves.
bool AVMMediaFormat::dimensionsAreEqual(AVMSize a, AVMSize b) {
    if (!std::isfinite(a.width) || !std::isfinite(a.height) || !std::isfinite(b.width) || !std::isfinite(b.height))
        return false;
    return std::trunc(a.width) == std::trunc(b.width) && std::trunc(a.height) == std::trunc(b.height);
}

bool AVMMediaFormat::dimensionsAreToScale(AVMSize a, AVMSize b) {
    if (!frameDimensionsAreValid(a) || !frameDimensionsAreValid(b)) return false;
    const double ratioA = a.width / a.height;
    const double ratioB = b.width / b.height;
    // The tolerance is 0.1 percent of the larger ratio: 1920x1080 (1.7778) and 854x480 (1.7792)
    // differ by 0.0014, within 0.0018.
    return std::fabs(ratioA - ratioB) <= 0.001 * std::max(ratioA, ratioB);
}

// Takes the smaller side, rounds it down to even and keeps it at 2 or more: 1081 within 1079 gives
// 1078.
std::int64_t AVMMediaFormat::scaledDimensionComponent(std::int64_t component, std::int64_t toFitConstraint) {
    std::int64_t side = std::min(component, toFitConstraint);
    side -= side % 2;
    return std::max<std::int64_t>(side, 2);
}

std::int64_t AVMMediaFormat::bitsPerCVPixelFormatSample(std::int64_t pixelFormat) {
    // Larger values would lose bits in the cast and could pass for another format.
    if (pixelFormat <= 0 || pixelFormat > 0xFFFFFFFFLL) return 0;
    const auto* description = pixelFormatDescriptionForFourCC(static_cast<FourCharCode>(pixelFormat));
    return description ? description->bitDepth : 0;
}

}  // namespace outside::QuillonAVMediaFoundation

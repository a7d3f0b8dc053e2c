/*
 * Picks the frame for a poster and turns its image into TIFF data no wider than asked where
 * scaling succeeds. Images without a usable size become null or nullopt on the way, and
 * appendTiffWithinWidth then adds nothing, so callers need no checks of their own.
 */
#include "formats/sequences/HDFPosterRendering.hpp"

#include <cmath>

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

std::size_t HDFPosterRendering::frameIndexForFraction(double fraction, std::size_t count, bool spanIsCount) {
    if (count == 0) return 0;
    // With 5 frames, a fraction of 1.0 gives position 4 on a span of count - 1, and 5 on a span of
    // count, which is then held to index 4.
    const float span = static_cast<float>(spanIsCount ? count : count - 1);
    const float position = static_cast<float>(fraction) * span;
    if (!(position > 0.0f)) return 0;  // below 0, or not a number
    // Tested before the cast, since converting a float too large for the integer type is
    // undefined.
    if (position >= static_cast<float>(count)) return count - 1;
    const auto index = static_cast<std::size_t>(position);
    return index >= count ? count - 1 : index;
}

// Also guards the division by width in scaledProportionallyToWidth.
bool HDFPosterRendering::hasPositiveSize(const Image& image) {
    if (!image || !image->isValid()) return false;
    const auto size = image->dimensions();
    return size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height);
}

HDFPosterRendering::Image HDFPosterRendering::scaledProportionallyToWidth(const Image& image,
                                                                        std::uint64_t maximumWidth) {
    if (!hasPositiveSize(image)) return nullptr;
    const auto size = image->dimensions();
    // A maximum of 0 means no limit, and a narrower image is never enlarged.
    if (maximumWidth == 0 || size.width <= static_cast<double>(maximumWidth)) return image;
    const double width = static_cast<double>(maximumWidth);
    // 4096 x 2160 held to 1024 gives a height of 540.
    const double height = size.height * width / size.width;
    auto scaled = avm::AVMImage::imageByScalingProportionallyToSize(avm::AVMSize{width, height}, image);
    return scaled ? scaled : image;
}

HDFPosterRendering::Image HDFPosterRendering::renderedWithinWidth(const Image& image, std::uint64_t maximumWidth) {
    if (!hasPositiveSize(image)) return nullptr;
    const auto width = static_cast<std::uint64_t>(image->dimensions().width);
    // If scaling or conversion yields nothing, the image's own equivalent is used instead.
    if (auto scaled = avm::AVMImage::scaledCIImage(image, width, maximumWidth)) {
        if (auto converted = avm::AVMImage::nsImageEquivalentForCIImage(scaled)) return converted;
    }
    return image->nsImageEquivalent();
}

std::optional<HDFPosterRendering::TiffData> HDFPosterRendering::tiffOf(const Image& image) {
    if (!hasPositiveSize(image)) return std::nullopt;
    return image->tiffRepresentation();
}

void HDFPosterRendering::appendTiffWithinWidth(std::vector<TiffData>& tiffs, const Image& image,
                                              std::uint64_t maximumWidth) {
    if (auto tiff = tiffOf(renderedWithinWidth(image, maximumWidth))) tiffs.push_back(std::move(*tiff));
}

}  // namespace mediorb

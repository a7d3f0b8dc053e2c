#pragma once
// The poster steps the frame-sequence and vendor-raw utilities share: which frame a
// location picks, and how a decoded frame becomes an image or TIFF data no wider than
// the caller asked for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

class HDFPosterRendering {
public:
    HDFPosterRendering() = delete;

    using Image = outside::QuillonAVMediaFoundation::AVMImageRef;
    using TiffData = std::vector<std::uint8_t>;

    // The frame a location (a fraction of the clip) picks among `count` frames: the
    // whole part of fraction x span (in single precision) where span is the count, or
    // the count less one with overLastFrame false; the last frame when that is past the
    // end, the first for a fraction below 0 or not a number. count must be above 0.
    static std::size_t frameIndexForFraction(double fraction, std::size_t count, bool spanIsCount);

    // A usable picture: valid, with a width and height above 0.
    static bool hasPositiveSize(const Image& image);
    // Scaled in proportion to the maximum width when wider, else the image itself.
    static Image scaledProportionallyToWidth(const Image& image, std::uint64_t maximumWidth);
    // The vendor readers' rendering: the image brought within the maximum width by
    // halving, else (when that gives nothing) the image as decoded.
    static Image renderedWithinWidth(const Image& image, std::uint64_t maximumWidth);
    static std::optional<TiffData> tiffOf(const Image& image);
    // Appends the TIFF of the image rendered within the width, when there is one.
    static void appendTiffWithinWidth(std::vector<TiffData>& tiffs, const Image& image, std::uint64_t maximumWidth);
};

}  // namespace mediorb

#pragma once
// Questions about frame sizes and media files that every reader family asks.

#include <cstdint>
#include <filesystem>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaFormat {
public:
    // Both sides finite and positive.
    static bool frameDimensionsAreValid(AVMSize dimensions) { return AVMFrameDimensionsAreValid(dimensions); }
    // The file opens as media, has a video stream, and a decoder for that stream exists
    // here. Missing, truncated and garbage files answer false.
    static bool videoSamplesCanBeReadFromMediaFileAtURL(const std::filesystem::path& file);

    // Sizes compared as whole pixels.
    static bool dimensionsAreEqual(AVMSize a, AVMSize b);
    // Both valid and of the same aspect ratio (within a thousandth), so one scales to
    // the other without bars or cropping.
    static bool dimensionsAreToScale(AVMSize a, AVMSize b);
    // A side brought within its constraint: the smaller of the two, rounded down to an
    // even number (encoders of subsampled formats need even sides), at least 2.
    static std::int64_t scaledDimensionComponent(std::int64_t component, std::int64_t toFitConstraint);
    // Bits per component of a pixel-format code; 0 for an unknown code.
    static std::int64_t bitsPerCVPixelFormatSample(std::int64_t pixelFormat);
};

}  // namespace outside::QuillonAVMediaFoundation

#pragma once
// The Avid image formats, numbered 1 to 10: the size, bit depth and pixel format of the
// uncompressed frames each one is encoded from. Every number outside 1 to 10 answers 0
// or a zero size.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

class AVDBase {
public:
    static constexpr std::int64_t kFirstImageFormat = 1;
    static constexpr std::int64_t kLastImageFormat = 10;

    // Bytes of one uncompressed frame of the format.
    static std::uint64_t imageSizeForFormat(std::int64_t imageFormat);
    // 16 for formats 1 and 7, 8 for every other value.
    static std::int64_t bitDepthOfFormat(std::int64_t imageFormat);
    static avm::AVMSize dimensionsOfFormat(std::int64_t imageFormat);
    static avm::AVMPixelFormatDefinition pixelFormatOfAvidImageFormat(std::int64_t imageFormat);
};

}  // namespace rawbench

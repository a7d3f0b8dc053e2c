#pragma once
// Packers for the formats swscale has no layout for. Each packed format has a
// planar or packed FFmpeg "intermediate" (AVMPixelFormatDescription::conversionFormat)
// that holds the same samples: pack writes the format from it, unpack reads it back.
// Intermediate samples of more than 8 bits are native-endian 16-bit words.

#include <cstddef>
#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace outside::QuillonAVMediaFoundation::detail {

bool layoutIsPackedByUs(AVMPixelLayout layout);

void packFromIntermediate(AVMPixelLayout layout, const std::uint8_t* const source[4], const int sourceStride[4],
                          std::uint8_t* destination, std::size_t destinationStride, int width, int height);

void unpackToIntermediate(AVMPixelLayout layout, const std::uint8_t* source, std::size_t sourceStride,
                          std::uint8_t* const destination[4], const int destinationStride[4], int width, int height);

}  // namespace outside::QuillonAVMediaFoundation::detail

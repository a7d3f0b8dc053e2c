#pragma once
// Still-image decoding (FFmpeg's image decoders) and encoding (libtiff, libjpeg,
// FFmpeg's PNG encoder) behind AVMImage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace outside::QuillonAVMediaFoundation::detail {

// Decodes JPEG, PNG or TIFF data into a buffer of 32 ARGB (8-bit sources) or
// 'b64a' (deeper sources); nullptr on anything else.
AVMPixelBufferRef decodeStillImage(std::span<const std::uint8_t> data);

// The encoders take 24RGB or 32ARGB buffers.
std::optional<std::vector<std::uint8_t>> encodeTIFF(const AVMPixelBuffer& rgb);
std::optional<std::vector<std::uint8_t>> encodeJPEG(const AVMPixelBuffer& rgb, int quality);
std::optional<std::vector<std::uint8_t>> encodePNG(const AVMPixelBuffer& rgb);

}  // namespace outside::QuillonAVMediaFoundation::detail

#pragma once
// Alpha blending straight in the buffer's own layout for the working formats of
// overlays (32 ARGB, 'y416', '2vuy', 'v216'): pixels under a transparent part of the
// overlay keep their exact values, and nothing is converted back and forth.

#include <cstdint>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace outside::QuillonAVMediaFoundation::detail {

// The image's coverage, 0..65535 a pixel: its own alpha, else its blend map, else
// opaque (empty when it cannot be read). With ownAlphaOnly, empty unless the format
// has alpha of its own.
std::vector<std::uint16_t> coverageOfImage(const AVMImage& image, bool ownAlphaOnly = false);

// nullopt when the format is not one of the four (the caller takes the general road).
std::optional<foundation::Status> blendDirectly(const AVMImage& image, AVMPixelBuffer& pixelBuffer,
                                                AVMPoint atPoint);

}  // namespace outside::QuillonAVMediaFoundation::detail

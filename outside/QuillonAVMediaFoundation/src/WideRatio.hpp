#pragma once
// Ratios worked out in 128 bits and brought to lowest terms. Private to the library.

#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"

namespace outside::QuillonAVMediaFoundation::detail {

__extension__ typedef unsigned __int128 UWide;

// numerator / denominator in lowest terms; nullopt when a term is 0 or does not fit 64 bits.
inline std::optional<AVMRatio> reducedRatio(UWide numerator, UWide denominator) {
    if (numerator == 0 || denominator == 0) return std::nullopt;
    UWide a = numerator, b = denominator;
    while (b != 0) {
        const UWide t = a % b;
        a = b;
        b = t;
    }
    numerator /= a;
    denominator /= a;
    const UWide limit = static_cast<UWide>(UINT64_MAX);
    if (numerator > limit || denominator > limit) return std::nullopt;
    return AVMRatio{static_cast<std::uint64_t>(numerator), static_cast<std::uint64_t>(denominator)};
}

}  // namespace outside::QuillonAVMediaFoundation::detail

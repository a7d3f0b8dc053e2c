#pragma once
// Sizes, points and rectangles in doubles, as frame dimensions travel between layers.

#include <cmath>

namespace outside::QuillonAVMediaFoundation {

struct AVMSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const AVMSize&, const AVMSize&) = default;
};

struct AVMPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const AVMPoint&, const AVMPoint&) = default;
};

struct AVMRect {
    AVMPoint origin;
    AVMSize size;
    friend bool operator==(const AVMRect&, const AVMRect&) = default;
};

inline constexpr AVMSize AVMSizeMake(double width, double height) { return AVMSize{width, height}; }

// "No frame size": every reader answers this when it does not know the size.
inline constexpr AVMSize kInvalidFrameDimensions{0.0, 0.0};

// A frame size is usable when both sides are finite and positive.
inline bool AVMFrameDimensionsAreValid(const AVMSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0.0 &&
           size.height > 0.0;
}

}  // namespace outside::QuillonAVMediaFoundation

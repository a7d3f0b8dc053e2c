#pragma once
// Scales packed 8-bit RGB with a separable Lanczos filter (three lobes, widened by the
// reduction when it shrinks) straight into the 8-bit packed layout a caller shows: 24-bit
// RGB or 32-bit ARGB with opaque alpha. The weights are worked out once per size pair in
// 14-bit fixed point; each output row is filtered down its column first (across the
// whole input row at once, which vectorises) and then along the row, so that the only
// intermediate is one row. It runs on the caller's thread alone, for callers that already
// decode frames side by side. Reductions agree with FFmpeg's exact-rounding Lanczos of the
// same picture to within one level.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace outside::QuillonAVMediaFoundation {

enum class AVMLanczosOutputLayout {
    rgb24,   // R, G, B
    argb32,  // A (255), R, G, B
};

class AVMLanczosScaler {
public:
    // A scaler for the size pair; nullptr when a side is not positive or is too large
    // for the fixed-point arithmetic (more than 65536 pixels).
    static std::shared_ptr<const AVMLanczosScaler> scalerForSizes(int inputWidth, int inputHeight, int outputWidth,
                                                                  int outputHeight);

    // Scales `input` (rows of inputWidth x 3 bytes, `inputStride` apart) into `output`
    // (rows `outputStride` apart, each at least outputWidth times the layout's pixel size).
    void scale(const std::uint8_t* input, std::size_t inputStride, std::uint8_t* output, std::size_t outputStride,
               AVMLanczosOutputLayout layout) const;

    int inputWidth() const { return inputWidth_; }
    int inputHeight() const { return inputHeight_; }
    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }

    // One direction's weights: for output i, `taps` weights from input start[i] on.
    struct Weights {
        int taps = 0;
        std::vector<int> start;
        std::vector<std::int16_t> values;  // taps per output, summing to 1 << 14
    };

    AVMLanczosScaler(int inputWidth, int inputHeight, int outputWidth, int outputHeight);

private:
    int inputWidth_;
    int inputHeight_;
    int outputWidth_;
    int outputHeight_;
    Weights horizontal_;
    Weights vertical_;
};

}  // namespace outside::QuillonAVMediaFoundation

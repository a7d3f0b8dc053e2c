#pragma once
// A colour look-up applied to pictures in place, built from a look-up file: the
// ".cube" text form (a 3D table of LUT_3D_SIZE^3 entries, or a 1D table of
// LUT_1D_SIZE entries, with optional DOMAIN_MIN / DOMAIN_MAX).
//
// Pictures of any convertible format are transformed: they are read into 16-bit
// RGB (Y'CbCr through its matrix), looked up with trilinear interpolation and
// written back into the same buffer. Pictures of 8-bit packed RGB (the players'
// pictures) are looked up where they lie, with the table in fixed point: the same
// trilinear interpolation, rounded once to 8 bits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMColorTransformer {
public:
    // Look-up files larger than this are refused unread.
    static constexpr std::uintmax_t kLargestLookupFile = 64ULL << 20;
    static constexpr int kLargest3DSize = 129;
    static constexpr int kLargest1DSize = 65536;

    using CompletionHandler = std::function<void(std::shared_ptr<AVMColorTransformer>, foundation::Error)>;

    // Reads and parses the file on a background queue and then calls the handler
    // exactly once, from that queue: with the transformer, or with nullptr and the
    // reason.
    static void asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(const std::filesystem::path& path,
                                                                       CompletionHandler completionHandler);
    static foundation::Result<std::shared_ptr<AVMColorTransformer>> colorTransformerFromColorLUTFileAtURL(
        const std::filesystem::path& path);
    static foundation::Result<std::shared_ptr<AVMColorTransformer>> colorTransformerFromCubeText(std::string_view text);

    // In place. The pixel type must be the buffer's own format (0 takes the buffer's).
    foundation::Status transformColorsInPixelBuffer(AVMPixelBuffer& pixelBuffer, FourCharCode pixelType = 0) const;
    // The Y'CbCr entry points of the converters; the bit depth is the buffer's own.
    foundation::Status transformColorsInYUV422PixelBuffer(AVMPixelBuffer& pixelBuffer, int bitDepth = 8) const;
    foundation::Status transformColorsInYUV4444PixelBuffer(AVMPixelBuffer& pixelBuffer) const;

    // One colour (each component 0..1) through the table.
    void lookUp(const float in[3], float out[3]) const;

    int lutSize() const { return size_; }
    // The precision the table is applied at: pictures pass through 16-bit RGB.
    int colorBitDepthOfTransformationTable() const { return 16; }
    bool isThreeDimensional() const { return threeD_; }

    AVMColorTransformer(int size, bool threeD, std::vector<float> table, const float domainMin[3],
                        const float domainMax[3]);

private:
    // 8-bit packed RGB with the byte offsets of red, green and blue in a pixel of
    // `step` bytes; the other bytes (alpha) are left as they are.
    void transformPackedRGB8(AVMPixelBuffer& pixelBuffer, int red, int green, int blue, int step) const;

    int size_;
    bool threeD_;
    std::vector<float> table_;  // RGB triples; red varies fastest in 3D tables
    float domainMin_[3];
    float domainMax_[3];
    // The 3D table in fixed point (1 << kFixedBits is 1.0), the same triples; empty when an
    // entry lies too far outside 0..1 for it, and those tables take the 16-bit road.
    static constexpr int kFixedBits = 20;
    std::vector<std::int32_t> fixedTable_;
};

}  // namespace outside::QuillonAVMediaFoundation

#pragma once
// The DNxHR encoder calls the Avid encode queue makes, over FFmpeg's dnxhd encoder.
//
// An encoder is made from a compressed-parameters record (frame size, or 0 x 0 for the
// compression IDs of a fixed size, and the VC-3 compression ID) and an
// uncompressed-parameters record (how the input frames are laid out). Input frames are
// converted to what the encoder takes: 16-bit RGBA to 10-bit planar RGB, 'v410' to
// 10-bit 4:2:2, '2vuy' and 4:2:0 to 8-bit 4:2:2. The thin-raster IDs 1244 (1440 x 1080)
// and 1258 (960 x 720) take 1920 x 1080 and 1280 x 720 frames and resample them.
// FFmpeg encodes 4:4:4 only as DNxHR 444, so ID 1256 is written as ID 1270.
//
// Results are 0 on success, else one of the kDNX... codes; DNX_GetErrorString names them.

#include <cstdint>

namespace rawbench {

// The records as the encoder takes them, byte for byte: 64, 50 and 12 bytes.
struct [[gnu::packed]] DNX_CompressedParams_t {
    std::uint64_t structSize;
    std::uint32_t values[14];  // width, height, compression ID, then ID-specific settings
};
struct [[gnu::packed]] DNX_UncompressedParams_t {
    std::uint64_t structSize;
    std::uint32_t values[8];   // component kind (1: 8 bits, 4: 16 bits), ..., colour model (2: RGB), layout
    std::uint16_t levels[5];   // black, white and chroma excursion scaled to 16 bits
};
struct [[gnu::packed]] DNX_EncodeOperationParams_t {
    std::uint64_t structSize;
    std::uint32_t numThreads;
};
static_assert(sizeof(DNX_CompressedParams_t) == 64);
static_assert(sizeof(DNX_UncompressedParams_t) == 50);
static_assert(sizeof(DNX_EncodeOperationParams_t) == 12);

struct DNXEncoderInstance;
using DNX_Encoder = DNXEncoderInstance*;

inline constexpr int kDNXSuccess = 0;
inline constexpr int kDNXInvalidParameters = 1;
inline constexpr int kDNXUnsupportedCompressionID = 2;
inline constexpr int kDNXEncoderOpenFailed = 3;
inline constexpr int kDNXInputTooSmall = 4;
inline constexpr int kDNXOutputTooSmall = 5;
inline constexpr int kDNXEncodeFailed = 6;
inline constexpr int kDNXNoEncoder = 7;

int DNX_Initialize();
int DNX_CreateEncoder(const DNX_CompressedParams_t* compressedParams, const DNX_UncompressedParams_t* uncompressedParams,
                      const DNX_EncodeOperationParams_t* opParams, DNX_Encoder* encoder);
// The largest encoded frame of the record, in bytes; 0 for a record it cannot encode.
std::uint32_t DNX_GetCompressedBufferSize(const DNX_CompressedParams_t* compressedParams);
int DNX_EncodeFrame(DNX_Encoder encoder, const void* input, void* output, std::uint32_t inputSize, std::uint32_t outputSize,
                    std::uint32_t* encodedSize);
int DNX_DeleteEncoder(DNX_Encoder encoder);
// Fills the text (NUL-terminated, cut to the size) of the result code.
void DNX_GetErrorString(int result, char* text, std::uint32_t size);

// The frame size of the encoded frames of the record and of the frames it takes.
struct DNXRaster {
    int encodedWidth = 0;
    int encodedHeight = 0;
    int inputWidth = 0;
    int inputHeight = 0;
};
// False when the compression ID is not one this encoder writes.
bool DNX_RasterOfCompressedParams(const DNX_CompressedParams_t& compressedParams, DNXRaster& raster);

}  // namespace rawbench

#pragma once
// The CineForm decoder calls of the CineForm family, over FFmpeg's cfhd decoder.
//
// A sample is one demuxed CineForm packet. Pixel formats are the decoder's four-character
// codes ('2vuy', 'BGRA', 'v210', 'RG48' ...). A decode turns the sample into the format
// asked for at full, half or quarter size (decoded resolution 1, 2, 3 and above), or at
// an exact size with the exact-size flag; the picture is converted and scaled with
// swscale after FFmpeg's decode.
//
// Results are 0 on success, else one of the kCFHD... codes. A decoder is used by one
// caller at a time.

#include <cstddef>
#include <cstdint>

namespace sidebench {

struct CFHDDecoderInstance;
using CFHD_DecoderRef = CFHDDecoderInstance*;
using CFHD_PixelFormat = std::uint32_t;

inline constexpr int kCFHDSuccess = 0;
inline constexpr int kCFHDInvalidArgument = 1;
inline constexpr int kCFHDDecoderUnavailable = 2;
inline constexpr int kCFHDBadSample = 3;        // the sample does not decode
inline constexpr int kCFHDUnsupportedFormat = 4;
inline constexpr int kCFHDNotPrepared = 5;
inline constexpr int kCFHDBufferTooSmall = 6;

// Sample information tags.
inline constexpr int kCFHDSampleInfoWidth = 1;
inline constexpr int kCFHDSampleInfoHeight = 2;
inline constexpr int kCFHDSampleInfoPixelFormat = 5;

// Decoding flags: the output is scaled to the size asked for, or sized by the resolution.
inline constexpr std::uint32_t kCFHDDecodingFlagExactSize = 2;
inline constexpr std::uint32_t kCFHDDecodingFlagResolution = 4;

// Largest side of a decoded picture.
inline constexpr int kCFHDMaximumSide = 16384;

int CFHD_OpenDecoder(CFHD_DecoderRef* decoder, const void* allocator);
// The formats the sample decodes to, the native one first.
int CFHD_GetOutputFormats(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, CFHD_PixelFormat* formats,
                          int capacity, int* count);
// A 4-byte value of the sample (width, height or native pixel format).
int CFHD_GetSampleInfo(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, int tag, void* value,
                       std::size_t valueSize);
// Fixes the next decodes' size and format and reports them.
int CFHD_PrepareToDecode(CFHD_DecoderRef decoder, int outputWidth, int outputHeight, CFHD_PixelFormat format,
                         int decodedResolution, std::uint32_t decodingFlags, const void* sample, std::size_t sampleSize,
                         int* actualWidth, int* actualHeight, CFHD_PixelFormat* actualFormat);
// Bytes of one row of the format at the width.
int CFHD_GetImagePitch(int width, CFHD_PixelFormat format, int* pitch);
// Decodes into rows of `pitch` bytes; the buffer holds pitch x the prepared height.
int CFHD_DecodeSample(CFHD_DecoderRef decoder, const void* sample, std::size_t sampleSize, void* output, int pitch);
int CFHD_CloseDecoder(CFHD_DecoderRef decoder);

}  // namespace sidebench

#pragma once
// Pixel formats of the media layer.
//
// A pixel format is named two ways. The four-character code (FourCC) is the short
// name every decoder, essence and option dictionary uses. The 64-bit definition
// carries that code in its low 32 bits and layout bits above it; definitions travel
// in archived essences and option dictionaries, so the values in the table are
// fixed for good. Every attribute a caller needs (FFmpeg equivalent, bit depth,
// planes, colour model) comes from the table, never from decoding the high bits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace outside::QuillonAVMediaFoundation {

using FourCharCode = std::uint32_t;
using AVMPixelFormatDefinition = std::uint64_t;

constexpr FourCharCode makeFourCharCode(char a, char b, char c, char d) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(c)) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(d));
}

// The codes of the formats the media libraries use.
inline constexpr FourCharCode kAVMPixelFormat24RGB = 24;              // packed 8-bit R G B
inline constexpr FourCharCode kAVMPixelFormat32ARGB = 32;             // packed 8-bit A R G B
inline constexpr FourCharCode kAVMPixelFormat32BGRA = makeFourCharCode('B', 'G', 'R', 'A');
inline constexpr FourCharCode kAVMPixelFormat24BGR = makeFourCharCode('2', '4', 'B', 'G');
inline constexpr FourCharCode kAVMPixelFormat2vuy = makeFourCharCode('2', 'v', 'u', 'y');  // 8-bit Cb Y0 Cr Y1
inline constexpr FourCharCode kAVMPixelFormatYuvs = makeFourCharCode('y', 'u', 'v', 's');  // 8-bit Y0 Cb Y1 Cr
inline constexpr FourCharCode kAVMPixelFormatY420 = makeFourCharCode('y', '4', '2', '0');  // 8-bit 4:2:0, 3 planes
inline constexpr FourCharCode kAVMPixelFormat420v = makeFourCharCode('4', '2', '0', 'v');  // 8-bit 4:2:0, Y + CbCr
inline constexpr FourCharCode kAVMPixelFormatB48r = makeFourCharCode('b', '4', '8', 'r');  // 16-bit R G B, big-endian
inline constexpr FourCharCode kAVMPixelFormatB64a = makeFourCharCode('b', '6', '4', 'a');  // 16-bit A R G B, big-endian
inline constexpr FourCharCode kAVMPixelFormatY416 = makeFourCharCode('y', '4', '1', '6');  // 16-bit A Y Cb Cr, little-endian
inline constexpr FourCharCode kAVMPixelFormatRa64 = makeFourCharCode('r', 'a', '6', '4');  // 16-bit R G B A, little-endian
inline constexpr FourCharCode kAVMPixelFormatR48p = makeFourCharCode('r', '4', '8', 'p');  // 16-bit planar R, G, B
inline constexpr FourCharCode kAVMPixelFormatV210 = makeFourCharCode('v', '2', '1', '0');  // 10-bit 4:2:2, 6 pixels in 16 bytes
inline constexpr FourCharCode kAVMPixelFormatV410 = makeFourCharCode('v', '4', '1', '0');  // 10-bit 4:4:4 in 32 bits
inline constexpr FourCharCode kAVMPixelFormatV216 = makeFourCharCode('v', '2', '1', '6');  // 16-bit Cb Y0 Cr Y1, little-endian
inline constexpr FourCharCode kAVMPixelFormatR10k = makeFourCharCode('R', '1', '0', 'k');  // 10-bit R G B in 32 bits, big-endian, pad low
inline constexpr FourCharCode kAVMPixelFormatR210 = makeFourCharCode('r', '2', '1', '0');  // 10-bit R G B in 32 bits, big-endian, pad high
inline constexpr FourCharCode kAVMPixelFormatV408 = makeFourCharCode('v', '4', '0', '8');  // 8-bit Cb Y Cr A
// Layouts of this layer alone (no CoreVideo code): FFmpeg's planar 10-bit yuv422p10le and yuv444p10le.
inline constexpr FourCharCode kAVMPixelFormatYuv422P10 = makeFourCharCode('2', 'p', '1', '0');
inline constexpr FourCharCode kAVMPixelFormatYuv444P10 = makeFourCharCode('4', 'p', '1', '0');

// Definitions that other libraries name by value.
inline constexpr AVMPixelFormatDefinition kAVMPixelFormatDefinitionR48p = 0x00B0830272343870ULL;
inline constexpr AVMPixelFormatDefinition kAVMPixelFormatDefinitionB48r = 0x00B0814262343872ULL;
inline constexpr AVMPixelFormatDefinition kAVMPixelFormatDefinition24BGR = 0x0098414832344247ULL;
inline constexpr AVMPixelFormatDefinition kAVMPixelFormatDefinitionBGRA = 0x00A041D242475241ULL;
inline constexpr AVMPixelFormatDefinition kAVMPixelFormatDefinition32ARGB = 0x00A041D200000020ULL;

enum class AVMColorModel { rgb, yCbCr };

// How the bytes of a format are laid out.
enum class AVMPixelLayout {
    ffmpeg,          // FFmpeg has the very layout: `ffmpegFormat`
    planarRGB16,     // 'r48p': FFmpeg's gbrp16 with the planes in R, G, B order
    v210,            // packed by us from/to yuv422p10
    v410,            // packed by us from/to yuv444p10
    v216,            // packed by us from/to yuv422p16
    argb64BigEndian, // 'b64a': packed by us from/to planar gbrap16
    ayuv64,          // 'y416': FFmpeg's ayuv64le, packed by us from/to planar yuva444p16 (fast in swscale)
    r10k,            // packed by us from/to rgb48
    r210,            // packed by us from/to rgb48
    none,            // named only: no conversion exists here
};

struct AVMPixelFormatDescription {
    FourCharCode fourCC = 0;
    AVMPixelFormatDefinition definition = 0;
    const char* name = "";
    AVMPixelLayout layout = AVMPixelLayout::none;
    // The FFmpeg format with the same memory layout, or AV_PIX_FMT_NONE.
    AVPixelFormat ffmpegFormat = AV_PIX_FMT_NONE;
    // The FFmpeg format conversions go through (equal to ffmpegFormat when there is one).
    AVPixelFormat conversionFormat = AV_PIX_FMT_NONE;
    int bitDepth = 8;      // bits per component
    int planeCount = 1;
    AVMColorModel colorModel = AVMColorModel::rgb;
    bool hasAlpha = false;
    bool coreVideo = false;  // the code names a CoreVideo-style buffer format
};

// Every format known to the layer, in a fixed order.
std::span<const AVMPixelFormatDescription> allPixelFormatDescriptions();

// nullptr when the code or definition is unknown. A definition is matched exactly
// first, then by the FourCC in its low 32 bits.
const AVMPixelFormatDescription* pixelFormatDescriptionForFourCC(FourCharCode fourCC);
const AVMPixelFormatDescription* pixelFormatDescriptionForDefinition(AVMPixelFormatDefinition definition);

constexpr FourCharCode fourCharCodeOfDefinition(AVMPixelFormatDefinition definition) {
    return static_cast<FourCharCode>(definition & 0xFFFFFFFFULL);
}

// 0 when the code is unknown.
AVMPixelFormatDefinition pixelFormatDefinitionForFourCC(FourCharCode fourCC);

// The FFmpeg format with the same layout; AV_PIX_FMT_NONE when FFmpeg has none.
AVPixelFormat ffmpegPixelFormatForDefinition(AVMPixelFormatDefinition definition);
// The definition of the format with the same layout as the FFmpeg format; 0 when none.
AVMPixelFormatDefinition pixelFormatDefinitionForFFmpegPixelFormat(AVPixelFormat format);

// Bits per component of a definition or FFmpeg format; 0 when unknown.
int bitDepthOfPixelFormat(AVMPixelFormatDefinition definition);
int bitDepthOfFFmpegPixelFormat(AVPixelFormat format);
// 0 when unknown.
int planeCountOfPixelFormat(AVMPixelFormatDefinition definition);
bool pixelFormatIsYUV(AVMPixelFormatDefinition definition);

// "2vuy", or the decimal number for codes below 256 ("32").
std::string fourCharCodeString(FourCharCode fourCC);

// The memory a buffer of the format needs: per plane the least bytes per row and
// the rows. nullopt for an unknown format, a side of 0 or a side above 65536.
struct AVMPlaneGeometry {
    int planeCount = 0;
    std::size_t bytesPerRow[4] = {0, 0, 0, 0};
    int rows[4] = {0, 0, 0, 0};
    int widths[4] = {0, 0, 0, 0};  // samples across of each plane
};
std::optional<AVMPlaneGeometry> planeGeometryForPixelFormat(AVMPixelFormatDefinition definition, int width, int height);

}  // namespace outside::QuillonAVMediaFoundation

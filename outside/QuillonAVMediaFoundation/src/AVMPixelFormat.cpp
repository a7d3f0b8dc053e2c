/*
 * Keeps one fixed table of pixel formats and answers questions about them: lookups by
 * four-character code, by definition or by FFmpeg format, and the size of each plane of a picture.
 * A definition is first resolved to a table row, and the answer is read from that row. Unknown
 * formats are reported by an empty result (null, 0, false, AV_PIX_FMT_NONE or nullopt). The table
 * does not change once built, so row pointers stay usable for the rest of the run.
 */
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

#include <array>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace outside::QuillonAVMediaFoundation {

namespace {

using L = AVMPixelLayout;
using M = AVMColorModel;

// Definitions of formats that archived essences already name keep their values;
// the others were given values in the same style.
const std::array<AVMPixelFormatDescription, 21>& table() {
    // Built once, on the first call, so static initializers elsewhere can use it too. Searches
    // stop at the first match from the top, so row order matters if two rows share a key. A new
    // row needs the array size raised; a size above the number of rows would leave blank entries
    // that a search could hit.
    static const std::array<AVMPixelFormatDescription, 21> formats = {{
        {kAVMPixelFormat24RGB, 0x0098414200000018ULL, "24RGB", L::ffmpeg, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 8, 1, M::rgb, false, true},
        {kAVMPixelFormat32ARGB, kAVMPixelFormatDefinition32ARGB, "32ARGB", L::ffmpeg, AV_PIX_FMT_ARGB, AV_PIX_FMT_ARGB, 8, 1, M::rgb, true, true},
        {kAVMPixelFormat32BGRA, kAVMPixelFormatDefinitionBGRA, "BGRA", L::ffmpeg, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA, 8, 1, M::rgb, true, true},
        {kAVMPixelFormat24BGR, kAVMPixelFormatDefinition24BGR, "24BG", L::ffmpeg, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 8, 1, M::rgb, false, true},
        {kAVMPixelFormat2vuy, 0x012041C132767579ULL, "2vuy", L::ffmpeg, AV_PIX_FMT_UYVY422, AV_PIX_FMT_UYVY422, 8, 1, M::yCbCr, false, true},
        {kAVMPixelFormatYuvs, 0x012041C179757673ULL, "yuvs", L::ffmpeg, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, 8, 1, M::yCbCr, false, true},
        {kAVMPixelFormatY420, 0x0120034179343230ULL, "y420", L::ffmpeg, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 8, 3, M::yCbCr, false, true},
        {kAVMPixelFormat420v, 0x0120024134323076ULL, "420v", L::ffmpeg, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, 8, 2, M::yCbCr, false, true},
        {kAVMPixelFormatB48r, kAVMPixelFormatDefinitionB48r, "b48r", L::ffmpeg, AV_PIX_FMT_RGB48BE, AV_PIX_FMT_RGB48BE, 16, 1, M::rgb, false, true},
        {kAVMPixelFormatB64a, 0x00C081D262363461ULL, "b64a", L::argb64BigEndian, AV_PIX_FMT_NONE, AV_PIX_FMT_GBRAP16, 16, 1, M::rgb, true, true},
        {kAVMPixelFormatY416, 0x00C0814179343136ULL, "y416", L::ayuv64, AV_PIX_FMT_AYUV64LE, AV_PIX_FMT_YUVA444P16, 16, 1, M::yCbCr, true, true},
        {kAVMPixelFormatRa64, 0x00A0411272613634ULL, "ra64", L::ffmpeg, AV_PIX_FMT_RGBA64LE, AV_PIX_FMT_RGBA64LE, 16, 1, M::rgb, true, false},
        {kAVMPixelFormatR48p, kAVMPixelFormatDefinitionR48p, "r48p", L::planarRGB16, AV_PIX_FMT_NONE, AV_PIX_FMT_GBRP16, 16, 3, M::rgb, false, false},
        {kAVMPixelFormatV210, 0x0140514176323130ULL, "v210", L::v210, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV422P10, 10, 1, M::yCbCr, false, true},
        {kAVMPixelFormatV410, 0x0098514176343130ULL, "v410", L::v410, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV444P10, 10, 1, M::yCbCr, false, true},
        {kAVMPixelFormatV216, 0x0140814176323136ULL, "v216", L::v216, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV422P16, 16, 1, M::yCbCr, false, true},
        {kAVMPixelFormatR10k, 0x009851425231306BULL, "R10k", L::r10k, AV_PIX_FMT_NONE, AV_PIX_FMT_RGB48, 10, 1, M::rgb, false, true},
        {kAVMPixelFormatR210, 0x0098514272323130ULL, "r210", L::r210, AV_PIX_FMT_NONE, AV_PIX_FMT_RGB48, 10, 1, M::rgb, false, false},
        {kAVMPixelFormatV408, 0x0000008076343038ULL, "v408", L::none, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, 8, 1, M::yCbCr, true, true},
        // The planar 10-bit layouts FFmpeg's decoders give and its deep encoders take: a picture
        // in one of them goes from decoder to encoder without a conversion.
        {kAVMPixelFormatYuv422P10, 0x0140034132703130ULL, "2p10", L::ffmpeg, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10LE, 10, 3, M::yCbCr, false, false},
        {kAVMPixelFormatYuv444P10, 0x0180034134703130ULL, "4p10", L::ffmpeg, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P10LE, 10, 3, M::yCbCr, false, false},
    }};
    return formats;
}

// The planar 10-bit formats are used only where a caller names them: a decoded frame or a
// stream of their FFmpeg layout keeps being described as it was before they existed.
bool namedOnlyWhenAsked(const AVMPixelFormatDescription& d) {
    // Consulted only by the lookup from FFmpeg formats; lookups by code or definition still find
    // both rows.
    return d.fourCC == kAVMPixelFormatYuv422P10 || d.fourCC == kAVMPixelFormatYuv444P10;
}

// Samples across (or down) a subsampled plane: rounded up.
int ceilShift(int v, int shift) { return (v + (1 << shift) - 1) >> shift; }

}  // namespace

std::span<const AVMPixelFormatDescription> allPixelFormatDescriptions() {
    return {table().data(), table().size()};
}

const AVMPixelFormatDescription* pixelFormatDescriptionForFourCC(FourCharCode fourCC) {
    for (const auto& d : table())
        if (d.fourCC == fourCC) return &d;
    return nullptr;
}

const AVMPixelFormatDescription* pixelFormatDescriptionForDefinition(AVMPixelFormatDefinition definition) {
    for (const auto& d : table())
        if (d.definition == definition) return &d;
    // A definition that matches no row exactly is still accepted if the code
    // fourCharCodeOfDefinition takes from it is known. The row returned may then hold a different
    // definition from the one asked for.
    return pixelFormatDescriptionForFourCC(fourCharCodeOfDefinition(definition));
}

AVMPixelFormatDefinition pixelFormatDefinitionForFourCC(FourCharCode fourCC) {
    const auto* d = pixelFormatDescriptionForFourCC(fourCC);
    return d ? d->definition : 0;
}

AVPixelFormat ffmpegPixelFormatForDefinition(AVMPixelFormatDefinition definition) {
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    return d ? d->ffmpegFormat : AV_PIX_FMT_NONE;
}

AVMPixelFormatDefinition pixelFormatDefinitionForFFmpegPixelFormat(AVPixelFormat format) {
    // The table has rows that carry AV_PIX_FMT_NONE; without this check that value would match one
    // of them and return its definition.
    if (format == AV_PIX_FMT_NONE) return 0;
    for (const auto& d : table())
        if (d.ffmpegFormat == format && !namedOnlyWhenAsked(d)) return d.definition;
    return 0;
}

int bitDepthOfPixelFormat(AVMPixelFormatDefinition definition) {
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    return d ? d->bitDepth : 0;
}

int bitDepthOfFFmpegPixelFormat(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->nb_components == 0) return 0;
    // Only the first component counts: for RGB565 that is red, so the result is 5 although green
    // has 6 bits.
    return desc->comp[0].depth;
}

int planeCountOfPixelFormat(AVMPixelFormatDefinition definition) {
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    return d ? d->planeCount : 0;
}

bool pixelFormatIsYUV(AVMPixelFormatDefinition definition) {
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    // False for an unknown definition too, so false does not by itself mean RGB.
    return d && d->colorModel == AVMColorModel::yCbCr;
}

std::string fourCharCodeString(FourCharCode fourCC) {
    // Codes this small are shown as plain numbers: 32 becomes "32".
    if (fourCC < 256) return std::to_string(fourCC);
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first, so 0x32767579 gives "2vuy". Bytes from 0x80 up fail the
        // printable test whether char is signed or not, and become '?'.
        const auto c = static_cast<char>((fourCC >> (24 - 8 * i)) & 0xFF);
        s[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

std::optional<AVMPlaneGeometry> planeGeometryForPixelFormat(AVMPixelFormatDefinition definition, int width, int height) {
    // Bounded so that no row or plane size can overflow on the way to an allocation.
    constexpr int kLargestSide = 1 << 16;
    const auto* d = pixelFormatDescriptionForDefinition(definition);
    if (!d || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
    AVMPlaneGeometry g;
    const auto w = static_cast<std::size_t>(width);
    auto onePlane = [&](std::size_t rowBytes) {
        g.planeCount = 1;
        g.bytesPerRow[0] = rowBytes;
        g.rows[0] = height;
        g.widths[0] = width;
    };
    switch (d->layout) {
        case L::ffmpeg: {
            int lines[4] = {0, 0, 0, 0};
            // FFmpeg gives the row size without alignment padding. It fails for a format that has
            // no descriptor, so desc below is not null.
            if (av_image_fill_linesizes(lines, d->ffmpegFormat, width) < 0) return std::nullopt;
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(d->ffmpegFormat);
            g.planeCount = av_pix_fmt_count_planes(d->ffmpegFormat);
            for (int i = 0; i < g.planeCount; ++i) {
                // Planes 1 and 2 carry chroma unless the format is RGB; an alpha plane at index 3
                // keeps full size. For y420 at 5 x 5 both shifts are 1, so the chroma planes are 3
                // x 3. In 420v, plane 1 holds Cb and Cr together, and its width counts pairs, not
                // bytes.
                const bool chroma = (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
                g.bytesPerRow[i] = static_cast<std::size_t>(lines[i]);
                g.rows[i] = chroma ? ceilShift(height, desc->log2_chroma_h) : height;
                g.widths[i] = chroma ? ceilShift(width, desc->log2_chroma_w) : width;
            }
            return g;
        }
        case L::planarRGB16:
            g.planeCount = 3;
            for (int i = 0; i < 3; ++i) {
                g.bytesPerRow[i] = w * 2;
                g.rows[i] = height;
                g.widths[i] = width;
            }
            return g;
        // v210 rows are padded to whole blocks of 48 pixels, 128 bytes each: width 1920 gives 40
        // blocks or 5120 bytes, and width 1 still takes 128.
        case L::v210: onePlane((w + 47) / 48 * 128); return g;
        // Two pixels share one Cb and one Cr, 16 bits each, so a pair takes 8 bytes and an odd
        // width rounds up: width 3 gives 16.
        case L::v216: onePlane((w + 1) / 2 * 8); return g;
        case L::argb64BigEndian:
        case L::ayuv64: onePlane(w * 8); return g;
        case L::v410:
        case L::r10k:
        case L::r210:
        // One 32-bit word a pixel, whether it holds three 10-bit fields or, for v408, four bytes.
        case L::none: onePlane(w * 4); return g;
    }
    return std::nullopt;
}

}  // namespace outside::QuillonAVMediaFoundation

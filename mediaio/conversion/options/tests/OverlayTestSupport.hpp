/*
 * Addresses pixels straight in memory, so tests can check drawing results sample by sample. The
 * reader and the writer find a pixel the same way, by row stride and then by the format's own
 * cell, and the fill and PNG helpers go through that writer. The raw byte copy ignores the format.
 * The font helpers build an attribute map and read a size back out of one.
 */
#pragma once
// Small helpers of the overlay tests: a temporary folder, pixels read and written by
// the formats' public byte layouts, pictures written as PNG files, text attributes.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace overlay_tests {

namespace q = outside::QuillonAVMediaFoundation;

class TempFolder : public testsupport::TemporaryFolder {
public:
    TempFolder() : testsupport::TemporaryFolder("overlay-tests") {}
};

// An empty vector still creates the file, with length zero. The temporary stream closes at the end
// of the statement, so the bytes can be read back at once.
inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Four samples of a pixel: A R G B for 32 ARGB, A Y Cb Cr for y416; Y Cb Cr (and 0) for
// the 4:2:2 formats, whose chroma is the pixel pair's.
using Px = std::array<int, 4>;

inline int le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
// Keeps the low 16 bits, low byte first: 0x1234 is stored as 0x34, 0x12.
inline void putLe16(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline Px readPx(const q::AVMPixelBuffer& b, int x, int y) {
    const auto* row = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow();
    switch (b.pixelFormatType()) {
        case q::kAVMPixelFormat32ARGB: { const auto* p = row + 4 * x; return {p[0], p[1], p[2], p[3]}; }
        case q::kAVMPixelFormatY416: { const auto* p = row + 8 * x; return {le16(p), le16(p + 2), le16(p + 4), le16(p + 6)}; }
        // Two pixels share four bytes, Cb Y0 Cr Y1: x = 3 lies in the cell at byte 4 of the row
        // and takes its luma from byte 3 of that cell.
        case q::kAVMPixelFormat2vuy: { const auto* p = row + 4 * (x / 2); return {p[1 + 2 * (x % 2)], p[0], p[2], 0}; }
        case q::kAVMPixelFormatV216: {
            // The order of 2vuy in 16-bit samples: for x = 3 the cell starts at byte 8 and the
            // luma at its byte 6.
            const auto* p = row + 8 * (x / 2);
            return {le16(p + 2 + 4 * (x % 2)), le16(p), le16(p + 4), 0};
        }
        // No stored sample can be negative, so -1 marks a format not handled here.
        default: return {-1, -1, -1, -1};
    }
}

// In the 4:2:2 formats a write replaces the chroma of the whole pair, so the neighbour changes too
// and the later write wins; v[3] is ignored there. An unhandled format leaves the buffer as it
// was.
inline void writePx(const q::AVMPixelBuffer& b, int x, int y, Px v) {
    auto* row = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow();
    switch (b.pixelFormatType()) {
        case q::kAVMPixelFormat32ARGB: { auto* p = row + 4 * x; for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v[k]); break; }
        case q::kAVMPixelFormatY416: { auto* p = row + 8 * x; for (int k = 0; k < 4; ++k) putLe16(p + 2 * k, v[k]); break; }
        case q::kAVMPixelFormat2vuy: {
            auto* p = row + 4 * (x / 2);
            p[1 + 2 * (x % 2)] = static_cast<std::uint8_t>(v[0]);
            p[0] = static_cast<std::uint8_t>(v[1]);
            p[2] = static_cast<std::uint8_t>(v[2]);
            break;
        }
        case q::kAVMPixelFormatV216: {
            auto* p = row + 8 * (x / 2);
            putLe16(p + 2 + 4 * (x % 2), v[0]);
            putLe16(p, v[1]);
            putLe16(p + 4, v[2]);
            break;
        }
        default: break;
    }
}

inline q::AVMPixelBufferRef filledBuffer(int w, int h, q::FourCharCode format, Px value) {
    auto b = q::AVMPixelBuffer::createWithFourCC(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) writePx(*b, x, y, value);
    return b;
}

// Copies by stride, not width, so any padding at the row ends takes part when two results are
// compared.
inline std::vector<std::uint8_t> bytesOf(const q::AVMPixelBuffer& b) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.height(); ++y) {
        const auto* row = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow();
        out.insert(out.end(), row, row + b.bytesPerRow());
    }
    return out;
}

// An opaque 32 ARGB picture of one colour, written as a PNG file.
inline std::filesystem::path writePng(const std::filesystem::path& folder, const std::string& name, int w, int h,
                                      Px argb) {
    auto image = q::AVMImage::imageWithWidth(w, h, q::kAVMPixelFormat32ARGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) writePx(*image->pixelBuffer(), x, y, argb);
    // The encoder may give nothing; then no file is written, yet the path is still returned.
    const auto png = image->pngRepresentation();
    const auto path = folder / name;
    if (png) writeBytes(path, *png);
    return path;
}

inline q::AVMTextAttributes attributesWithFont(double size, q::AVMCGColor colour = {1.0, 1.0, 1.0, 1.0}) {
    return q::AVMTextAttributes{{q::kCTFontAttributeName, q::AVMFont{q::kAVMDefaultFontName, size}},
                                {q::kCTForegroundColorAttributeName, colour}};
}

inline q::AVMBCDTimecode tc(const char* text) { return q::AVMTimeCode::bcdTimecodeFromTextualTimecode(text); }

// 0.0 stands both for absent attributes and for attributes without a font.
inline double fontSizeOf(const std::optional<q::AVMTextAttributes>& attributes) {
    if (!attributes) return 0.0;
    const auto font = q::fontOfTextAttributes(*attributes);
    return font ? font->pointSize : 0.0;
}

}  // namespace overlay_tests

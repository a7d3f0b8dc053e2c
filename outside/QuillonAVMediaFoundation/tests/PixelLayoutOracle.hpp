/*
 * Turns a pixel position into a byte address with at(), then moves up to four samples between that
 * address and a Samples array in access(), which read() and write() wrap. Values stay at the
 * format's own bit depth, with no scaling or colour conversion. The buffer's memory is the only
 * state, so a write shows in the next read. In formats with subsampled chroma, neighbouring pixels
 * share their Cb and Cr, so the last pixel written in a group decides them.
 */
#pragma once
// Reads and writes single pixels of each pixel format straight from the formats'
// public byte layouts, one pixel at a time, so the converter's packers and
// swscale's layouts are checked against an independent reading.

#include <array>
#include <cstdint>
#include <cstring>

#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace avmf_tests {

using outside::QuillonAVMediaFoundation::AVMPixelBuffer;
using outside::QuillonAVMediaFoundation::FourCharCode;
namespace q = outside::QuillonAVMediaFoundation;

// Samples in the format's own depth: R, G, B, A or Y, Cb, Cr, A (A = -1 when the
// format has none).
using Samples = std::array<int, 4>;

// Here x counts units of bytesPerUnit, which may be a pixel, a pixel pair or a single byte. Rows
// step by the plane's own stride, so padding is skipped. Nothing is checked against the plane's
// size; the caller must keep x and y inside it.
inline std::uint8_t* at(const AVMPixelBuffer& b, int plane, int x, int y, int bytesPerUnit) {
    return b.baseAddressOfPlane(plane) + static_cast<std::size_t>(y) * b.bytesPerRowOfPlane(plane) +
           static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerUnit);
}
// The bytes 0x12, 0x34 read as 0x1234 here and as 0x3412 in le16().
inline int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
inline int le16(const std::uint8_t* p) { return p[1] << 8 | p[0]; }
// The casts keep the low 16 bits of v and drop the rest without complaint.
inline void putBe16(std::uint8_t* p, int v) { p[0] = static_cast<std::uint8_t>(v >> 8); p[1] = static_cast<std::uint8_t>(v); }
inline void putLe16(std::uint8_t* p, int v) { p[1] = static_cast<std::uint8_t>(v >> 8); p[0] = static_cast<std::uint8_t>(v); }
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i)); }
inline void putBe32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<std::uint8_t>(v >> (8 * i)); }
// The copy through memcpy keeps the host's byte order and needs no alignment of p.
inline int native16(const std::uint8_t* p) { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void putNative16(std::uint8_t* p, int v) { const auto w = static_cast<std::uint16_t>(v); std::memcpy(p, &w, 2); }

// v210 word and shift of luma i and of chroma pair k (Cb, Cr) in a six-pixel group.
inline constexpr int kV210Luma[6][2] = {{0, 10}, {1, 0}, {1, 20}, {2, 10}, {3, 0}, {3, 20}};
// Pixel 3 of a group belongs to pair 3 / 2 = 1: its luma is in word 2 at bit 10, its Cb in word 1
// at bit 10 and its Cr in word 2 at bit 0.
inline constexpr int kV210Cb[3][2] = {{0, 0}, {1, 10}, {2, 20}};
inline constexpr int kV210Cr[3][2] = {{0, 20}, {2, 0}, {3, 10}};

// One routine does both: with `write` it stores `s`, otherwise it reads into `s`.
inline void access(const AVMPixelBuffer& b, int x, int y, Samples& s, bool write) {
    using namespace outside::QuillonAVMediaFoundation;
    // The four helpers take the sample by reference and test the write flag themselves, so each
    // case below states its layout once for both directions.
    auto byte = [&](std::uint8_t* p, int& v) { if (write) *p = static_cast<std::uint8_t>(v); else v = *p; };
    auto wordBE16 = [&](std::uint8_t* p, int& v) { if (write) putBe16(p, v); else v = be16(p); };
    auto wordLE16 = [&](std::uint8_t* p, int& v) { if (write) putLe16(p, v); else v = le16(p); };
    auto wordN16 = [&](std::uint8_t* p, int& v) { if (write) putNative16(p, v); else v = native16(p); };
    // A read presets alpha to -1, and only the cases that touch s[3] replace it.
    s[3] = write ? s[3] : -1;
    switch (b.pixelFormatType()) {
        case kAVMPixelFormat24RGB: { auto* p = at(b, 0, x, y, 3); byte(p, s[0]); byte(p + 1, s[1]); byte(p + 2, s[2]); break; }
        case kAVMPixelFormat24BGR: { auto* p = at(b, 0, x, y, 3); byte(p, s[2]); byte(p + 1, s[1]); byte(p + 2, s[0]); break; }
        case kAVMPixelFormat32ARGB: { auto* p = at(b, 0, x, y, 4); byte(p, s[3]); byte(p + 1, s[0]); byte(p + 2, s[1]); byte(p + 3, s[2]); break; }
        case kAVMPixelFormat32BGRA: { auto* p = at(b, 0, x, y, 4); byte(p, s[2]); byte(p + 1, s[1]); byte(p + 2, s[0]); byte(p + 3, s[3]); break; }
        // Four bytes hold two pixels as Cb, Y0, Cr, Y1. Pixel 3 is in unit 1 (bytes 4 to 7) and
        // has its luma in byte 7.
        case kAVMPixelFormat2vuy: { auto* p = at(b, 0, x / 2, y, 4); byte(p, s[1]); byte(p + 1 + 2 * (x % 2), s[0]); byte(p + 2, s[2]); break; }
        case kAVMPixelFormatYuvs: { auto* p = at(b, 0, x / 2, y, 4); byte(p + 2 * (x % 2), s[0]); byte(p + 1, s[1]); byte(p + 3, s[2]); break; }
        // Chroma is halved both ways: pixel (5, 3) uses chroma sample (2, 1).
        case kAVMPixelFormatY420:
            byte(at(b, 0, x, y, 1), s[0]); byte(at(b, 1, x / 2, y / 2, 1), s[1]); byte(at(b, 2, x / 2, y / 2, 1), s[2]); break;
        case kAVMPixelFormat420v:
            byte(at(b, 0, x, y, 1), s[0]); byte(at(b, 1, x / 2, y / 2, 2), s[1]); byte(at(b, 1, x / 2, y / 2, 2) + 1, s[2]); break;
        case kAVMPixelFormatB48r: { auto* p = at(b, 0, x, y, 6); wordBE16(p, s[0]); wordBE16(p + 2, s[1]); wordBE16(p + 4, s[2]); break; }
        case kAVMPixelFormatB64a: { auto* p = at(b, 0, x, y, 8); wordBE16(p, s[3]); wordBE16(p + 2, s[0]); wordBE16(p + 4, s[1]); wordBE16(p + 6, s[2]); break; }
        case kAVMPixelFormatY416: { auto* p = at(b, 0, x, y, 8); wordLE16(p, s[3]); wordLE16(p + 2, s[0]); wordLE16(p + 4, s[1]); wordLE16(p + 6, s[2]); break; }
        case kAVMPixelFormatRa64: { auto* p = at(b, 0, x, y, 8); wordLE16(p, s[0]); wordLE16(p + 2, s[1]); wordLE16(p + 4, s[2]); wordLE16(p + 6, s[3]); break; }
        case kAVMPixelFormatR48p:
            for (int i = 0; i < 3; ++i) wordN16(at(b, i, x, y, 2), s[static_cast<std::size_t>(i)]);
            break;
        // Chroma is halved across but not down, so the row stays y in all three planes.
        case kAVMPixelFormatYuv422P10:
            wordLE16(at(b, 0, x, y, 2), s[0]); wordLE16(at(b, 1, x / 2, y, 2), s[1]); wordLE16(at(b, 2, x / 2, y, 2), s[2]); break;
        case kAVMPixelFormatYuv444P10:
            for (int i = 0; i < 3; ++i) wordLE16(at(b, i, x, y, 2), s[static_cast<std::size_t>(i)]);
            break;
        // Same order as 2vuy in 16-bit words: the luma of an odd pixel is at byte 2 + 4 = 6.
        case kAVMPixelFormatV216: {
            auto* p = at(b, 0, x / 2, y, 8);
            wordLE16(p, s[1]); wordLE16(p + 2 + 4 * (x % 2), s[0]); wordLE16(p + 4, s[2]); break;
        }
        case kAVMPixelFormatV410: {
            auto* p = at(b, 0, x, y, 4);
            // Cb starts at bit 2, Y at 12 and Cr at 22; the two lowest bits are written as zero.
            // Samples are not masked, so they must be within 0 to 1023 or they spill into the next
            // field.
            if (write) putLe32(p, std::uint32_t(s[1]) << 2 | std::uint32_t(s[0]) << 12 | std::uint32_t(s[2]) << 22);
            else { const auto v = le32(p); s[1] = (v >> 2) & 0x3FF; s[0] = (v >> 12) & 0x3FF; s[2] = (v >> 22) & 0x3FF; }
            break;
        }
        case kAVMPixelFormatR10k:
        case kAVMPixelFormatR210: {
            // R10k leaves its two spare bits at the bottom, R210 at the top. Full red alone is
            // 0xFFC00000 in the first and 0x3FF00000 in the second.
            const int shift = b.pixelFormatType() == kAVMPixelFormatR10k ? 2 : 0;
            auto* p = at(b, 0, x, y, 4);
            if (write) putBe32(p, std::uint32_t(s[0]) << (20 + shift) | std::uint32_t(s[1]) << (10 + shift) | std::uint32_t(s[2]) << shift);
            else { const auto v = be32(p); s[0] = (v >> (20 + shift)) & 0x3FF; s[1] = (v >> (10 + shift)) & 0x3FF; s[2] = (v >> shift) & 0x3FF; }
            break;
        }
        case kAVMPixelFormatV210: {
            // Six pixels fill 16 bytes, four little-endian words of three 10-bit fields. Pixel 8
            // is position 2 of the group starting at byte 16.
            std::uint8_t* group = at(b, 0, 0, y, 1) + static_cast<std::size_t>(x / 6) * 16;
            auto field = [&](const int (&pos)[2], int& v) {
                std::uint8_t* w = group + 4 * pos[0];
                std::uint32_t word = le32(w);
                // The other two fields of the word belong to other samples, so only these ten bits
                // are cleared and replaced.
                if (write) putLe32(w, (word & ~(0x3FFu << pos[1])) | std::uint32_t(v) << pos[1]);
                else v = (word >> pos[1]) & 0x3FF;
            };
            field(kV210Luma[x % 6], s[0]);
            field(kV210Cb[(x % 6) / 2], s[1]);
            field(kV210Cr[(x % 6) / 2], s[2]);
            break;
        }
        // A format without a case leaves the buffer alone, and read() then returns 0, 0, 0, -1.
        default: break;
    }
}

inline Samples read(const AVMPixelBuffer& b, int x, int y) {
    Samples s{0, 0, 0, -1};
    access(b, x, y, s, false);
    return s;
}
inline void write(const AVMPixelBuffer& b, int x, int y, Samples s) { access(b, x, y, s, true); }

}  // namespace avmf_tests

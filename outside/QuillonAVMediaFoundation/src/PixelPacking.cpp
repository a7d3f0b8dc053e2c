/*
 * Converts pictures between packed pixel layouts and an intermediate form of 16-bit samples, in
 * both directions. The two public conversions split a picture into bands of rows, possibly on
 * several threads, move the plane pointers to each band's first row, and let a switch on the
 * layout choose the row converter. The intermediate is planar for the YUV and four-word layouts,
 * and one plane of interleaved R, G, B for the 10-bit RGB ones. Strides are in bytes throughout. A
 * layout without a converter leaves the destination untouched, so callers ask first whether it is
 * handled here.
 */
#include "PixelPacking.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

using Row16 = const std::uint16_t*;

// The offset is added while the pointer still counts bytes, because strides are in bytes and not
// in samples. Widening y first keeps the product from overflowing int on very large pictures.
inline const std::uint16_t* row16(const std::uint8_t* const planes[4], const int strides[4], int plane, int y) {
    return reinterpret_cast<const std::uint16_t*>(planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane]);
}
inline std::uint16_t* mutableRow16(std::uint8_t* const planes[4], const int strides[4], int plane, int y) {
    return reinterpret_cast<std::uint16_t*>(planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane]);
}

// Writing byte by byte gives the same layout on any host and needs no alignment: 0x12345678 is
// stored as 78 56 34 12.
inline void storeLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t loadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// The mirror image of the little-endian store: 0x12345678 is stored as 12 34 56 78.
inline void storeBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t loadBE32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
inline void storeLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t loadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Takes samples that already are 10-bit values in 16-bit words. Clamping matters because a value
// such as 1024 would set a bit of the neighbouring sample in the packed word.
inline std::uint32_t ten(std::uint16_t v) { return std::min<std::uint32_t>(v, 1023); }
// Keeps the top ten bits without rounding: 65535 gives 1023 and 32768 gives 512.
inline std::uint32_t tenFrom16(std::uint16_t v) { return static_cast<std::uint32_t>(v) >> 6; }
// Fills the low six bits with the value's own top bits so that the full range is reached: 1023
// gives 65535, where a plain shift would stop at 65472. Reducing the result to ten bits again
// gives back the same value.
inline std::uint16_t sixteenFrom10(std::uint32_t v) { return static_cast<std::uint16_t>((v << 6) | (v >> 4)); }

// v210: groups of six pixels in four little-endian words of three 10-bit samples,
// Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y. A last short group repeats the row's last
// samples, as the decoders that read it expect whole groups.
void packV210(const std::uint8_t* const s[4], const int st[4], std::uint8_t* d, std::size_t ds, int w, int h) {
    // Chroma has half the width, rounded up, so a row of 7 pixels has 4 samples each of Cb and Cr.
    const int cw = (w + 1) / 2;
    for (int y = 0; y < h; ++y) {
        Row16 Y = row16(s, st, 0, y), U = row16(s, st, 1, y), V = row16(s, st, 2, y);
        std::uint8_t* out = d + static_cast<std::size_t>(y) * ds;
        // Holding the index at the last sample fills a short group. With a width of 8, the second
        // group covers pixels 6 to 11, and pixels 8 to 11 repeat pixel 7.
        auto yy = [&](int i) { return ten(Y[std::min(i, w - 1)]); };
        auto uu = [&](int i) { return ten(U[std::min(i, cw - 1)]); };
        auto vv = [&](int i) { return ten(V[std::min(i, cw - 1)]); };
        // Each group takes 16 bytes even when it is short, so a destination row needs the width
        // divided by six, rounded up, times 16 bytes: 1280 pixels make 214 groups, or 3424 bytes.
        for (int x = 0; x < w; x += 6, out += 16) {
            // x is a multiple of six here, so the group's three chroma samples start at x / 2:
            // pixel 6 begins with chroma sample 3.
            const int c = x / 2;
            storeLE32(out, uu(c) | yy(x) << 10 | vv(c) << 20);
            storeLE32(out + 4, yy(x + 1) | uu(c + 1) << 10 | yy(x + 2) << 20);
            storeLE32(out + 8, vv(c + 1) | yy(x + 3) << 10 | uu(c + 2) << 20);
            storeLE32(out + 12, yy(x + 4) | vv(c + 2) << 10 | yy(x + 5) << 20);
        }
    }
}

// Reverses packV210. The source must hold whole groups, because all 16 bytes of the last one are
// read even when only some of its pixels belong to the picture.
void unpackV210(const std::uint8_t* s, std::size_t ss, std::uint8_t* const d[4], const int dt[4], int w, int h) {
    const int cw = (w + 1) / 2;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = s + static_cast<std::size_t>(y) * ss;
        std::uint16_t* Y = mutableRow16(d, dt, 0, y);
        std::uint16_t* U = mutableRow16(d, dt, 1, y);
        std::uint16_t* V = mutableRow16(d, dt, 2, y);
        // These helpers drop the filler samples beyond the row's end and mask off the neighbouring
        // samples, so the calls below can pass a word that is merely shifted into place.
        auto putY = [&](int i, std::uint32_t v) { if (i < w) Y[i] = static_cast<std::uint16_t>(v & 0x3FF); };
        auto putU = [&](int i, std::uint32_t v) { if (i < cw) U[i] = static_cast<std::uint16_t>(v & 0x3FF); };
        auto putV = [&](int i, std::uint32_t v) { if (i < cw) V[i] = static_cast<std::uint16_t>(v & 0x3FF); };
        for (int x = 0; x < w; x += 6, in += 16) {
            const int c = x / 2;
            const std::uint32_t w0 = loadLE32(in), w1 = loadLE32(in + 4), w2 = loadLE32(in + 8), w3 = loadLE32(in + 12);
            putU(c, w0); putY(x, w0 >> 10); putV(c, w0 >> 20);
            putY(x + 1, w1); putU(c + 1, w1 >> 10); putY(x + 2, w1 >> 20);
            putV(c + 1, w2); putY(x + 3, w2 >> 10); putU(c + 2, w2 >> 20);
            putY(x + 4, w3); putV(c + 2, w3 >> 10); putY(x + 5, w3 >> 20);
        }
    }
}

// v410: one little-endian word a pixel, Cb in bits 2-11, Y in 12-21, Cr in 22-31.
void packV410(const std::uint8_t* const s[4], const int st[4], std::uint8_t* d, std::size_t ds, int w, int h) {
    // Chroma is not subsampled here, so all three planes are read over the full width. Cb 512, Y
    // 64 and Cr 512 give 0x800, 0x40000 and 0x80000000, together 0x80040800; the two lowest bits
    // stay zero.
    for (int y = 0; y < h; ++y) {
        Row16 Y = row16(s, st, 0, y), U = row16(s, st, 1, y), V = row16(s, st, 2, y);
        std::uint8_t* out = d + static_cast<std::size_t>(y) * ds;
        for (int x = 0; x < w; ++x) storeLE32(out + 4 * x, ten(U[x]) << 2 | ten(Y[x]) << 12 | ten(V[x]) << 22);
    }
}

// Takes the samples from the same bit positions that packV410 fills and ignores the two lowest
// bits of each word.
void unpackV410(const std::uint8_t* s, std::size_t ss, std::uint8_t* const d[4], const int dt[4], int w, int h) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = s + static_cast<std::size_t>(y) * ss;
        std::uint16_t* Y = mutableRow16(d, dt, 0, y);
        std::uint16_t* U = mutableRow16(d, dt, 1, y);
        std::uint16_t* V = mutableRow16(d, dt, 2, y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = loadLE32(in + 4 * x);
            U[x] = static_cast<std::uint16_t>((v >> 2) & 0x3FF);
            Y[x] = static_cast<std::uint16_t>((v >> 12) & 0x3FF);
            V[x] = static_cast<std::uint16_t>((v >> 22) & 0x3FF);
        }
    }
}

// v216: little-endian 16-bit Cb Y0 Cr Y1 for each pair of pixels.
void packV216(const std::uint8_t* const s[4], const int st[4], std::uint8_t* d, std::size_t ds, int w, int h) {
    // Samples use all 16 bits, so unlike the 10-bit layouts nothing is clamped.
    for (int y = 0; y < h; ++y) {
        Row16 Y = row16(s, st, 0, y), U = row16(s, st, 1, y), V = row16(s, st, 2, y);
        std::uint8_t* out = d + static_cast<std::size_t>(y) * ds;
        // An odd width still writes a whole last pair: 5 pixels take three pairs, or 24 bytes.
        for (int x = 0; x < w; x += 2, out += 8) {
            storeLE16(out, U[x / 2]);
            storeLE16(out + 2, Y[x]);
            storeLE16(out + 4, V[x / 2]);
            // In the last pair of an odd row there is no second pixel, so the first one's Y is
            // repeated.
            storeLE16(out + 6, Y[std::min(x + 1, w - 1)]);
        }
    }
}

void unpackV216(const std::uint8_t* s, std::size_t ss, std::uint8_t* const d[4], const int dt[4], int w, int h) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = s + static_cast<std::size_t>(y) * ss;
        std::uint16_t* Y = mutableRow16(d, dt, 0, y);
        std::uint16_t* U = mutableRow16(d, dt, 1, y);
        std::uint16_t* V = mutableRow16(d, dt, 2, y);
        for (int x = 0; x < w; x += 2, in += 8) {
            U[x / 2] = loadLE16(in);
            Y[x] = loadLE16(in + 2);
            V[x / 2] = loadLE16(in + 4);
            // Leaves out the repeated Y of an odd row, which has no place in the destination row.
            if (x + 1 < w) Y[x + 1] = loadLE16(in + 6);
        }
    }
}

// Four 16-bit words a pixel from four planes and back: 'b64a' is A R G B in
// big-endian words over planar G, B, R, A; 'y416' is A Y Cb Cr in little-endian
// words over planar Y, Cb, Cr, A. `order` names the plane of each word.
inline constexpr int kB64aOrder[4] = {3, 2, 0, 1};
// Read as an index from word to plane: word 0 comes from plane 3, the alpha, and words 1 to 3 from
// planes 0 to 2.
inline constexpr int kY416Order[4] = {3, 0, 1, 2};

// Reads all four planes for each pixel, alpha included, so none of them may be null. The byte
// order is a template argument, which lets the compiler settle it outside the innermost loop.
template <bool BigEndian>
void packWords4(const std::uint8_t* const s[4], const int st[4], std::uint8_t* d, std::size_t ds, int w, int h,
                const int (&order)[4]) {
    for (int y = 0; y < h; ++y) {
        Row16 planes[4] = {row16(s, st, 0, y), row16(s, st, 1, y), row16(s, st, 2, y), row16(s, st, 3, y)};
        std::uint8_t* out = d + static_cast<std::size_t>(y) * ds;
        for (int x = 0; x < w; ++x, out += 8) {
            for (int k = 0; k < 4; ++k) {
                // With kB64aOrder, k = 1 reads plane 2, so R becomes the second word of the pixel.
                const std::uint16_t v = planes[order[k]][x];
                // The low byte goes second in big-endian words and first in little-endian ones:
                // 0x1234 becomes 12 34 or 34 12.
                out[2 * k + (BigEndian ? 1 : 0)] = static_cast<std::uint8_t>(v);
                out[2 * k + (BigEndian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
}

// Uses the same order tables as the packing, now as the plane to write to, so a change to a table
// keeps both directions in step. All four destination planes must be there.
template <bool BigEndian>
void unpackWords4(const std::uint8_t* s, std::size_t ss, std::uint8_t* const d[4], const int dt[4], int w, int h,
                  const int (&order)[4]) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = s + static_cast<std::size_t>(y) * ss;
        std::uint16_t* planes[4] = {mutableRow16(d, dt, 0, y), mutableRow16(d, dt, 1, y), mutableRow16(d, dt, 2, y),
                                    mutableRow16(d, dt, 3, y)};
        for (int x = 0; x < w; ++x, in += 8) {
            for (int k = 0; k < 4; ++k) {
                const int lo = in[2 * k + (BigEndian ? 1 : 0)], hi = in[2 * k + (BigEndian ? 0 : 1)];
                planes[order[k]][x] = static_cast<std::uint16_t>(hi << 8 | lo);
            }
        }
    }
}

// 'R10k': big-endian words, R in bits 22-31, G in 12-21, B in 2-11.
// 'r210': big-endian words, R in bits 20-29, G in 10-19, B in 0-9.
template <int RShift, int GShift, int BShift>
void packRGB10(const std::uint8_t* const s[4], const int st[4], std::uint8_t* d, std::size_t ds, int w, int h) {
    // The source is a single plane with R, G and B side by side, which is why it advances three
    // samples per pixel and the other planes are not touched.
    for (int y = 0; y < h; ++y) {
        Row16 in = row16(s, st, 0, y);
        std::uint8_t* out = d + static_cast<std::size_t>(y) * ds;
        // Full white becomes 0xFFFFFFFC with shifts 22, 12 and 2, and 0x3FFFFFFF with shifts 20,
        // 10 and 0; the two bits left over are zero.
        for (int x = 0; x < w; ++x, in += 3)
            storeBE32(out + 4 * x, tenFrom16(in[0]) << RShift | tenFrom16(in[1]) << GShift | tenFrom16(in[2]) << BShift);
    }
}

template <int RShift, int GShift, int BShift>
void unpackRGB10(const std::uint8_t* s, std::size_t ss, std::uint8_t* const d[4], const int dt[4], int w, int h) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = s + static_cast<std::size_t>(y) * ss;
        std::uint16_t* out = mutableRow16(d, dt, 0, y);
        for (int x = 0; x < w; ++x, out += 3) {
            // The two unused bits of the word are lost in the masks below, so their value in the
            // source does not matter.
            const std::uint32_t v = loadBE32(in + 4 * x);
            out[0] = sixteenFrom10((v >> RShift) & 0x3FF);
            out[1] = sixteenFrom10((v >> GShift) & 0x3FF);
            out[2] = sixteenFrom10((v >> BShift) & 0x3FF);
        }
    }
}

}  // namespace

// Must name the same layouts as the switches in packRows and unpackRows. One listed here but
// absent there would be accepted and then converted to nothing.
bool layoutIsPackedByUs(AVMPixelLayout layout) {
    switch (layout) {
        case AVMPixelLayout::v210:
        case AVMPixelLayout::v410:
        case AVMPixelLayout::v216:
        case AVMPixelLayout::argb64BigEndian:
        case AVMPixelLayout::ayuv64:
        case AVMPixelLayout::r10k:
        case AVMPixelLayout::r210: return true;
        default: return false;
    }
}

namespace {

// Handles one band: the pointers are already at its first row and height is the band's number of
// rows. The shifts given to packRGB10 are the lowest bits of R, G and B in the word.
void packRows(AVMPixelLayout layout, const std::uint8_t* const source[4], const int sourceStride[4],
              std::uint8_t* destination, std::size_t destinationStride, int width, int height) {
    switch (layout) {
        case AVMPixelLayout::v210: packV210(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::v410: packV410(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::v216: packV216(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::argb64BigEndian: packWords4<true>(source, sourceStride, destination, destinationStride, width, height, kB64aOrder); break;
        case AVMPixelLayout::ayuv64: packWords4<false>(source, sourceStride, destination, destinationStride, width, height, kY416Order); break;
        case AVMPixelLayout::r10k: packRGB10<22, 12, 2>(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::r210: packRGB10<20, 10, 0>(source, sourceStride, destination, destinationStride, width, height); break;
        default: break;
    }
}

// Each case must use the same order table or shifts as its counterpart in packRows, or a round
// trip would exchange channels.
void unpackRows(AVMPixelLayout layout, const std::uint8_t* source, std::size_t sourceStride,
                std::uint8_t* const destination[4], const int destinationStride[4], int width, int height) {
    switch (layout) {
        case AVMPixelLayout::v210: unpackV210(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::v410: unpackV410(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::v216: unpackV216(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::argb64BigEndian: unpackWords4<true>(source, sourceStride, destination, destinationStride, width, height, kB64aOrder); break;
        case AVMPixelLayout::ayuv64: unpackWords4<false>(source, sourceStride, destination, destinationStride, width, height, kY416Order); break;
        case AVMPixelLayout::r10k: unpackRGB10<22, 12, 2>(source, sourceStride, destination, destinationStride, width, height); break;
        case AVMPixelLayout::r210: unpackRGB10<20, 10, 0>(source, sourceStride, destination, destinationStride, width, height); break;
        default: break;
    }
}

// Large pictures are packed in bands of rows on several threads; every packed
// format here has whole rows of its own, so the bands are independent.
template <class Work>
void inBands(int height, Work work) {
    // Below this many rows the calling thread does all the work, and no thread is started.
    constexpr int kRowsForThreads = 512;
    // The reported number of processors may be 0 when it is not known; the clamp turns that into
    // one thread, and more than eight are not used.
    const int threads = height < kRowsForThreads
                            ? 1
                            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    // Rounded up so that the bands cover all rows: 1085 rows on 8 threads give bands of 136, and
    // the last one starts at row 952 with 133 rows.
    const int band = (height + threads - 1) / threads;
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) {
        const int first = t * band;
        const int rows = std::min(height, first + band) - first;
        if (rows <= 0) break;
        try {
            // Each thread gets its own copy of the callable, but that copy still refers to
            // variables of the calling function, so the threads must end before this function
            // returns.
            workers.emplace_back(work, first, rows);
        } catch (const std::system_error&) {
            work(first, rows);  // no thread to be had: this band here
        }
    }
    // The calling thread takes the first band itself, which is why the loop above starts at 1. A
    // height of 0 arrives here as a band of no rows.
    work(0, std::min(height, band));
    // Waits for the other bands, so the destination is complete when the conversion returns.
    for (auto& w : workers) w.join();
}

}  // namespace

// The destination stride must cover the layout's whole packed row, including filled-up groups or
// pairs. Planes that the layout does not use may be null.
void packFromIntermediate(AVMPixelLayout layout, const std::uint8_t* const source[4], const int sourceStride[4],
                          std::uint8_t* destination, std::size_t destinationStride, int width, int height) {
    inBands(height, [&](int first, int rows) {
        const std::uint8_t* planes[4];
        // Only the planes in use are moved to the band's first row; null ones stay null, since an
        // offset must not be added to them. With bands of 135 rows, the third starts 270 strides
        // into each plane.
        for (int i = 0; i < 4; ++i)
            planes[i] = source[i] ? source[i] + static_cast<std::ptrdiff_t>(first) * sourceStride[i] : nullptr;
        packRows(layout, planes, sourceStride, destination + static_cast<std::size_t>(first) * destinationStride,
                 destinationStride, width, rows);
    });
}

// The destination planes need room for the full width in 16-bit samples, with chroma at half the
// width rounded up for v210 and v216, and three samples per pixel in plane 0 for the 10-bit RGB
// layouts.
void unpackToIntermediate(AVMPixelLayout layout, const std::uint8_t* source, std::size_t sourceStride,
                          std::uint8_t* const destination[4], const int destinationStride[4], int width, int height) {
    inBands(height, [&](int first, int rows) {
        std::uint8_t* planes[4];
        for (int i = 0; i < 4; ++i)
            planes[i] = destination[i] ? destination[i] + static_cast<std::ptrdiff_t>(first) * destinationStride[i]
                                       : nullptr;
        // The packed side is one block, so a single offset finds the band, while each intermediate
        // plane moves by its own stride.
        unpackRows(layout, source + static_cast<std::size_t>(first) * sourceStride, sourceStride, planes,
                   destinationStride, width, rows);
    });
}

}  // namespace outside::QuillonAVMediaFoundation::detail

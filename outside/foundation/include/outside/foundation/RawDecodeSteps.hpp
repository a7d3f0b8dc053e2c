#pragma once
// Steps of a LibRaw decode made to use less memory and time, each giving exactly LibRaw's
// own result. They take any LibRaw decoder (only its public data and colour lookup), for
// the raw decoders of every family to call from their overrides of LibRaw's steps.
//
// A LibRaw decode holds the whole mosaic beside the whole picture while one is copied into
// the other; the mosaic is not read again once it is copied. Several decoders at work at
// once would each hold both at that moment. The copy here gives back the mosaic's pages a
// couple of megabytes at a time as its rows are copied, so the two never exist whole at
// once, and the mosaic is freed once it is copied. The white-balance scaling and the
// conversion to the output colours, LibRaw's own loops one sample at a time, take four
// samples at a time here with the same single-precision arithmetic.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace outside::foundation {

// Gives the whole pages between byte offsets `from` and `to` of an allocated block back to
// the system. Never the page holding the block's start, nor one holding bytes at or past
// `to`, so the allocator's own words at either end stay; pages given back read as zeros
// should anything touch them again.
inline void releaseWholePages(const void* block, std::size_t from, std::size_t to) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t lowest = (start + page) & ~(page - 1);
    const std::uintptr_t begin = std::max(lowest, (start + from) & ~(page - 1));
    const std::uintptr_t end = (start + to) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// How much of the mosaic goes back at a time: each release stops every thread of the
// process for a moment, so releasing after every row would cost more than it saves.
inline constexpr std::size_t kMosaicReleaseBytes = 2u << 20;

// LibRaw's Bayer copy (its copy_bayer step): the same samples, black subtraction and
// largest value, each mosaic row into the picture row it shrinks to (`shrink` is LibRaw's
// half-size shift), the mosaic's pages going back behind the copy. The decoder's mosaic
// must not be read afterwards.
template <class Raw>
void copyBayerGivingBackMosaic(Raw& raw, unsigned shrink, const unsigned short cblack[4], unsigned short* largest) {
    const auto& s = raw.imgdata.sizes;
    const std::uint16_t* mosaic = raw.imgdata.rawdata.raw_image;
    const std::size_t pitch = s.raw_pitch / 2;
    const int rows = std::min<int>(s.height, static_cast<int>(s.raw_height) - s.top_margin);
    const int columns = std::min<int>(s.width, static_cast<int>(s.raw_width) - s.left_margin);
    const std::size_t releaseRows = std::max<std::size_t>(1, kMosaicReleaseBytes / std::max<std::size_t>(1, pitch * 2));
    std::size_t released = 0;
    unsigned short highest = *largest;
    // A plain Bayer pattern (LibRaw's filters above 1000) repeats every eight rows and two
    // columns: the colours of one period are asked once. Other patterns are asked per site.
    const bool periodic = raw.imgdata.idata.filters > 1000;
    int period[8][2] = {};
    if (periodic)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c) period[r][c] = raw.fcol(r, c);
    const auto copyRow = [&](int row, auto colourAt) {
        const std::uint16_t* line = mosaic + static_cast<std::size_t>(row + s.top_margin) * pitch + s.left_margin;
        std::uint16_t(*out)[4] = raw.imgdata.image + static_cast<std::size_t>(row >> shrink) * s.iwidth;
        for (int col = 0; col < columns; ++col) {
            unsigned short value = line[col];
            const int colour = colourAt(col);
            if (value > cblack[colour]) {
                value = static_cast<unsigned short>(value - cblack[colour]);
                highest = std::max(highest, value);
            } else {
                value = 0;
            }
            out[col >> shrink][colour] = value;
        }
    };
    for (int row = 0; row < rows; ++row) {
        if (periodic) {
            const int* colours = period[row & 7];
            copyRow(row, [colours](int col) { return colours[col & 1]; });
        } else {
            copyRow(row, [&raw, row](int col) { return raw.fcol(row, col); });
        }
        const auto done = static_cast<std::size_t>(row + 1 + s.top_margin);
        if (done - released >= releaseRows) {
            releaseWholePages(mosaic, released * pitch * 2, done * pitch * 2);
            released = done;
        }
    }
    releaseWholePages(mosaic, released * pitch * 2, static_cast<std::size_t>(rows + s.top_margin) * pitch * 2);
    *largest = highest;
}

// Takes a LibRaw decoder's unpacked mosaic off it (nothing when it has none), for the
// decoder to free once processing has copied it into the picture and it is not read again.
template <class Raw>
void* takeMosaic(Raw& raw) {
    auto& data = raw.imgdata.rawdata;
    void* mosaic = data.raw_alloc;
    data.raw_alloc = nullptr;
    data.raw_image = nullptr;
    data.color3_image = nullptr;
    data.color4_image = nullptr;
    return mosaic;
}

#if defined(__SSE2__)
namespace detail {

// Eight 32-bit values held to 0..65535 and packed to 16 bits (SSE2 has no unsigned pack).
inline __m128i clampAndPack(__m128i low, __m128i high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(65535);
    const auto clamp = [&](__m128i v) {
        v = _mm_andnot_si128(_mm_cmpgt_epi32(zero, v), v);
        const __m128i above = _mm_cmpgt_epi32(v, top);
        return _mm_or_si128(_mm_andnot_si128(above, v), _mm_and_si128(above, top));
    };
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(clamp(low), bias), _mm_sub_epi32(clamp(high), bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

inline std::uint16_t clip(int value) { return static_cast<std::uint16_t>(std::clamp(value, 0, 65535)); }

}  // namespace detail

// LibRaw's white-balance scaling (its scale_colors_loop step) of a picture whose black
// levels are all zero: each sample times its channel's factor, truncated and held to
// 16 bits, as LibRaw computes it (single-precision products, the same rounding), four
// samples at a time. False, doing nothing, when a black level is set: LibRaw's own loop
// then subtracts it.
template <class Raw>
bool scaleColoursWithoutBlack(Raw& raw, const float scale[4]) {
    const auto& black = raw.imgdata.color.cblack;
    if (black[0] || black[1] || black[2] || black[3] || (black[4] && black[5])) return false;
    std::uint16_t* samples = raw.imgdata.image[0];
    const std::size_t count = std::size_t{raw.imgdata.sizes.iheight} * raw.imgdata.sizes.iwidth * 4;
    const __m128 factors = _mm_loadu_ps(scale);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i low = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), factors));
        const __m128i high = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), factors));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), detail::clampAndPack(low, high));
    }
    for (; i < count; ++i) samples[i] = detail::clip(static_cast<int>(static_cast<float>(samples[i]) * scale[i & 3]));
    return true;
}

// LibRaw's conversion to the output colours (its convert_to_rgb_loop step) of a
// three-colour picture: each pixel's first three samples through the 3x3 matrix, the
// products summed left to right in single precision, truncated and held to 16 bits, then
// counted in the histogram LibRaw keeps (LibRaw's layout: four channels of 8192 bins, a
// sample's bin its value / 8) when `countHistogram`. LibRaw reads that histogram only to
// brighten a picture automatically; a decoder that has that off leaves it empty (zeros),
// which takes a fifth of the step's time off. The matrix goes four lanes at a time, one
// lane an output colour, in the same order of operations as LibRaw's, so every sample is
// LibRaw's. False, doing nothing, for pictures of other than three colours or kept in the
// camera's colours.
template <class Raw>
bool convertThreeColoursToOutput(Raw& raw, const float matrix[3][4], int (*histogram)[8192], bool rawColour,
                                 bool countHistogram) {
    if (rawColour || raw.imgdata.idata.colors != 3 || !histogram) return false;
    std::memset(histogram, 0, sizeof(int) * 8192 * 4);
    const __m128 column[3] = {_mm_setr_ps(matrix[0][0], matrix[1][0], matrix[2][0], 0.0f),
                              _mm_setr_ps(matrix[0][1], matrix[1][1], matrix[2][1], 0.0f),
                              _mm_setr_ps(matrix[0][2], matrix[1][2], matrix[2][2], 0.0f)};
    const __m128i zero = _mm_setzero_si128();
    std::uint16_t(*pixel)[4] = raw.imgdata.image;
    const std::size_t count = std::size_t{raw.imgdata.sizes.height} * raw.imgdata.sizes.width;
    const auto weigh = [&](__m128 samples) {
        const __m128 first = _mm_mul_ps(column[0], _mm_shuffle_ps(samples, samples, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128 second = _mm_mul_ps(column[1], _mm_shuffle_ps(samples, samples, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128 third = _mm_mul_ps(column[2], _mm_shuffle_ps(samples, samples, _MM_SHUFFLE(2, 2, 2, 2)));
        return _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(first, second), third));
    };
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + i));
        const __m128i out = detail::clampAndPack(weigh(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero))),
                                                 weigh(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero))));
        alignas(16) std::uint16_t converted[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(converted), out);
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 3; ++c) pixel[i + p][c] = converted[p * 4 + c];
        if (countHistogram)
            for (int p = 0; p < 2; ++p)
                for (int c = 0; c < 3; ++c) ++histogram[c][converted[p * 4 + c] >> 3];
    }
    for (; i < count; ++i) {
        float out[3];
        for (int k = 0; k < 3; ++k)
            out[k] = matrix[k][0] * pixel[i][0] + matrix[k][1] * pixel[i][1] + matrix[k][2] * pixel[i][2];
        for (int c = 0; c < 3; ++c) {
            pixel[i][c] = detail::clip(static_cast<int>(out[c]));
            if (countHistogram) ++histogram[c][pixel[i][c] >> 3];
        }
    }
    return true;
}

#else

// Without SSE2 LibRaw's own loops do these steps.
template <class Raw>
bool scaleColoursWithoutBlack(Raw&, const float[4]) {
    return false;
}
template <class Raw>
bool convertThreeColoursToOutput(Raw&, const float[3][4], int (*)[8192], bool, bool) {
    return false;
}

#endif

}  // namespace outside::foundation

#pragma once
// Memory a decode is done with, given back to the system while the decode goes on; and
// LibRaw's copy of an unpacked Bayer mosaic into its four-channel picture made that way.
//
// A LibRaw decode holds the whole mosaic beside the whole picture while one is copied into
// the other; the mosaic is not read again once it is copied. Several decoders at work at
// once would each hold both at that moment. The copy here gives back the mosaic's pages a
// couple of megabytes at a time as its rows are copied, so the two never exist whole at
// once. It takes any LibRaw decoder (it uses only the decoder's public data and colour
// lookup), for the raw decoders of every family to use from their own copy step; and the
// mosaic freed once it is copied.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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
    for (int row = 0; row < rows; ++row) {
        const std::uint16_t* line = mosaic + static_cast<std::size_t>(row + s.top_margin) * pitch + s.left_margin;
        std::uint16_t(*out)[4] = raw.imgdata.image + static_cast<std::size_t>(row >> shrink) * s.iwidth;
        for (int col = 0; col < columns; ++col) {
            unsigned short value = line[col];
            const int colour = raw.fcol(row, col);
            if (value > cblack[colour]) {
                value = static_cast<unsigned short>(value - cblack[colour]);
                highest = std::max(highest, value);
            } else {
                value = 0;
            }
            out[col >> shrink][colour] = value;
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

}  // namespace outside::foundation

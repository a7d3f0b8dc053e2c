#pragma once
// The HDE stream of one frame: a 53-byte header and one framed block per row
// of each of the four quarter-size Bayer planes. Creating a context checks
// the header and locates every row block once, tolerating lost or corrupted
// blocks; decoding then turns any band of image rows into an image layout.

#include <cstdint>
#include <vector>

namespace densepack {

struct plane_info {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitDepth = 0;
};

// A located row block: its slot in block order and its coded bytes, as
// offsets from the stream start. The end may lie beyond the stream when the
// last block's length runs past it.
struct RowBlock {
    std::uint64_t slot = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct codex_hde_decode_context {
    std::vector<plane_info> planes;
    std::uint32_t rowOrder = 0;
    std::int32_t imageType = -1;
    const std::uint8_t* stream = nullptr;
    std::uint64_t streamLength = 0;
    // Found blocks in increasing slot order; a slot without a block is a lost row.
    std::vector<RowBlock> rows;

    // The block of `row` of `plane`, or null when it was not found.
    const RowBlock* findRow(std::uint32_t plane, std::uint32_t row) const;
};

inline constexpr std::uint64_t kHdeStreamHeaderSize = 53;
inline constexpr std::uint16_t rowMagicBigEndian = 0x524F;  // "RO"

// 0 or 105 (damaged) with the context stored, or an error code.
int codex_hde_decode_create(codex_hde_decode_context** context, const std::uint8_t* stream, std::int64_t length,
                            std::int32_t imageType);
int codex_hde_decode_get_image_size_and_type(const codex_hde_decode_context* context, std::int32_t* imageType,
                                             std::uint32_t* width, std::uint32_t* height);
std::uint64_t codex_hde_decode_get_size_of_output_buffer(std::int32_t imageType, std::uint32_t width,
                                                         std::uint32_t height);
// Decodes the rows of slice `sliceIndex` of `sliceCount` into the image at
// `image`, which holds `available` bytes.
int codex_hde_decode_do(const codex_hde_decode_context* context, std::uint8_t* image, std::uint64_t available,
                        std::uint32_t sliceIndex, std::uint32_t sliceCount);
void codex_hde_decode_destroy(codex_hde_decode_context* context);

// codex_hde_decode_do with a choice of code path: the fastest the processor
// offers (AVX2), the byte-shuffle one (SSSE3), or the portable one; tests
// hold them to the same image. A path the processor lacks falls back to the next.
enum class DecodePath { Fastest, Shuffled, Portable };
int decodeSlice(const codex_hde_decode_context* context, std::uint8_t* image, std::uint64_t available,
                std::uint32_t sliceIndex, std::uint32_t sliceCount, DecodePath path);

// First row and row count of slice `index` of `count` over `height` rows.
struct RowBand {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
RowBand sliceBand(std::uint64_t height, std::uint32_t index, std::uint32_t count);

// Group width tables of the coded rows.
struct SampleSizes {
    std::uint32_t a;
    std::uint32_t b;
};
const SampleSizes* sampleSizeLookUpTable();                // 172 entries
const std::uint32_t* maxSampleSizeIndicatorForBitwidth();  // 20 entries

}  // namespace densepack

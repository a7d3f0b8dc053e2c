#include "HdeDecoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#define DENSEPACK_X86_64 1
#endif

#include "ByteOrder.hpp"
#include "Ecc64.hpp"
#include "ImageReaderWriter.hpp"
#include "ResultCodes.hpp"

namespace densepack {

namespace {

constexpr std::array<SampleSizes, 172> makeSampleSizes() {
    std::array<SampleSizes, 172> table{};
    table[0] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (std::uint32_t a = 0; a <= 17; ++a) {
        for (std::uint32_t b = 0; b <= a; ++b) table[a * (a + 1) / 2 + b + 1] = {a, b};
    }
    return table;
}

constexpr std::array<SampleSizes, 172> kSampleSizes = makeSampleSizes();
constexpr std::array<std::uint32_t, 20> kMaxIndicator = {1,  6,  10, 15,  21,  28,  36,  45,  55, 66,
                                                         78, 91, 105, 120, 136, 153, 171, 0, 0, 0};
static_assert(kSampleSizes[171].a == 17 && kSampleSizes[171].b == 17 && kSampleSizes[55].a == 9 &&
              kSampleSizes[55].b == 9 && kSampleSizes[153].a == 16 && kSampleSizes[153].b == 16);

constexpr std::uint8_t kIndicatorRaw = 0;
constexpr std::uint8_t kIndicatorEscape = 255;
constexpr unsigned kGroupSamples = 16;

bool knownPlaneIdentifier(std::uint8_t c) {
    return std::memchr("?ABGRUVYg", c, 9) != nullptr;
}

bool supportedDepth(std::uint32_t depth) {
    return depth == 8 || depth == 10 || depth == 12 || depth == 15;
}

// Where each sample of a group takes its value from: per mask byte (eight
// samples, the first in the top bit), lane k holds the sample's rank among
// the values of its half, plus 8 for the b half; `aLanes` has 1 in the lanes
// that take an a value. `fromA` and `fromB` are the same as byte-shuffle
// controls over each half's 16-bit values (0x80 clears a lane).
struct MaskByte {
    std::uint64_t ranks;
    std::uint64_t aLanes;
    std::uint32_t count;
    alignas(16) std::array<std::uint8_t, 16> fromA;
    alignas(16) std::array<std::uint8_t, 16> fromB;
};

constexpr std::array<MaskByte, 256> makeMaskBytes() {
    std::array<MaskByte, 256> table{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned ranked[2] = {0, 0};
        for (unsigned k = 0; k < 8; ++k) {
            const bool fromA = (m >> (7 - k)) & 1u;
            const unsigned rank = fromA ? ranked[0]++ : ranked[1]++;
            table[m].ranks |= std::uint64_t{fromA ? rank : 8 + rank} << (8 * k);
            if (fromA) table[m].aLanes |= std::uint64_t{1} << (8 * k);
            auto& taken = fromA ? table[m].fromA : table[m].fromB;
            auto& cleared = fromA ? table[m].fromB : table[m].fromA;
            taken[2 * k] = static_cast<std::uint8_t>(2 * rank);
            taken[2 * k + 1] = static_cast<std::uint8_t>(2 * rank + 1);
            cleared[2 * k] = cleared[2 * k + 1] = 0x80;
        }
        table[m].count = ranked[0];
    }
    return table;
}

constexpr std::array<MaskByte, 256> kMaskBytes = makeMaskBytes();
constexpr std::uint64_t kEveryLane = 0x0101010101010101ull;

// Bytes a group may read beyond its start when it is decoded in place: the
// eight-byte windows of both halves.
constexpr std::uint64_t kGroupWindow = 40;

// The eight values of width `width` (at most 16) packed from `packed`, each
// read through an eight-byte big-endian window at its first byte. Reads up to
// 22 bytes from `packed`.
inline void unpackHalf(const std::uint8_t* packed, unsigned width, std::uint16_t* values) {
    const std::uint32_t mask = (1u << width) - 1;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned bit = width * i;
        const std::uint64_t window = loadBE64(packed + bit / 8);
        // Two shifts, so that a width of 0 never shifts by 64.
        values[i] = static_cast<std::uint16_t>(((window >> (63 - (bit % 8) - width)) >> 1) & mask);
    }
}

inline unsigned popcount16(unsigned mask) {
    return kMaskBytes[mask >> 8].count + kMaskBytes[mask & 0xFFu].count;
}

#if defined(DENSEPACK_X86_64)
// Only the low 16 bits of the running value ever reach a sample, so 16-bit
// lanes give the same samples: the sixteen zigzag codes of a whole group in
// mask order are decoded at once and summed in three shifted adds per eight
// lanes. Returns the new running value.
inline std::uint32_t sumDeltas(__m128i first, __m128i second, std::uint32_t running, std::uint16_t* samples) {
    const __m128i one = _mm_set1_epi16(1);
    __m128i half[2] = {first, second};
    for (__m128i& d : half) {
        d = _mm_xor_si128(_mm_srli_epi16(d, 1), _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(d, one)));
        d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
        d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
        d = _mm_add_epi16(d, _mm_slli_si128(d, 8));
    }
    const __m128i low = _mm_add_epi16(half[0], _mm_set1_epi16(static_cast<short>(running)));
    const __m128i high = _mm_add_epi16(half[1], _mm_set1_epi16(static_cast<short>(_mm_extract_epi16(low, 7))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8), high);
    return static_cast<std::uint16_t>(_mm_extract_epi16(high, 7));
}

// A whole group through byte shuffles: the values in mask order, then raw
// samples or summed deltas. The second mask byte's ranks continue after the
// first byte's, so its controls are moved on by the values already taken
// (a cleared lane stays above 0x80).
__attribute__((target("ssse3"))) inline std::uint32_t accumulateShuffled(const std::uint16_t* values, unsigned mask,
                                                                         bool raw, std::uint32_t running,
                                                                         std::uint16_t* samples) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8));
    const MaskByte& high = kMaskBytes[mask >> 8];
    const MaskByte& low = kMaskBytes[mask & 0xFFu];
    const auto takenA = static_cast<char>(2 * high.count);
    const auto load = [](const std::array<std::uint8_t, 16>& control) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(control.data()));
    };
    const __m128i first = _mm_or_si128(_mm_shuffle_epi8(a, load(high.fromA)), _mm_shuffle_epi8(b, load(high.fromB)));
    const __m128i second =
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_add_epi8(load(low.fromA), _mm_set1_epi8(takenA))),
                     _mm_shuffle_epi8(b, _mm_add_epi8(load(low.fromB), _mm_set1_epi8(static_cast<char>(16 - takenA)))));
    if (raw) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8), second);
        return samples[15];
    }
    return sumDeltas(first, second, running, samples);
}
#endif

#if defined(DENSEPACK_X86_64)
// Per half width: byte-shuffle controls that put the three bytes holding
// each of the eight values, most significant first, into a 32-bit lane (the
// packed bytes are in both 128-bit halves), and the right shift that leaves
// the value at the bottom.
struct WideUnpack {
    alignas(32) std::array<std::uint8_t, 32> gather;
    alignas(32) std::array<std::uint32_t, 8> shifts;
};

constexpr std::array<WideUnpack, 17> makeWideUnpacks() {
    std::array<WideUnpack, 17> table{};
    for (unsigned t = 0; t <= 16; ++t) {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned first = t * i / 8;
            const auto byte = [](unsigned index) { return static_cast<std::uint8_t>(index < 16 ? index : 0x80); };
            table[t].gather[4 * i] = byte(first + 2);
            table[t].gather[4 * i + 1] = byte(first + 1);
            table[t].gather[4 * i + 2] = byte(first);
            table[t].gather[4 * i + 3] = 0x80;
            table[t].shifts[i] = 24 - (t * i % 8) - t;
        }
    }
    return table;
}

constexpr std::array<WideUnpack, 17> kWideUnpacks = makeWideUnpacks();

// One half's eight values in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i unpackWideHalf(const std::uint8_t* bytes, unsigned width) {
    const __m256i source = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    const WideUnpack& layout = kWideUnpacks[width];
    const __m256i gathered =
        _mm256_shuffle_epi8(source, _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.gather.data())));
    const __m256i shifted =
        _mm256_srlv_epi32(gathered, _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.shifts.data())));
    return _mm256_and_si256(shifted, _mm256_set1_epi32(static_cast<int>((1u << width) - 1)));
}

// Both halves of a group at once with AVX2: values 0 to 7 from width `a`
// at `packed`, 8 to 15 from width `b` after them. Reads 16 bytes from each
// half's start.
__attribute__((target("avx2"))) inline void unpackWide(const std::uint8_t* packed, unsigned a, unsigned b,
                                                       std::uint16_t* values) {
    // Packing interleaves the 128-bit halves; the permute restores value order.
    const __m256i both = _mm256_packus_epi32(unpackWideHalf(packed, a), unpackWideHalf(packed + a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm256_permute4x64_epi64(both, 0xD8));
}
#endif

// Turns a group's values into samples: in mask order, each the value itself
// (raw) or the running value plus its zigzag-coded difference (delta).
// Returns the new running value. `Count` fixes the sample count for the
// compiler; 0 takes `count` at run time.
template <std::uint32_t Count>
inline std::uint32_t accumulateGroup(const std::uint16_t* values, const std::uint64_t* lanes, bool raw,
                                     std::uint32_t running, std::uint16_t* samples, std::uint32_t count = Count) {
    const std::uint32_t n = Count != 0 ? Count : count;
    if (raw) {
        for (std::uint32_t k = 0; k < n; ++k) samples[k] = values[(lanes[k >> 3] >> (8 * (k & 7))) & 15u];
        return samples[n - 1];
    }
#if defined(DENSEPACK_X86_64)
    if constexpr (Count == 16) {
        alignas(16) std::uint16_t ordered[16];
        for (std::uint32_t k = 0; k < 16; ++k) ordered[k] = values[(lanes[k >> 3] >> (8 * (k & 7))) & 15u];
        return sumDeltas(_mm_load_si128(reinterpret_cast<const __m128i*>(ordered)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(ordered + 8)), running, samples);
    }
#endif
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t u = values[(lanes[k >> 3] >> (8 * (k & 7))) & 15u];
        running += (u >> 1) ^ (0u - (u & 1u));
        samples[k] = static_cast<std::uint16_t>(running);
    }
    return running;
}

// Decodes one plane row into `out` (room for whole groups). A missing row
// decodes to zeros. Returns false when the row is inconsistent: a group that
// breaks the rules (it decodes as sixteen zero residuals, having consumed
// what it read) or a read position that does not end at the row's end.
// The processor features a row decoder may use: none, SSSE3 byte shuffles
// for the gathers, or AVX2 besides for the unpacking.
enum class Kernel { Portable, Shuffled, Wide };

template <Kernel K>
[[gnu::always_inline]] inline bool decodeRowWith(const codex_hde_decode_context& context, const RowBlock* block,
                                                 const plane_info& plane, std::uint16_t* out) {
    const std::uint32_t width = plane.width;
    if (block == nullptr) {
        std::memset(out, 0, std::size_t{width} * sizeof(std::uint16_t));
        return true;
    }
    const std::uint8_t* const stream = context.stream;
    const std::uint64_t streamLength = context.streamLength;
    const std::uint64_t limit = std::min(block->end, streamLength);
    const std::uint32_t depth = plane.bitDepth;
    const std::uint32_t maxIndicator = kMaxIndicator[depth];
    std::uint64_t pos = block->begin;
    std::uint32_t running = 0;
    bool consistent = true;

    for (std::uint32_t first = 0; first < width; first += kGroupSamples) {
        const std::uint32_t count = std::min<std::uint32_t>(kGroupSamples, width - first);
        std::uint16_t* const samples = out + first;
        bool broken = false;
        bool raw = false;
        unsigned a = 0;
        unsigned b = 0;
        unsigned mask = 0xFF00;
        if (pos >= limit) {
            broken = true;
        } else {
            const std::uint8_t indicator = stream[pos++];
            if (indicator == kIndicatorRaw) {
                raw = true;
                a = b = depth;
            } else if (indicator <= maxIndicator) {
                a = kSampleSizes[indicator].a;
                b = kSampleSizes[indicator].b;
            } else if (indicator == kIndicatorEscape) {
                if (limit - pos < 2) {
                    broken = true;
                    pos = limit;
                } else {
                    a = stream[pos];
                    b = stream[pos + 1];
                    pos += 2;
                    broken = a > 16 || b > 16;
                }
            } else {
                broken = true;
            }
            if (!broken && !raw && a != b) {
                if (limit - pos < 2) {
                    broken = true;
                    pos = limit;
                } else {
                    mask = loadBE16(stream + pos);
                    pos += 2;
                    broken = popcount16(mask) != 8;
                }
            }
            if (!broken && limit - pos < a + b) {
                broken = true;
                pos = limit;
            }
        }
        if (broken) {
            consistent = false;
            for (std::uint32_t k = 0; k < count; ++k) samples[k] = static_cast<std::uint16_t>(running);
            continue;
        }

        // Near the stream's end the group is decoded from a zero-padded copy.
        const std::uint8_t* packed = stream + pos;
        std::uint8_t padded[kGroupWindow + 8];
        if (streamLength - pos < kGroupWindow + 8) {
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, packed, a + b);
            packed = padded;
        }
        std::uint16_t values[kGroupSamples];
#if defined(DENSEPACK_X86_64)
        if constexpr (K == Kernel::Wide) {
            unpackWide(packed, a, b, values);
        } else
#endif
        {
            unpackHalf(packed, a, values);
            unpackHalf(packed + a, b, values + 8);
        }
        pos += a + b;

#if defined(DENSEPACK_X86_64)
        if constexpr (K != Kernel::Portable) {
            if (count == kGroupSamples) {
                running = accumulateShuffled(values, mask, raw, running, samples);
                continue;
            }
        }
#endif
        const MaskByte& high = kMaskBytes[mask >> 8];
        const MaskByte& low = kMaskBytes[mask & 0xFFu];
        const std::uint64_t lanes[2] = {
            high.ranks,
            low.ranks + high.count * low.aLanes + (8 - high.count) * (kEveryLane - low.aLanes)};
        if (count == kGroupSamples) {
            running = accumulateGroup<kGroupSamples>(values, lanes, raw, running, samples);
        } else {
            running = accumulateGroup<0>(values, lanes, raw, running, samples, count);
        }
    }
    return consistent && pos == block->end;
}

using RowDecoder = bool (*)(const codex_hde_decode_context&, const RowBlock*, const plane_info&, std::uint16_t*);

bool decodeRowPortable(const codex_hde_decode_context& context, const RowBlock* block, const plane_info& plane,
                       std::uint16_t* out) {
    return decodeRowWith<Kernel::Portable>(context, block, plane, out);
}

#if defined(DENSEPACK_X86_64)
__attribute__((target("ssse3"))) bool decodeRowShuffled(const codex_hde_decode_context& context,
                                                        const RowBlock* block, const plane_info& plane,
                                                        std::uint16_t* out) {
    return decodeRowWith<Kernel::Shuffled>(context, block, plane, out);
}

__attribute__((target("avx2"))) bool decodeRowWide(const codex_hde_decode_context& context, const RowBlock* block,
                                                   const plane_info& plane, std::uint16_t* out) {
    return decodeRowWith<Kernel::Wide>(context, block, plane, out);
}
#endif

RowDecoder rowDecoder(DecodePath path) {
#if defined(DENSEPACK_X86_64)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    static const bool wide = __builtin_cpu_supports("avx2");
    if (path == DecodePath::Fastest && wide) return &decodeRowWide;
    if (path != DecodePath::Portable && shuffles) return &decodeRowShuffled;
#endif
    (void)path;
    return &decodeRowPortable;
}

// Walks the block slots in stream order once, recording every block found.
// Returns whether the frame is damaged.
bool parseImage(codex_hde_decode_context& context) {
    const std::uint8_t* const stream = context.stream;
    const std::uint64_t length = context.streamLength;
    const std::uint64_t slots = std::uint64_t{context.planes[0].height} * context.planes.size();
    std::uint64_t cursor = kHdeStreamHeaderSize;
    std::uint64_t slot = 0;
    std::uint16_t sequence = 0;
    bool damaged = false;
    while (slot < slots) {
        if (cursor > length || length - cursor < 8) {
            // Nothing can follow: every remaining slot of every plane stays empty.
            damaged = true;
            break;
        }
        const std::uint64_t word = loadBE64(stream + cursor);
        const bool valid = (word & 0x80u) != 0 && ecc64::isCorrect(word) && (word >> 48) == rowMagicBigEndian;
        if (valid) {
            const auto found = static_cast<std::uint16_t>(word >> 32);
            if (found == sequence) {
                const std::uint64_t rowLength = (word >> 8) & 0xFFFFFFu;
                context.rows.push_back({slot, cursor + 8, cursor + 8 + rowLength});
                cursor += 8 + rowLength;
                ++sequence;
                ++slot;
            } else {
                // The blocks in between were lost: their slots stay empty and the
                // same block is tried for the slot its number names.
                damaged = true;
                const std::uint64_t skip = std::min<std::uint64_t>(static_cast<std::uint16_t>(found - sequence),
                                                                   slots - slot);
                slot += skip;
                sequence = static_cast<std::uint16_t>(sequence + skip);
            }
        } else {
            damaged = true;
            std::uint64_t next = cursor + 8;
            while (next + 1 < length && !(stream[next] == 'R' && stream[next + 1] == 'O')) ++next;
            cursor = next + 1 < length ? next : length;
        }
    }
    return damaged || cursor > length;
}

}  // namespace

const SampleSizes* sampleSizeLookUpTable() {
    return kSampleSizes.data();
}

const std::uint32_t* maxSampleSizeIndicatorForBitwidth() {
    return kMaxIndicator.data();
}

RowBand sliceBand(std::uint64_t height, std::uint32_t index, std::uint32_t count) {
    if (count == 0 || index >= count) return {};
    const std::uint64_t q = height / count;
    const std::uint64_t r = height % count;
    const std::uint64_t first = index * q + std::min<std::uint64_t>(index, r);
    const std::uint64_t rows = q + (index < r ? 1 : 0);
    if (first >= height) return {};
    return {first, std::min(rows, height - first)};
}

const RowBlock* codex_hde_decode_context::findRow(std::uint32_t plane, std::uint32_t row) const {
    const std::uint64_t slot = rowOrder == 0 ? std::uint64_t{plane} * planes[0].height + row
                                             : std::uint64_t{row} * planes.size() + plane;
    const auto it = std::lower_bound(rows.begin(), rows.end(), slot,
                                     [](const RowBlock& block, std::uint64_t s) { return block.slot < s; });
    return it != rows.end() && it->slot == slot ? &*it : nullptr;
}

int codex_hde_decode_create(codex_hde_decode_context** context, const std::uint8_t* stream, std::int64_t length,
                            std::int32_t imageType) {
    if (context == nullptr) return kResultTooShort;
    *context = nullptr;
    if (imageType < 0) return kResultUnsupported;
    // The length is checked before any byte is read; a readable stream keeps the codes of its header.
    if (stream == nullptr || length < 4) return kResultTooShort;
    if (std::memcmp(stream, "HDE0", 4) != 0) return kResultUnsupported;
    if (length < 13) return kResultTooShort;
    if (stream[4] == 0) return kResultStreamVersionZero;
    if (stream[4] > 1) return kResultStreamVersionTooNew;
    if (stream[9] != 0) return kResultInvalidValue;
    if (stream[10] == 0) return kResultTooShort;
    if (stream[10] != 4) return kResultUnsupported;
    if (stream[11] > 1) return kResultInvalidValue;
    if (stream[12] == 0) return kResultUnsupported;
    if (stream[12] > 1) return kResultInvalidValue;
    if (static_cast<std::uint64_t>(length) < kHdeStreamHeaderSize) return kResultTooShort;

    auto made = std::make_unique<codex_hde_decode_context>();
    made->rowOrder = stream[11];
    made->imageType = imageType;
    made->stream = stream;
    made->streamLength = static_cast<std::uint64_t>(length);
    for (unsigned p = 0; p < 4; ++p) {
        const std::uint8_t* descriptor = stream + 13 + 10 * p;
        plane_info plane{loadBE32(descriptor + 1), loadBE32(descriptor + 5), descriptor[9]};
        if (!knownPlaneIdentifier(descriptor[0])) return kResultInvalidValue;
        if (plane.width == 0 || plane.height == 0 || plane.width >= 0x80000000u || plane.height >= 0x80000000u) {
            return kResultInvalidValue;
        }
        if (plane.bitDepth == 0) return kResultInvalidValue;
        const uint128 bits = static_cast<uint128>(plane.width) * plane.height * plane.bitDepth;
        if (bits > UINT64_MAX) return kResultInvalidValue;
        if (p > 0) {
            const plane_info& first = made->planes[0];
            if (plane.width != first.width || plane.height != first.height || plane.bitDepth != first.bitDepth) {
                return kResultUnsupported;
            }
        }
        if (plane.bitDepth > 63) return kResultInvalidValue;
        if (!supportedDepth(plane.bitDepth)) return kResultUnsupported;
        made->planes.push_back(plane);
    }
    const bool damaged = parseImage(*made);
    *context = made.release();
    return damaged ? kResultDamaged : kResultSuccess;
}

int codex_hde_decode_get_image_size_and_type(const codex_hde_decode_context* context, std::int32_t* imageType,
                                             std::uint32_t* width, std::uint32_t* height) {
    if (width == nullptr || height == nullptr) return kResultTooShort;
    if (context == nullptr || context->imageType < 0 || context->planes.empty()) return kResultInvalidValue;
    if (imageType != nullptr) *imageType = context->imageType;
    *width = context->planes[0].width * 2;
    *height = context->planes[0].height * 2;
    return kResultSuccess;
}

std::uint64_t codex_hde_decode_get_size_of_output_buffer(std::int32_t imageType, std::uint32_t width,
                                                         std::uint32_t height) {
    return ImageReaderWriter::imageSize(imageType, width, height);
}

int codex_hde_decode_do(const codex_hde_decode_context* context, std::uint8_t* image, std::uint64_t available,
                        std::uint32_t sliceIndex, std::uint32_t sliceCount) {
    return decodeSlice(context, image, available, sliceIndex, sliceCount, DecodePath::Fastest);
}

int decodeSlice(const codex_hde_decode_context* context, std::uint8_t* image, std::uint64_t available,
                std::uint32_t sliceIndex, std::uint32_t sliceCount, DecodePath path) {
    if (context == nullptr || context->imageType < 0 || context->planes.empty()) return kResultInvalidValue;
    if (context->imageType > 5) return kResultUnsupported;
    if (sliceCount == 0) return kResultUnsupported;
    const plane_info& plane = context->planes[0];
    const std::uint32_t imageWidth = plane.width * 2;
    const std::uint64_t imageHeight = std::uint64_t{plane.height} * 2;
    const RowBand band = sliceBand(imageHeight, sliceIndex, sliceCount);
    if (band.count == 0) return kResultSuccess;
    // Every row lies inside the image, so checking the whole image bounds every write.
    const std::uint64_t imageBytes = ImageReaderWriter::imageSize(context->imageType, imageWidth, imageHeight);
    if (image == nullptr || imageBytes == 0 || imageBytes > available) return kResultOutputTooSmall;

    std::unique_ptr<ImageReaderWriter> writer = ImageReaderWriter::make(context->imageType);
    const std::size_t padded = (std::size_t{plane.width} + kGroupSamples - 1) / kGroupSamples * kGroupSamples;
    std::vector<std::uint16_t> even(padded);
    std::vector<std::uint16_t> odd(padded);
    const std::uint64_t rowBytes = ImageReaderWriter::rowOffset(context->imageType, 1, imageWidth);
    const std::uint64_t writtenBytes = writer->bytesWrittenPerRow(imageWidth);
    const RowDecoder decodeRow = rowDecoder(path);
    bool damaged = false;
    for (std::uint64_t y = band.first; y < band.first + band.count; ++y) {
        const std::uint32_t planeRow = static_cast<std::uint32_t>(y / 2);
        const std::uint32_t evenPlane = (y & 1u) ? 2 : 0;
        const bool okEven = decodeRow(*context, context->findRow(evenPlane, planeRow), context->planes[evenPlane],
                                      even.data());
        const bool okOdd = decodeRow(*context, context->findRow(evenPlane + 1, planeRow),
                                     context->planes[evenPlane + 1], odd.data());
        damaged = damaged || !okEven || !okOdd;
        writer->setNewRow(image, static_cast<std::int32_t>(static_cast<std::uint32_t>(y)), imageWidth);
        writer->writeRow(even.data(), odd.data(), plane.width);
        writer->finishWriting();
        // Bytes of a row that its layout cannot complete are cleared, so the
        // output never depends on what the buffer held before.
        if (writtenBytes < rowBytes) std::memset(image + y * rowBytes + writtenBytes, 0, rowBytes - writtenBytes);
    }
    return damaged ? kResultDamaged : kResultSuccess;
}

void codex_hde_decode_destroy(codex_hde_decode_context* context) {
    delete context;
}

}  // namespace densepack

#pragma once
// A test-side HDE encoder written from the same rules as the decoder, and the
// vendor file wrappers around its streams. Tests and the benchmark make their
// frames with it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace densepack::testing {

// How the groups of a row are coded.
enum class GroupKind { Raw, TableDelta, EscapeDelta, Mixed };

// Four planes of width x height samples of `depth` bits, in stream order.
struct Planes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 12;
    std::array<std::vector<std::uint16_t>, 4> samples;

    std::uint16_t at(unsigned plane, std::uint32_t row, std::uint32_t column) const {
        return samples[plane][std::size_t{row} * width + column];
    }
};

// Smooth ramps plus noise of about `noiseBits` bits, reproducible from `seed`.
Planes makePlanes(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint64_t seed,
                  unsigned noiseBits = 4);

struct EncodedStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> blockOffsets;  // every row block, in block order
};

// The 64-bit header word of a row block (before its big-endian store).
std::uint64_t rowHeaderWord(std::uint16_t sequence, std::uint32_t length);

// The coded bytes of one plane row.
std::vector<std::uint8_t> encodeRow(const std::uint16_t* samples, std::uint32_t width, std::uint32_t depth,
                                    GroupKind kind, std::uint32_t rowSeed = 0);

EncodedStream encodeStream(const Planes& planes, std::uint32_t rowOrder, GroupKind kind);

// What the sample writer of `imageType` makes of the planes, row by row,
// pair by pair, in a zeroed image.
std::vector<std::uint8_t> writerImage(const Planes& planes, std::int32_t imageType);

struct TrailingBlockSpec {
    std::size_t presenceOffset;  // 236, 320, 2076 or 2088
    std::uint32_t presence;
    std::uint32_t offset;
    std::uint32_t size;
};

struct AriOptions {
    std::string magic = "ARRI";
    bool hxar = false;
    std::uint32_t hxarFormat = 1;
    std::uint32_t hxarValue1 = 0;
    std::uint32_t hxarValue2 = 0;
    std::uint32_t value308 = 0;
    std::uint32_t value312 = 0;
    std::uint32_t layoutSelector = 0;
    std::vector<TrailingBlockSpec> blocks;
    std::vector<std::uint8_t> trailer;
};

inline constexpr std::size_t kAriHeaderBytes = 4096;

std::vector<std::uint8_t> wrapAri(const std::vector<std::uint8_t>& stream, std::uint32_t width, std::uint32_t height,
                                  const AriOptions& options);

enum class DpxKind { RMF, VRW, CDX };

// The DPX header fields the tests set; everything else is zero.
struct DpxFields {
    bool bigEndian = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t descriptor = 6;
    std::uint8_t bitSize = 12;
    std::uint16_t packing = 0;
    std::string userData;
};

// A DPX file of one image element holding `data`.
std::vector<std::uint8_t> dpxFile(const std::vector<std::uint8_t>& data, const DpxFields& fields);

// An HDE-coded DPX file; the user data holds `userData` (the vendor tag by default).
std::vector<std::uint8_t> wrapDpx(const std::vector<std::uint8_t>& stream, DpxKind kind, std::uint8_t bitSize,
                                  std::uint32_t width, std::uint32_t height, const std::string& userData = "");

std::uint32_t readLE32(const std::uint8_t* p);
std::uint32_t readBE32(const std::uint8_t* p);
void writeLE32(std::uint8_t* p, std::uint32_t v);
void writeBE32(std::uint8_t* p, std::uint32_t v);

}  // namespace densepack::testing

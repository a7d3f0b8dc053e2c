/*
 * Builds test input in memory: synthetic sample planes, a compressed stream of them, the matching
 * uncompressed image, and ARI or DPX files around a payload. encodeStream writes the stream header
 * and then one block per plane row, made of the word from rowHeaderWord and the bytes from
 * encodeRow. encodeRow cuts the row into groups of sixteen samples and has appendDeltaGroup choose
 * the widths and pack the residuals of the delta groups. Packing, check bits and image layouts
 * come from the library's own classes. Nothing is kept between calls, so the same arguments give
 * the same bytes.
 */
#include "HdeTestEncoder.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Ecc64.hpp"
#include "EncodedPacking.hpp"
#include "ImageReaderWriter.hpp"

namespace densepack::testing {

namespace {

// A SplitMix64 step: the caller's state advances by a fixed odd constant and a mixed copy is
// returned. The sequence therefore depends on the seed alone, and not on the platform's random
// library.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

unsigned bitsOf(std::uint32_t v) {
    // Zero is handled apart because __builtin_clz is undefined for it. For 5 the result is 32 - 29
    // = 3.
    return v == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(v));
}

std::uint32_t zigzag(std::int32_t d) {
    // Small differences of either sign become small unsigned values: 0, -1, 1, -2 map to 0, 1, 2,
    // 3. The right shift gives all ones for a negative d, which flips the doubled value.
    return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}

void appendPacked(std::vector<std::uint8_t>& out, unsigned width, const std::uint16_t* values) {
    // Sixteen bytes hold the widest packing, so width must not exceed 16. Width 0 appends nothing.
    std::uint8_t bytes[16];
    EncodedPacking::pack(width, values, bytes);
    out.insert(out.end(), bytes, bytes + width);
}

void appendBE16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// One delta group: `zz` holds the sixteen zigzag residuals (zero past the
// row's end). With `escape`, the wider half goes to the b side.
void appendDeltaGroup(std::vector<std::uint8_t>& out, const std::uint32_t* zz, bool escape) {
    std::array<unsigned, 16> order;
    std::iota(order.begin(), order.end(), 0u);
    // The eight values that need the most bits form the wide half. The sort is stable, so ties
    // keep their column order and the output is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](unsigned x, unsigned y) { return bitsOf(zz[x]) > bitsOf(zz[y]); });
    std::array<bool, 16> wide{};
    for (unsigned i = 0; i < 8; ++i) wide[order[i]] = true;
    unsigned wideBits = 0;
    unsigned narrowBits = 0;
    for (unsigned k = 0; k < 16; ++k) {
        unsigned& bits = wide[k] ? wideBits : narrowBits;
        // Each half is packed at the width of its largest value, so one big residual raises the
        // cost of its own half only.
        bits = std::max(bits, bitsOf(zz[k]));
    }

    std::uint16_t halfA[8] = {};
    std::uint16_t halfB[8] = {};
    unsigned a = 0;
    unsigned b = 0;
    unsigned mask = 0xFF00;
    if (wideBits == narrowBits) {
        // With equal widths the halves are simply the first and last eight values. A reader can
        // tell this from a == b, which is why no mask is stored.
        a = b = wideBits;
        for (unsigned k = 0; k < 8; ++k) {
            halfA[k] = static_cast<std::uint16_t>(zz[k]);
            halfB[k] = static_cast<std::uint16_t>(zz[k + 8]);
        }
    } else {
        // The a side holds the wide values, or with an escape the narrow ones.
        mask = 0;
        unsigned na = 0;
        unsigned nb = 0;
        for (unsigned k = 0; k < 16; ++k) {
            const bool toA = escape ? !wide[k] : wide[k];
            if (toA) {
                // The highest mask bit stands for the first sample, so 0x8000 means that sample 0
                // is on the a side. Exactly eight values are wide, so both halves end up full.
                mask |= 1u << (15 - k);
                halfA[na++] = static_cast<std::uint16_t>(zz[k]);
            } else {
                halfB[nb++] = static_cast<std::uint16_t>(zz[k]);
            }
        }
        a = escape ? narrowBits : wideBits;
        b = escape ? wideBits : narrowBits;
    }
    // An escape group names its widths outright after the byte 255. It is needed when a is smaller
    // than b, which the table code below cannot express.
    if (escape) {
        out.push_back(255);
        out.push_back(static_cast<std::uint8_t>(a));
        out.push_back(static_cast<std::uint8_t>(b));
    } else {
        // This numbers the pairs with a >= b without gaps: a = 3, b = 1 gives 6 + 1 + 1 = 8. The +
        // 1 keeps 0 free for raw groups, and the largest code, for 16 and 16, is 153, well below
        // the escape byte.
        out.push_back(static_cast<std::uint8_t>(a * (a + 1) / 2 + b + 1));
    }
    if (a != b) appendBE16(out, mask);
    appendPacked(out, a, halfA);
    appendPacked(out, b, halfB);
}

}  // namespace

Planes makePlanes(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint64_t seed,
                  unsigned noiseBits) {
    Planes planes;
    planes.width = width;
    planes.height = height;
    planes.depth = depth;
    const std::uint32_t top = (1u << depth) - 1;
    // One state runs through all four planes, so each plane gets different noise.
    std::uint64_t state = seed;
    for (unsigned p = 0; p < 4; ++p) {
        auto& samples = planes.samples[p];
        samples.resize(std::size_t{width} * height);
        for (std::uint32_t r = 0; r < height; ++r) {
            for (std::uint32_t c = 0; c < width; ++c) {
                // The ramp is scaled with the depth. At 10 bits it is shifted by 2, so
                // neighbouring columns differ by 28 before noise.
                const std::uint32_t ramp = (c * 7 + r * 3 + p * 101) << (depth > 8 ? depth - 8 : 0);
                const std::uint32_t noise = noiseBits == 0 ? 0 : static_cast<std::uint32_t>(nextRandom(state) & ((1u << noiseBits) - 1));
                // Values past the top wrap around instead of being clamped, which also puts large
                // jumps into the rows.
                samples[std::size_t{r} * width + c] = static_cast<std::uint16_t>((ramp + noise) & top);
            }
        }
    }
    return planes;
}

std::uint64_t rowHeaderWord(std::uint16_t sequence, std::uint32_t length) {
    // The fixed tag is in bits 63-48, the sequence in 47-32 and the length in 31-8, with bit 7
    // set. A length over 24 bits is cut. The low seven bits are left for encode to fill in.
    const std::uint64_t word = std::uint64_t{0x524F} << 48 | std::uint64_t{sequence} << 32 |
                               std::uint64_t{length & 0xFFFFFFu} << 8 | 0x80u;
    return ecc64::encode(word);
}

std::vector<std::uint8_t> encodeRow(const std::uint16_t* samples, std::uint32_t width, std::uint32_t depth,
                                    GroupKind kind, std::uint32_t rowSeed) {
    std::vector<std::uint8_t> out;
    // The prediction restarts from 0 in each row, so a row can be decoded without the one before
    // it.
    std::int32_t running = 0;
    for (std::uint32_t first = 0, group = 0; first < width; first += 16, ++group) {
        // The last group may be short: a width of 20 gives groups of 16 and 4. Its missing values
        // are packed as zeros, because the format stores full groups.
        const std::uint32_t count = std::min<std::uint32_t>(16, width - first);
        GroupKind groupKind = kind;
        if (kind == GroupKind::Mixed) {
            static constexpr GroupKind kCycle[3] = {GroupKind::Raw, GroupKind::TableDelta, GroupKind::EscapeDelta};
            // rowSeed shifts the cycle, so rows start with different kinds: seed 1 begins with a
            // table group, seed 2 with an escape group.
            groupKind = kCycle[(group + rowSeed) % 3];
        }
        if (groupKind == GroupKind::Raw) {
            std::uint16_t values[16] = {};
            for (std::uint32_t k = 0; k < count; ++k) values[k] = samples[first + k];
            out.push_back(0);
            appendPacked(out, depth, values);
            appendPacked(out, depth, values + 8);
            // A raw group also moves the prediction on. It has to be the last real sample, not the
            // zero padding, or the next delta group would start from the wrong value.
            running = samples[first + count - 1];
            continue;
        }
        std::uint32_t zz[16] = {};
        for (std::uint32_t k = 0; k < count; ++k) {
            // With running at 100, a sample of 97 gives -3 and is stored as 5. The result must fit
            // in 16 bits, which holds for depths up to 15.
            zz[k] = zigzag(static_cast<std::int32_t>(samples[first + k]) - running);
            running = samples[first + k];
        }
        appendDeltaGroup(out, zz, groupKind == GroupKind::EscapeDelta);
    }
    return out;
}

EncodedStream encodeStream(const Planes& planes, std::uint32_t rowOrder, GroupKind kind) {
    EncodedStream encoded;
    auto& out = encoded.bytes;
    // These 13 bytes and the four descriptors of 10 bytes below put the first block at offset 53.
    out = {'H', 'D', 'E', '0', 1, 0, 0, 0, 0, 0, 4, static_cast<std::uint8_t>(rowOrder), 1};
    // The letters are in the order of planes.samples, which both row orders below rely on.
    static constexpr char kIdentifiers[4] = {'R', 'G', 'g', 'B'};
    for (unsigned p = 0; p < 4; ++p) {
        std::uint8_t descriptor[10];
        descriptor[0] = static_cast<std::uint8_t>(kIdentifiers[p]);
        writeBE32(descriptor + 1, planes.width);
        writeBE32(descriptor + 5, planes.height);
        descriptor[9] = static_cast<std::uint8_t>(planes.depth);
        out.insert(out.end(), descriptor, descriptor + 10);
    }
    // The sequence number counts blocks in stored order across all planes, and wraps after 65535.
    std::uint16_t sequence = 0;
    auto appendBlock = [&](unsigned p, std::uint32_t r) {
        const auto row = encodeRow(planes.samples[p].data() + std::size_t{r} * planes.width, planes.width,
                                   planes.depth, kind, r + p);
        // The offset is taken before the header word is added, so it points at the word and not at
        // the row data 8 bytes later.
        encoded.blockOffsets.push_back(out.size());
        const std::uint64_t word = rowHeaderWord(sequence++, static_cast<std::uint32_t>(row.size()));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
        out.insert(out.end(), row.begin(), row.end());
    };
    // Order 0 stores each plane whole, one after another. Any other value interleaves them, so row
    // r of plane p becomes block 4 * r + p.
    if (rowOrder == 0) {
        for (unsigned p = 0; p < 4; ++p) {
            for (std::uint32_t r = 0; r < planes.height; ++r) appendBlock(p, r);
        }
    } else {
        for (std::uint32_t r = 0; r < planes.height; ++r) {
            for (unsigned p = 0; p < 4; ++p) appendBlock(p, r);
        }
    }
    return encoded;
}

std::vector<std::uint8_t> writerImage(const Planes& planes, std::int32_t imageType) {
    const std::uint32_t width = planes.width * 2;
    const std::uint32_t height = planes.height * 2;
    std::vector<std::uint8_t> image(ImageReaderWriter::imageSize(imageType, width, height));
    auto writer = ImageReaderWriter::make(imageType);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The four planes form a 2 x 2 pattern: even rows alternate planes 0 and 1, odd rows
        // planes 2 and 3. Row 5 therefore takes row 2 of planes 2 and 3, and the image is twice
        // the planes' width and height.
        const unsigned even = (y & 1u) ? 2 : 0;
        writer->setNewRow(image.data(), static_cast<std::int32_t>(y), width);
        for (std::uint32_t k = 0; k < planes.width; ++k) {
            writer->write(planes.at(even, y / 2, k), planes.at(even + 1, y / 2, k));
        }
        writer->finishWriting();
    }
    return image;
}

std::uint32_t readLE32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift, since a plain byte would become a signed
    // int and shifting by 24 could reach its sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint32_t readBE32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
}

void writeLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void writeBE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::vector<std::uint8_t> wrapAri(const std::vector<std::uint8_t>& stream, std::uint32_t width, std::uint32_t height,
                                  const AriOptions& options) {
    std::vector<std::uint8_t> payload;
    if (options.hxar) {
        // resize clears the 24-byte prefix, so bytes 8 to 11, which are not written below, are
        // zero.
        payload.resize(24);
        std::memcpy(payload.data(), "HXAR", 4);
        writeBE32(payload.data() + 4, 16);
        writeBE32(payload.data() + 12, options.hxarFormat);
        writeBE32(payload.data() + 16, options.hxarValue1);
        writeBE32(payload.data() + 20, options.hxarValue2);
    }
    payload.insert(payload.end(), stream.begin(), stream.end());

    std::vector<std::uint8_t> file(kAriHeaderBytes, 0);
    std::memcpy(file.data(), options.magic.data(), 4);
    const std::uint8_t mark[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(file.data() + 4, mark, 4);
    writeLE32(file.data() + 8, 4096);
    writeLE32(file.data() + 12, 3);
    writeLE32(file.data() + 20, width);
    writeLE32(file.data() + 24, height);
    // Format 6 marks a compressed payload. Tests that wrap an uncompressed image overwrite this
    // field afterwards.
    writeLE32(file.data() + 28, 6);
    writeLE32(file.data() + 68, static_cast<std::uint32_t>(kAriHeaderBytes));
    // The size covers the optional prefix and the stream, but not the trailer.
    writeLE32(file.data() + 72, static_cast<std::uint32_t>(payload.size()));
    writeLE32(file.data() + 308, options.value308);
    writeLE32(file.data() + 312, options.value312);
    writeLE32(file.data() + 356, options.layoutSelector);
    // Each block takes three consecutive words: presence, offset and size. They are stored as
    // given and not checked against the trailer, so a test can describe blocks that do not fit.
    for (const TrailingBlockSpec& block : options.blocks) {
        writeLE32(file.data() + block.presenceOffset, block.presence);
        writeLE32(file.data() + block.presenceOffset + 4, block.offset);
        writeLE32(file.data() + block.presenceOffset + 8, block.size);
    }
    file.insert(file.end(), payload.begin(), payload.end());
    file.insert(file.end(), options.trailer.begin(), options.trailer.end());
    return file;
}

std::vector<std::uint8_t> dpxFile(const std::vector<std::uint8_t>& data, const DpxFields& fields) {
    const bool big = fields.bigEndian;
    // User data makes the header longer: a 9-byte tag moves the image to offset 2057. The same
    // value goes into the header length and the image offset below.
    const std::uint32_t headerLength = static_cast<std::uint32_t>(2048 + fields.userData.size());
    std::vector<std::uint8_t> file(headerLength, 0);
    auto put32 = [&](std::size_t offset, std::uint32_t v) {
        big ? writeBE32(file.data() + offset, v) : writeLE32(file.data() + offset, v);
    };
    auto put16 = [&](std::size_t offset, std::uint16_t v) {
        // The high byte goes first in a big-endian file and second otherwise.
        file[offset + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
        file[offset + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
    };
    // The order of the magic bytes tells a reader which byte order the rest of the header uses, so
    // it has to agree with put16 and put32.
    std::memcpy(file.data(), big ? "SDPX" : "XPDS", 4);
    put32(4, headerLength);
    std::memcpy(file.data() + 8, "V2.0", 4);
    put32(16, static_cast<std::uint32_t>(headerLength + data.size()));
    put32(24, 1664);
    put32(28, 384);
    put32(32, static_cast<std::uint32_t>(fields.userData.size()));
    put32(660, 0xFFFFFFFFu);  // not encrypted
    put16(770, 1);
    put32(772, fields.width);
    put32(776, fields.height);
    file[800] = fields.descriptor;
    file[801] = 2;  // linear transfer, user-defined colorimetry
    file[803] = fields.bitSize;
    put16(804, fields.packing);
    put32(808, headerLength);
    std::memcpy(file.data() + 2048, fields.userData.data(), fields.userData.size());
    // The image is appended last, once all fields are set. The header therefore ends exactly where
    // offset 808 says the image starts.
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<std::uint8_t> wrapDpx(const std::vector<std::uint8_t>& stream, DpxKind kind, std::uint8_t bitSize,
                                  std::uint32_t width, std::uint32_t height, const std::string& userData) {
    DpxFields fields;
    fields.bigEndian = kind == DpxKind::CDX;
    fields.width = width;
    fields.height = height;
    fields.bitSize = bitSize;
    fields.packing = 18;
    // An empty userData selects the usual tag for the kind. A test can pass another string to pair
    // a kind with a tag that does not belong to it.
    fields.userData = !userData.empty()      ? userData
                      : kind == DpxKind::RMF ? std::string("CANON_RAW")
                      : kind == DpxKind::VRW ? std::string("Varicam35")
                                             : std::string("ActionCAM");
    return dpxFile(stream, fields);
}

}  // namespace densepack::testing

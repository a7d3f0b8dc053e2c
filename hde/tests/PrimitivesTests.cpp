// The row header code, the residual packing and CRC-32C.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Crc32c.hpp"
#include "Ecc64.hpp"
#include "EncodedPacking.hpp"

namespace densepack {
namespace {

// The masks straight from the index rule, computed here independently of the library.
std::vector<std::uint64_t> masksFromIndexRule() {
    std::vector<unsigned> index(64, 0);
    // Positions 1 to 6 take the powers of two, so each of them falls in exactly one mask. Position
    // 0 keeps index 0 and falls in none.
    for (unsigned j = 1; j <= 6; ++j) index[j] = 1u << (j - 1);
    unsigned position = 7;
    // The search starts at 3 because 1 and 2 are powers of two and already placed. The range 3 to
    // 63 holds 57 other values, and 7 + 57 = 64 fills the table exactly.
    for (unsigned v = 3; v < 64; ++v) {
        bool powerOfTwo = false;
        for (unsigned j = 0; j < 6; ++j) powerOfTwo = powerOfTwo || v == (1u << j);
        if (!powerOfTwo) index[position++] = v;
    }
    EXPECT_EQ(position, 64u);
    std::vector<std::uint64_t> masks(6, 0);
    for (unsigned pos = 1; pos < 64; ++pos) {
        for (unsigned j = 0; j < 6; ++j) {
            // Mask j gathers the positions whose index has bit j set. Position 7 has index 3, so
            // it sets bit 7 in masks 0 and 1, which shows in their low bytes 0x82 and 0x84.
            if ((index[pos] >> j) & 1u) masks[j] |= std::uint64_t{1} << pos;
        }
    }
    return masks;
}

TEST(Ecc64, MasksAndSyndromeTableFollowTheIndexRule) {
    const auto expected = masksFromIndexRule();
    const std::vector<std::uint64_t> published = {0xaaaaaaab5556ad82ull, 0xcccccccd999b3684ull, 0xf0f0f0f1e1e3c708ull,
                                                  0xff00ff01fe03f810ull, 0xffff0001fffc0020ull, 0xfffffffe00000040ull};
    EXPECT_EQ(expected, published);
    const auto& masks = ecc64::checkMasks();
    EXPECT_EQ(std::vector<std::uint64_t>(masks.begin(), masks.end()), expected);
    const auto& lut = ecc64::syndromeTable();
    // The syndrome table is the inverse of the index rule: entry i is the position whose index is
    // i. Entry 3 is 7 because position 7 is the first one after the powers of two, and entry 4 is
    // 3 because position 3 has index 1 << 2.
    const unsigned firstIndexes[9] = {0, 1, 2, 7, 3, 8, 9, 10, 4};
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(lut[i], firstIndexes[i]) << "index " << i;
}

TEST(Ecc64, EncodeGivesCodeWords) {
    EXPECT_EQ(ecc64::encode(0), 0u);
    const std::uint64_t top = ecc64::encode(0x8000000000000000ull);
    EXPECT_TRUE(ecc64::isCorrect(top));
    // Position 63 has index 63, so this one data bit sets all six check bits. That makes seven
    // ones, and bit 0 must be set to bring the count to an even eight.
    EXPECT_EQ(top & 1u, 1u);
    // Whatever the check bits held before, the data bits alone decide them.
    for (std::uint64_t word : {0x524F000012345680ull, 0xFFFFFFFFFFFFFFFFull, 0x0123456789ABCDEFull}) {
        const std::uint64_t code = ecc64::encode(word);
        EXPECT_TRUE(ecc64::isCorrect(code));
        // The data occupies bits 63 to 7, and encode may change only the seven bits below them.
        EXPECT_EQ(code >> 7, word >> 7);
        EXPECT_EQ(ecc64::encode(word ^ 0x7Fu), code);
    }
}

TEST(Ecc64, RepairsEverySingleFlipAndDetectsEveryDoubleFlip) {
    for (std::uint64_t data : {0x524F000100002A80ull, 0xDEADBEEFCAFEF00Dull, 0ull}) {
        const std::uint64_t code = ecc64::encode(data);
        for (unsigned i = 0; i < 64; ++i) {
            // Each position is flipped, check bits included, because damage to a check bit has to
            // be repaired like damage to data.
            std::uint64_t word = code ^ (std::uint64_t{1} << i);
            EXPECT_FALSE(ecc64::isCorrect(word)) << i;
            EXPECT_TRUE(ecc64::canRepair(word)) << i;
            EXPECT_TRUE(ecc64::repair(word)) << i;
            EXPECT_EQ(word, code) << i;
        }
        unsigned doubles = 0;
        for (unsigned i = 0; i < 64; ++i) {
            for (unsigned j = i + 1; j < 64; ++j) {
                const std::uint64_t damaged = code ^ (std::uint64_t{1} << i) ^ (std::uint64_t{1} << j);
                // repair works on its argument in place, so the damaged value is kept apart to
                // show that a refused repair leaves the word as it was.
                std::uint64_t word = damaged;
                EXPECT_FALSE(ecc64::isCorrect(word));
                EXPECT_FALSE(ecc64::canRepair(word));
                EXPECT_FALSE(ecc64::repair(word));
                EXPECT_EQ(word, damaged);
                ++doubles;
            }
        }
        // There are 64 * 63 / 2 = 2016 unordered pairs, so the count proves that the loops missed
        // none.
        EXPECT_EQ(doubles, 2016u);
        std::uint64_t intact = code;
        // repair also returns true for an intact word. The result means that the word is now
        // correct, not that something was changed.
        EXPECT_TRUE(ecc64::repair(intact));
        EXPECT_EQ(intact, code);
    }
}

// A bit-by-bit reference: value i occupies bits t*i to t*i + t - 1 counted from the first byte's top.
std::vector<std::uint8_t> packByBits(unsigned t, const std::uint16_t* values) {
    // Eight values of t bits are 8 * t bits, so they fill t bytes with no padding.
    std::vector<std::uint8_t> bytes(t, 0);
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned bit = 0; bit < t; ++bit) {
            const unsigned position = t * i + bit;
            // With t = 12, the top bit of value 1 has position 12, which is byte 1 and mask 0x80
            // >> 4 = 0x08.
            if ((values[i] >> (t - 1 - bit)) & 1u) bytes[position / 8] |= static_cast<std::uint8_t>(0x80u >> (position % 8));
        }
    }
    return bytes;
}

TEST(EncodedPacking, EveryWidthMatchesTheBitLayout) {
    for (unsigned t = 0; t <= 16; ++t) {
        std::uint16_t values[8];
        // The mask is computed in 32 bits, so t = 16 gives 0xFFFF, and t = 0 gives 0 and eight
        // zero values.
        for (unsigned i = 0; i < 8; ++i) values[i] = static_cast<std::uint16_t>((0x9E37u * (i + 1) + t) & ((1u << t) - 1));
        const auto expected = packByBits(t, values);
        std::uint8_t packed[20];
        // The buffer is longer than the widest output of 16 bytes, so packed[t] exists for every t
        // and still holds the 0xCC filler unless pack runs over.
        std::memset(packed, 0xCC, sizeof packed);
        EncodedPacking::pack(t, values, packed);
        EXPECT_EQ(std::vector<std::uint8_t>(packed, packed + t), expected) << "t=" << t;
        EXPECT_EQ(packed[t], 0xCC) << "pack wrote past its " << t << " bytes";
        // unpack reads exactly t bytes: the bytes after them do not matter.
        std::vector<std::uint8_t> input(expected);
        input.resize(t + 4, 0xFF);
        std::uint16_t unpacked[8];
        // The filler is not zero, so width 0 passes only if unpack really stores eight zeros.
        std::memset(unpacked, 0xAB, sizeof unpacked);
        EncodedPacking::unpack(t, input.data(), unpacked);
        EXPECT_EQ(std::vector<std::uint16_t>(unpacked, unpacked + 8), std::vector<std::uint16_t>(values, values + 8))
            << "t=" << t;
    }
}

TEST(EncodedPacking, WorkedExamplesAndWidthsOutsideTheRange) {
    const std::uint8_t nibbles[4] = {0x12, 0x34, 0x56, 0x78};
    std::uint16_t values[8];
    EncodedPacking::unpack(4, nibbles, values);
    // The high half of a byte comes first: 0x12 gives 1 and then 2.
    EXPECT_EQ(std::vector<std::uint16_t>(values, values + 8), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    std::uint8_t wide[16];
    for (unsigned i = 0; i < 16; ++i) wide[i] = static_cast<std::uint8_t>(0xF0 + i);
    EncodedPacking::unpack(16, wide, values);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(values[i], (wide[2 * i] << 8) | wide[2 * i + 1]);

    std::memset(values, 0xFF, sizeof values);
    // Width 0 needs no input, so a null pointer is allowed here, but the eight outputs are still
    // set to zero.
    EncodedPacking::unpack(0, nullptr, values);
    EXPECT_EQ(std::vector<std::uint16_t>(values, values + 8), std::vector<std::uint16_t>(8, 0));

    std::uint16_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A width above 16 is ignored without touching the output, unlike width 0, which clears it.
    EncodedPacking::unpack(17, wide, untouched);
    EXPECT_EQ(std::vector<std::uint16_t>(untouched, untouched + 8), std::vector<std::uint16_t>(8, 9));
    std::uint8_t out[20];
    std::memset(out, 0x5A, sizeof out);
    // Neither call may store a byte: width 0 has nothing to store and width 17 is refused.
    EncodedPacking::pack(0, values, out);
    EncodedPacking::pack(17, values, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 20), std::vector<std::uint8_t>(20, 0x5A));
}

// Bit-at-a-time CRC-32C, the plainest form of the published rule.
std::uint32_t crcByBits(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
    // The value is inverted on entry and on exit. The inversion on entry undoes the one that ended
    // the previous call, which is what lets a result be passed back in to continue over more
    // bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Bits leave at the low end, so the polynomial constant is in bit-reversed form and is
        // applied when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

// One implementation under test, with a name for the failure messages. The function takes the
// running value, the bytes and their count.
struct CrcPath {
    const char* name;
    std::uint32_t (*function)(std::uint32_t, const void*, std::size_t);
};

std::vector<CrcPath> crcPaths() {
    std::vector<CrcPath> paths = {{"software", &crc32cSoftware}, {"dispatch", &crc32c}};
    // The hardware function joins the list only where the instruction exists, so the tests built
    // on this list also run on machines without it.
    if (crc32cHardwareAvailable()) paths.push_back({"hardware", &crc32cHardware});
    return paths;
}

TEST(Crc32c, StandardCheckValueOnEveryPath) {
    // The reference is checked against the standard value first, because the length test below
    // trusts it for its expected results.
    EXPECT_EQ(crcByBits(0, reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xE3069283u);
    for (const CrcPath& path : crcPaths()) {
        EXPECT_EQ(path.function(0, "123456789", 9), 0xE3069283u) << path.name;
        // Further calls continue the running value.
        EXPECT_EQ(path.function(path.function(0, "1234", 4), "56789", 5), 0xE3069283u) << path.name;
        // With no bytes the running value comes back unchanged, and the pointer may be null.
        EXPECT_EQ(path.function(0, nullptr, 0), 0u) << path.name;
    }
}

TEST(Crc32c, EveryAlignmentAndTheBlockThresholds) {
    const bool hardware = crc32cHardwareAvailable();
    // The longest read is 2 * longMin + 9 bytes from offset 15, so 64 spare bytes are enough.
    // Raising the offsets or the margin below means checking this size again.
    std::vector<std::uint8_t> data(3 * kCrc32cLongBlock * 2 + 64);
    std::uint32_t state = 12345;
    // A fixed starting state makes the data the same on each run, so a failing offset and length
    // can be reproduced.
    for (auto& byte : data) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    const std::size_t longMin = 3 * kCrc32cLongBlock;
    const std::size_t shortMin = 3 * kCrc32cShortBlock;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t base : {shortMin, longMin, longMin + shortMin, 2 * longMin}) {
        // Nine bytes on either side of a threshold cover more than one whole 8-byte word. The
        // subtraction is unsigned, so each base must be at least 9.
        for (std::size_t n = base - 9; n <= base + 9; ++n) lengths.push_back(n);
    }
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length : lengths) {
            const std::uint8_t* p = data.data() + offset;
            const std::uint32_t expected = crcByBits(0xA5A5A5A5u, p, length);
            ASSERT_EQ(crc32cSoftware(0xA5A5A5A5u, p, length), expected) << offset << "+" << length;
            if (hardware) {
                ASSERT_EQ(crc32cHardware(0xA5A5A5A5u, p, length), expected) << offset << "+" << length;
            }
        }
    }
    // The skip comes last, after the software comparisons have run, so the report shows that the
    // hardware half was left out.
    if (!hardware) GTEST_SKIP() << "no CRC-32C instruction here: only the software path was checked";
}

}  // namespace
}  // namespace densepack

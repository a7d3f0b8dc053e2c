#include "Ecc64.hpp"

namespace densepack {

namespace {

// Hamming index of every bit position: 0 for the parity bit, 2^(j-1) for check
// bit j, and the values from 3 to 63 that are not powers of two, in order,
// for the data bits.
constexpr std::array<std::uint8_t, 64> makeIndexOfPosition() {
    std::array<std::uint8_t, 64> index{};
    for (unsigned j = 1; j <= 6; ++j) index[j] = static_cast<std::uint8_t>(1u << (j - 1));
    unsigned position = 7;
    for (unsigned value = 3; value < 64; ++value) {
        if ((value & (value - 1)) != 0) index[position++] = static_cast<std::uint8_t>(value);
    }
    return index;
}

constexpr std::array<std::uint8_t, 64> kIndexOfPosition = makeIndexOfPosition();

constexpr std::array<std::uint64_t, 6> makeMasks() {
    std::array<std::uint64_t, 6> masks{};
    for (unsigned position = 1; position < 64; ++position) {
        for (unsigned j = 1; j <= 6; ++j) {
            if (kIndexOfPosition[position] & (1u << (j - 1))) masks[j - 1] |= std::uint64_t{1} << position;
        }
    }
    return masks;
}

constexpr std::array<std::uint8_t, 64> makeSyndromeTable() {
    std::array<std::uint8_t, 64> table{};
    for (unsigned position = 0; position < 64; ++position) {
        table[kIndexOfPosition[position]] = static_cast<std::uint8_t>(position);
    }
    return table;
}

constexpr std::array<std::uint64_t, 6> ecc_masks = makeMasks();
constexpr std::array<std::uint8_t, 64> ecc_syndrome_lut = makeSyndromeTable();

static_assert(ecc_masks[0] == 0xaaaaaaab5556ad82ull && ecc_masks[1] == 0xcccccccd999b3684ull &&
              ecc_masks[2] == 0xf0f0f0f1e1e3c708ull && ecc_masks[3] == 0xff00ff01fe03f810ull &&
              ecc_masks[4] == 0xffff0001fffc0020ull && ecc_masks[5] == 0xfffffffe00000040ull);
static_assert(ecc_syndrome_lut[3] == 7 && ecc_syndrome_lut[4] == 3 && ecc_syndrome_lut[8] == 4);

inline unsigned parity(std::uint64_t v) {
    return static_cast<unsigned>(__builtin_parityll(v));
}

}  // namespace

unsigned ecc64::getErrors(std::uint64_t word) {
    unsigned syndrome = parity(word);
    for (unsigned j = 0; j < 6; ++j) syndrome |= parity(word & ecc_masks[j]) << (j + 1);
    return syndrome;
}

std::uint64_t ecc64::encode(std::uint64_t word) {
    for (unsigned j = 0; j < 6; ++j) {
        // Each mask holds its own check bit, so flipping it clears that parity;
        // the data bits alone decide, whatever bits 1 to 6 held before.
        if (parity(word & ecc_masks[j])) word ^= std::uint64_t{1} << (j + 1);
    }
    if (parity(word)) word ^= 1u;
    return word;
}

bool ecc64::repair(std::uint64_t& word) {
    const unsigned syndrome = getErrors(word);
    if (syndrome == 0) return true;
    if ((syndrome & 1u) == 0) return false;
    word ^= std::uint64_t{1} << ecc_syndrome_lut[syndrome >> 1];
    return true;
}

const std::array<std::uint64_t, 6>& ecc64::checkMasks() {
    return ecc_masks;
}

const std::array<std::uint8_t, 64>& ecc64::syndromeTable() {
    return ecc_syndrome_lut;
}

}  // namespace densepack

/*
 * Converts between eight 16-bit values and their packed bytes, with one template instance per
 * width from 0 to 16. The public methods pick the instance from a table indexed by the width. Only
 * unpack and pack check that index; unpackFrom16 goes straight to the table.
 */
#include "EncodedPacking.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "ByteOrder.hpp"

namespace densepack {

namespace {

// One fixed shift-and-mask sequence per width: the eight values lie in the
// first T bytes of a big-endian 128-bit load, value 0 in the top bits.
template <unsigned T>
void unpackWidth(const std::uint8_t* packed, std::uint16_t* values) {
    if constexpr (T == 0) {
        for (unsigned i = 0; i < 8; ++i) values[i] = 0;
    } else if constexpr (T <= 8) {
        // Up to width 8 the group fits in one 64-bit word. At width 3, value 0 is shifted down by
        // 61 and value 7 by 40.
        const std::uint64_t bits = loadBE64(packed);
        constexpr std::uint64_t mask = (std::uint64_t{1} << T) - 1;
        for (unsigned i = 0; i < 8; ++i) values[i] = static_cast<std::uint16_t>((bits >> (64 - T * (i + 1))) & mask);
    } else {
        // Wider groups take 9 to 16 bytes, so both words are loaded whatever the width.
        const uint128 bits =
            (static_cast<uint128>(loadBE64(packed)) << 64) | loadBE64(packed + 8);
        constexpr uint128 mask = (static_cast<uint128>(1) << T) - 1;
        for (unsigned i = 0; i < 8; ++i) values[i] = static_cast<std::uint16_t>((bits >> (128 - T * (i + 1))) & mask);
    }
}

template <unsigned T>
void packWidth(const std::uint16_t* values, std::uint8_t* packed) {
    if constexpr (T != 0) {
        uint128 bits = 0;
        // The value is not masked, so one wider than T bits would spill into the value before it.
        for (unsigned i = 0; i < 8; ++i) bits |= static_cast<uint128>(values[i]) << (128 - T * (i + 1));
        // Only the top T bytes hold data; at width 12 the lowest value ends at bit 32, and the
        // bytes below are not stored.
        for (unsigned i = 0; i < T; ++i) packed[i] = static_cast<std::uint8_t>(bits >> (120 - 8 * i));
    } else {
        (void)values;
        (void)packed;
    }
}

using UnpackFunction = void (*)(const std::uint8_t*, std::uint16_t*);
using PackFunction = void (*)(const std::uint16_t*, std::uint8_t*);

template <unsigned... T>
constexpr auto makeUnpackers(std::integer_sequence<unsigned, T...>) {
    return std::array<UnpackFunction, sizeof...(T)>{&unpackWidth<T>...};
}

template <unsigned... T>
constexpr auto makePackers(std::integer_sequence<unsigned, T...>) {
    return std::array<PackFunction, sizeof...(T)>{&packWidth<T>...};
}

// Seventeen entries, so that the width is the index, with 0 included.
constexpr auto kUnpackers = makeUnpackers(std::make_integer_sequence<unsigned, 17>{});
constexpr auto kPackers = makePackers(std::make_integer_sequence<unsigned, 17>{});

}  // namespace

// The width must be checked beforehand, since 17 or more would index past the table.
void EncodedPacking::unpackFrom16(unsigned bitWidth, const std::uint8_t* packed, std::uint16_t* values) {
    kUnpackers[bitWidth](packed, values);
}

void EncodedPacking::unpack(unsigned bitWidth, const std::uint8_t* packed, std::uint16_t* values) {
    if (bitWidth > 16) return;
    // Copy first so that no byte after the group is read.
    std::uint8_t padded[16] = {};
    // A width of 0 leaves packed untouched.
    if (bitWidth != 0) std::memcpy(padded, packed, bitWidth);
    kUnpackers[bitWidth](padded, values);
}

void EncodedPacking::pack(unsigned bitWidth, const std::uint16_t* values, std::uint8_t* packed) {
    if (bitWidth == 0 || bitWidth > 16) return;
    kPackers[bitWidth](values, packed);
}

}  // namespace densepack

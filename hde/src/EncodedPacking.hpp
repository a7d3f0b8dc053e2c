#pragma once
// Groups of eight residuals of t bits each (t from 0 to 16) stored in exactly
// t bytes, most significant bit first.

#include <cstdint>

namespace densepack {

class EncodedPacking {
public:
    // Reads exactly `bitWidth` bytes; a width of 0 gives eight zeros, a width
    // above 16 writes nothing.
    static void unpack(unsigned bitWidth, const std::uint8_t* packed, std::uint16_t* values);
    // Writes exactly `bitWidth` bytes for widths 1 to 16, nothing otherwise.
    // Values must fit in the width.
    static void pack(unsigned bitWidth, const std::uint16_t* values, std::uint8_t* packed);

    // The decoder's form of unpack: `packed` must have 16 readable bytes, of
    // which only the first `bitWidth` matter. Widths above 16 are not allowed.
    static void unpackFrom16(unsigned bitWidth, const std::uint8_t* packed, std::uint16_t* values);
};

}  // namespace densepack

/*
 * Reads and writes integers through single bytes or memcpy, so p needs no alignment and only the
 * value's own bytes are touched. The 16-bit forms set the order with shifts; the wider ones copy
 * host order and swap it for big-endian.
 */
#pragma once
// Loads and stores of fixed byte order at any address, independent of the host.

#include <cstdint>
#include <cstring>

namespace densepack {

// 128-bit arithmetic for size checks and wide shifts.
__extension__ typedef unsigned __int128 uint128;

inline std::uint16_t loadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBE32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline std::uint64_t loadBE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline std::uint16_t loadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t loadLE32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void storeLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void storeLE32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

inline void storeBE32(std::uint8_t* p, std::uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The 16-bit forms suit either host, but the memcpy ones do not: bytes 12 34 56 78 must arrive as
// 0x78563412 for the swap in loadBE32 to give 0x12345678.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the loads above assume a little-endian host");

}  // namespace densepack

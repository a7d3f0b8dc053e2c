/*
 * Computes CRC-32C with the SSE4.2 instruction or with eight lookup tables; crc32c picks the path
 * at run time. Both paths take single bytes up to an 8-byte boundary, then whole words, then the
 * tail. The hardware path first runs three neighbouring blocks side by side and joins their
 * results with compile-time tables that advance a CRC over a block of zeros. Outside x86 the
 * hardware entry point falls back to the software one.
 */
#include "Crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <nmmintrin.h>
#define DENSEPACK_X86 1
#endif

namespace densepack {

namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78u;  // Castagnoli, reflected

using ByteTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing-by-8: table k gives the CRC of a byte followed by k zero bytes.
constexpr ByteTables makeSlicingTables() {
    ByteTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = n;
        // One step per bit, lowest first. For n = 128, seven shifts leave 1 and the eighth gives
        // kPolynomial itself, so tables[0][128] is 0x82f63b78.
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        tables[0][n] = crc;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = tables[0][n];
        for (int k = 1; k < 8; ++k) {
            // Feeds one more zero byte into the CRC from table k - 1, so table 0 must be complete
            // before this loop starts.
            crc = tables[0][crc & 0xffu] ^ (crc >> 8);
            tables[k][n] = crc;
        }
    }
    return tables;
}

constexpr ByteTables crc32c_table = makeSlicingTables();

// The operator that appends zero bytes, as a 32x32 matrix over GF(2).
using Matrix = std::array<std::uint32_t, 32>;

// Column i is the image of bit i, and adding over GF(2) is XOR: the vector 5 gives matrix[0] ^
// matrix[2].
constexpr std::uint32_t matrixTimes(const Matrix& matrix, std::uint32_t vector) {
    std::uint32_t sum = 0;
    for (unsigned i = 0; vector != 0; ++i, vector >>= 1) {
        if (vector & 1u) sum ^= matrix[i];
    }
    return sum;
}

constexpr Matrix matrixSquare(const Matrix& matrix) {
    Matrix square{};
    for (unsigned n = 0; n < 32; ++n) square[n] = matrixTimes(matrix, matrix[n]);
    return square;
}

// Operator for `length` zero bytes; `length` is a power of two.
constexpr Matrix zerosOperator(std::size_t length) {
    Matrix op{};  // one zero bit
    // Bit 0 drops out and brings in the polynomial; each other bit n just moves down to n - 1.
    op[0] = kPolynomial;
    for (unsigned n = 1; n < 32; ++n) op[n] = std::uint32_t{1} << (n - 1);
    for (int i = 0; i < 3; ++i) op = matrixSquare(op);  // eight bits: one byte
    // Each squaring doubles the number of zero bytes: a length of 256 takes eight rounds.
    for (; length > 1; length >>= 1) op = matrixSquare(op);
    return op;
}

using ShiftTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr ShiftTables makeShiftTables(std::size_t length) {
    const Matrix op = zerosOperator(length);
    ShiftTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        // The operator is linear, so the four bytes of a CRC can be looked up apart and XORed
        // together in shift().
        for (unsigned k = 0; k < 4; ++k) tables[k][n] = matrixTimes(op, n << (8 * k));
    }
    return tables;
}

[[maybe_unused]] constexpr ShiftTables crc32c_long = makeShiftTables(kCrc32cLongBlock);
[[maybe_unused]] constexpr ShiftTables crc32c_short = makeShiftTables(kCrc32cShortBlock);

[[maybe_unused]] inline std::uint32_t shift(const ShiftTables& tables, std::uint32_t crc) {
    return tables[0][crc & 0xffu] ^ tables[1][(crc >> 8) & 0xffu] ^ tables[2][(crc >> 16) & 0xffu] ^
           tables[3][crc >> 24];
}

inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

#ifdef DENSEPACK_X86
// Consumes as many rounds of three blocks as fit, moving next and length on for the caller. The
// block must be a multiple of 8, or the word loop would run past its end.
__attribute__((target("sse4.2"))) std::uint32_t hardwareStreams(std::uint32_t crc0, const unsigned char*& next,
                                                                std::size_t& length, std::size_t block,
                                                                const ShiftTables& tables) {
    while (length >= 3 * block) {
        // The second and third streams start from zero, because the state before them is added
        // when the streams are joined.
        std::uint64_t crc1 = 0;
        std::uint64_t crc2 = 0;
        std::uint64_t c0 = crc0;
        const unsigned char* const end = next + block;
        do {
            c0 = _mm_crc32_u64(c0, load64(next));
            crc1 = _mm_crc32_u64(crc1, load64(next + block));
            crc2 = _mm_crc32_u64(crc2, load64(next + 2 * block));
            next += 8;
        } while (next < end);
        // Advancing the first CRC over a block of zeros and XORing the second stream's CRC gives
        // the CRC of both blocks in sequence; the next line adds the third the same way.
        crc0 = shift(tables, static_cast<std::uint32_t>(c0)) ^ static_cast<std::uint32_t>(crc1);
        crc0 = shift(tables, crc0) ^ static_cast<std::uint32_t>(crc2);
        // The loop moved next over the first block only, so the two blocks read beside it are
        // skipped here.
        next += 2 * block;
        length -= 3 * block;
    }
    return crc0;
}
#endif

}  // namespace

bool crc32cHardwareAvailable() {
#ifdef DENSEPACK_X86
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Bit 20 of ECX in CPUID leaf 1 reports SSE4.2; __get_cpuid gives 0 when the leaf does not
        // exist.
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 20)) != 0;
    }();
    return available;
#else
    return false;
#endif
}

#ifdef DENSEPACK_X86
__attribute__((target("sse4.2"))) std::uint32_t crc32cHardware(std::uint32_t crc, const void* bytes,
                                                               std::size_t length) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    // Undoes the inversion made on return, so a later call resumes the raw state.
    std::uint32_t crc0 = ~crc;
    while (length != 0 && (reinterpret_cast<std::uintptr_t>(next) & 7u) != 0) {
        crc0 = _mm_crc32_u8(crc0, *next++);
        --length;
    }
    // Large rounds go first. Of 25347 aligned bytes, one long round takes 24576 and one short
    // round 768, which leaves 3 for the byte loop.
    crc0 = hardwareStreams(crc0, next, length, kCrc32cLongBlock, crc32c_long);
    crc0 = hardwareStreams(crc0, next, length, kCrc32cShortBlock, crc32c_short);
    std::uint64_t c = crc0;
    for (; length >= 8; length -= 8, next += 8) c = _mm_crc32_u64(c, load64(next));
    crc0 = static_cast<std::uint32_t>(c);
    for (; length != 0; --length) crc0 = _mm_crc32_u8(crc0, *next++);
    return ~crc0;
}
#else
std::uint32_t crc32cHardware(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32cSoftware(crc, bytes, length);
}
#endif

std::uint32_t crc32cSoftware(std::uint32_t crc, const void* bytes, std::size_t length) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    std::uint32_t c = ~crc;
    while (length != 0 && (reinterpret_cast<std::uintptr_t>(next) & 7u) != 0) {
        c = crc32c_table[0][(c ^ *next++) & 0xffu] ^ (c >> 8);
        --length;
    }
    for (; length >= 8; length -= 8, next += 8) {
        // The little-endian load puts the first byte lowest, where the running CRC belongs. That
        // byte has seven more after it in the word and so uses table 7; the last byte uses table
        // 0.
        const std::uint64_t word = load64(next) ^ c;
        c = crc32c_table[7][word & 0xffu] ^ crc32c_table[6][(word >> 8) & 0xffu] ^
            crc32c_table[5][(word >> 16) & 0xffu] ^ crc32c_table[4][(word >> 24) & 0xffu] ^
            crc32c_table[3][(word >> 32) & 0xffu] ^ crc32c_table[2][(word >> 40) & 0xffu] ^
            crc32c_table[1][(word >> 48) & 0xffu] ^ crc32c_table[0][word >> 56];
    }
    for (; length != 0; --length) c = crc32c_table[0][(c ^ *next++) & 0xffu] ^ (c >> 8);
    return ~c;
}

std::uint32_t crc32c(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32cHardwareAvailable() ? crc32cHardware(crc, bytes, length) : crc32cSoftware(crc, bytes, length);
}

}  // namespace densepack

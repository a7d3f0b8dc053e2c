#pragma once
// The single-error-correcting, double-error-detecting code of the 64-bit row
// block header words. Bit 0 is an overall parity bit, bits 1 to 6 Hamming
// check bits, bits 7 to 63 the 57 data bits.

#include <array>
#include <cstdint>

namespace densepack {

class ecc64 {
public:
    // The word with bits 0 to 6 set so that it is a code word.
    static std::uint64_t encode(std::uint64_t word);
    static bool isCorrect(std::uint64_t word) { return getErrors(word) == 0; }
    // One flipped bit (odd syndrome) can be repaired; two cannot.
    static bool canRepair(std::uint64_t word) { return (getErrors(word) & 1u) != 0; }
    // Repairs one flipped bit in place; true when the word is (now) a code word.
    static bool repair(std::uint64_t& word);

    // Check mask j (1 to 6) at index j - 1.
    static const std::array<std::uint64_t, 6>& checkMasks();
    // Bit position of each Hamming index.
    static const std::array<std::uint8_t, 64>& syndromeTable();

private:
    static unsigned getErrors(std::uint64_t word);
};

}  // namespace densepack

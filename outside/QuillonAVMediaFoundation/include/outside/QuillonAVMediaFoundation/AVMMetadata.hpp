#pragma once
// Byte helpers for header fields: big-endian numbers and hex text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside::QuillonAVMediaFoundation {

class AVMMetadata {
public:
    // 1 to 8 bytes as a big-endian unsigned number; nullopt for none or more than 8.
    static std::optional<std::uint64_t> dataToNumber(const std::vector<std::uint8_t>& data);
    static std::optional<std::uint64_t> dataToNumber(const std::uint8_t* data, std::size_t size);
    // Lower-case hex, two digits a byte, no separators: {0x42, 0x0A} is "420a".
    static std::string dataToString(const std::vector<std::uint8_t>& data);
    static std::string dataToString(const std::uint8_t* data, std::size_t size);
    // Hex text (either case; blanks and the angle brackets of a printed byte string are
    // skipped) to bytes; nullopt for another character or an odd digit count.
    static std::optional<std::vector<std::uint8_t>> hexToBinary(std::string_view hex);
    // As dataToNumber.
    static std::optional<std::uint64_t> binaryToNumber(const std::vector<std::uint8_t>& data);
};

}  // namespace outside::QuillonAVMediaFoundation

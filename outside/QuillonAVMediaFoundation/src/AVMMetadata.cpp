/*
 * Converts short byte arrays to numbers and to lowercase hex text, and parses hex text back into
 * bytes, without keeping any state.
 */
#include "outside/QuillonAVMediaFoundation/AVMMetadata.hpp"

namespace outside::QuillonAVMediaFoundation {

// Reads the bytes as big-endian: {0x01, 0x02} gives 0x0102, or 258. Empty input and more than 8
// bytes, which would not fit the result, give nullopt.
std::optional<std::uint64_t> AVMMetadata::dataToNumber(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0 || size > 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | data[i];
    return value;
}

std::optional<std::uint64_t> AVMMetadata::dataToNumber(const std::vector<std::uint8_t>& data) {
    return dataToNumber(data.data(), data.size());
}

std::string AVMMetadata::dataToString(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    if (data == nullptr) return out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::string AVMMetadata::dataToString(const std::vector<std::uint8_t>& data) {
    return dataToString(data.data(), data.size());
}

// Skips whitespace and angle brackets, so "<0a 1F>" gives the bytes 0x0A and 0x1F. A separator may
// even split a byte, because the first digit waits in pending.
std::optional<std::vector<std::uint8_t>> AVMMetadata::hexToBinary(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int pending = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '<' || ch == '>') continue;
        else return std::nullopt;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>((pending << 4) | v));
            pending = -1;
        }
    }
    // An odd number of digits leaves half a byte and fails the whole parse. Text without digits
    // gives an empty vector, not nullopt.
    if (pending >= 0) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> AVMMetadata::binaryToNumber(const std::vector<std::uint8_t>& data) {
    return dataToNumber(data);
}

}  // namespace outside::QuillonAVMediaFoundation

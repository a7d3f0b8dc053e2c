#include "TextDecoding.hpp"

#include <cstdint>

#include "Internal.hpp"

namespace outside::Paperlyn::detail {

ByteEncoding detectByteEncoding(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return ByteEncoding::utf8WithBOM;
    if ((b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) || (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF))
        return ByteEncoding::utf32;
    if (b(0) == 0xFF && b(1) == 0xFE) return ByteEncoding::utf16LE;
    if (b(0) == 0xFE && b(1) == 0xFF) return ByteEncoding::utf16BE;
    if (bytes.size() >= 2) {
        if (b(0) == 0 && b(1) != 0 && b(1) < 0x80) return ByteEncoding::utf16BE;
        if (b(0) != 0 && b(0) < 0x80 && b(1) == 0) return ByteEncoding::utf16LE;
    }
    return ByteEncoding::utf8;
}

foundation::Result<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        if ((bigEndian && b0 == 0xFE && b1 == 0xFF) || (!bigEndian && b0 == 0xFF && b1 == 0xFE)) bytes.remove_prefix(2);
    }
    if (bytes.size() % 2 != 0)
        return paperlynError(kPaperlynErrorEncoding, "The UTF-16 text ends in the middle of a character",
                             "odd number of bytes");
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), c = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (std::uint32_t(a) << 8 | c) : (std::uint32_t(c) << 8 | a);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                return paperlynError(kPaperlynErrorEncoding, "The UTF-16 text holds an unpaired surrogate");
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return paperlynError(kPaperlynErrorEncoding, "The UTF-16 text holds an unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return paperlynError(kPaperlynErrorEncoding, "The UTF-16 text holds an unpaired surrogate");
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace outside::Paperlyn::detail

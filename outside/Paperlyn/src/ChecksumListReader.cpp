// Reading checksum lists: "<hex>  <path>" (coreutils, xxhsum; " *" for binary
// mode; a leading backslash marks escaped names) and "ALGO (path) = hex" (BSD,
// --tag), plus the openssl spelling "ALGO(path)= hex".

#include <algorithm>
#include <string>

#include "Internal.hpp"
#include "TextDecoding.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"

namespace outside::Paperlyn {

namespace QS = QuillonSecurity;
using detail::paperlynError;

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

QS::ChecksumType algorithmOfLength(std::size_t length) {
    switch (length) {
        case 32: return QS::kChecksumTypeMD5;
        case 40: return QS::kChecksumTypeSHA1;
        case 64: return QS::kChecksumTypeSHA256;
        case 128: return QS::kChecksumTypeSHA512;
        case 16: return QS::kChecksumTypeXXHash64;
        default: return 0;
    }
}

// BSD tag names: the computable ones and the ones recognised as not computable here.
bool tagAlgorithm(std::string_view tag, QS::ChecksumType& algorithm) {
    static const std::pair<const char*, QS::ChecksumType> tags[] = {
        {"MD5", QS::kChecksumTypeMD5},       {"SHA1", QS::kChecksumTypeSHA1},     {"SHA-1", QS::kChecksumTypeSHA1},
        {"SHA256", QS::kChecksumTypeSHA256}, {"SHA2-256", QS::kChecksumTypeSHA256}, {"SHA-256", QS::kChecksumTypeSHA256},
        {"SHA512", QS::kChecksumTypeSHA512}, {"SHA2-512", QS::kChecksumTypeSHA512}, {"SHA-512", QS::kChecksumTypeSHA512},
        {"XXH64", QS::kChecksumTypeXXHash64}, {"XXH32", 0}, {"XXH3", 0}, {"XXH128", 0}, {"SHA224", 0}, {"SHA384", 0},
        {"BLAKE2b", 0}, {"BLAKE2", 0}, {"SM3", 0},
    };
    for (const auto& [name, number] : tags)
        if (tag == name) {
            algorithm = number;
            return true;
        }
    return false;
}

// Undoes the coreutils escapes of a name ("\\" and "\n", "\r"); false on any other.
bool unescapeName(std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out.push_back(name[i]);
            continue;
        }
        if (i + 1 >= name.size()) return false;
        const char next = name[++i];
        if (next == '\\') out.push_back('\\');
        else if (next == 'n') out.push_back('\n');
        else if (next == 'r') out.push_back('\r');
        else return false;
    }
    name = std::move(out);
    return true;
}

foundation::Error lineError(std::size_t lineNumber, const std::string& what) {
    return paperlynError(kPaperlynErrorMalformedEntry, "Line " + std::to_string(lineNumber) + " of the checksum list " + what);
}

void setChecksum(RPTListedFile& file, std::string_view hex, QS::ChecksumType algorithm, bool uncheckable,
                 std::string formatName, std::size_t lineNumber) {
    if (hex.size() % 2 != 0) {
        file.problem = lineError(lineNumber, "has a checksum with an odd number of hex digits");
        return;
    }
    if (uncheckable) {
        file.checksums.push_back({std::move(formatName), std::string(hex), 0});
        return;
    }
    auto normal = detail::normalisedHex(hex, detail::hexLengthOfAlgorithm(algorithm));
    if (!normal) {
        file.problem = lineError(lineNumber, "has a checksum of " + std::to_string(hex.size()) +
                                                 " hex digits, which fits no known algorithm");
        return;
    }
    file.checksums.push_back({std::move(formatName), std::move(*normal), algorithm});
}

RPTListedFile parseLine(std::string_view line, std::size_t lineNumber, QS::ChecksumType hint, bool uncheckableHint) {
    RPTListedFile file;
    bool escaped = false;
    if (!line.empty() && line.front() == '\\') {
        escaped = true;
        line.remove_prefix(1);
    }

    std::size_t hexEnd = 0;
    while (hexEnd < line.size() && isHexDigit(line[hexEnd])) ++hexEnd;
    const bool gnuForm = hexEnd > 0 && hexEnd + 2 <= line.size() && line[hexEnd] == ' ' &&
                         (line[hexEnd + 1] == ' ' || line[hexEnd + 1] == '*');
    if (gnuForm) {
        std::string name(line.substr(hexEnd + 2));
        if (escaped && !unescapeName(name)) {
            file.problem = lineError(lineNumber, "has an invalid escape in its file name");
            return file;
        }
        if (name.empty()) {
            file.problem = lineError(lineNumber, "names no file");
            return file;
        }
        if (name.size() > kMaximumListedPathBytes) {
            file.problem = lineError(lineNumber, "names a path longer than " + std::to_string(kMaximumListedPathBytes) +
                                                     " bytes, which no file's path can be");
            return file;
        }
        file.path = std::move(name);
        const std::string_view hex = line.substr(0, hexEnd);
        const QS::ChecksumType algorithm = hint != 0 ? hint : algorithmOfLength(hex.size());
        setChecksum(file, hex, algorithm, uncheckableHint, "hex", lineNumber);
        return file;
    }

    // BSD form: TAG (name) = hex, or TAG(name)= hex.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        std::string_view tag = line.substr(0, open);
        if (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
        std::string_view rest = line.substr(close + 1);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '=') {
            rest.remove_prefix(1);
            if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            QS::ChecksumType algorithm = 0;
            const bool knownTag = tagAlgorithm(tag, algorithm);
            std::string name(line.substr(open + 1, close - open - 1));
            if (escaped && !unescapeName(name)) {
                file.problem = lineError(lineNumber, "has an invalid escape in its file name");
                return file;
            }
            if (name.empty()) {
                file.problem = lineError(lineNumber, "names no file");
                return file;
            }
            if (name.size() > kMaximumListedPathBytes) {
                file.problem = lineError(lineNumber, "names a path longer than " +
                                                         std::to_string(kMaximumListedPathBytes) +
                                                         " bytes, which no file's path can be");
                return file;
            }
            file.path = std::move(name);
            if (!knownTag) {
                file.problem = lineError(lineNumber, "names the unknown algorithm \"" + std::string(tag.substr(0, 32)) + "\"");
                return file;
            }
            for (char c : rest)
                if (!isHexDigit(c)) {
                    file.problem = lineError(lineNumber, "has a checksum that is not hexadecimal");
                    return file;
                }
            setChecksum(file, rest, algorithm, algorithm == 0, std::string(tag), lineNumber);
            return file;
        }
    }

    // Not a checksum line. When it still has the two-space separator, the name
    // after it is kept so the failure can be shown against the file.
    const auto separator = line.find("  ");
    if (separator != std::string_view::npos && separator + 2 < line.size()) {
        file.path = std::string(line.substr(separator + 2));
        for (std::size_t i = 0; i < separator; ++i)
            if (!isHexDigit(line[i])) {
                file.problem = lineError(lineNumber, "has a checksum that is not hexadecimal");
                return file;
            }
    }
    file.problem = lineError(lineNumber, "is not a checksum line");
    return file;
}

// Lists at least this large give back the text already read as they go.
constexpr std::size_t kReleaseMinimum = 16u << 20;

// Reads the list in bytes; owned, when given, holds bytes, and the pages of
// it already read are given back as the reading goes, so that the list's
// text and its entries are not both held whole.
foundation::Result<RPTListedDocument> readList(std::string_view bytes, std::string* owned, QS::ChecksumType hint,
                                               bool uncheckableHint) {
    if (bytes.size() > kMaximumListBytes)
        return paperlynError(kPaperlynErrorTooLarge, "The checksum list is too large to read");
    if (hint != 0 && detail::hexLengthOfAlgorithm(hint) == 0) hint = 0;

    std::string decoded;
    const auto enc = detail::detectByteEncoding(bytes);
    const auto b0 = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    if (enc == detail::ByteEncoding::utf8WithBOM) {
        bytes.remove_prefix(3);
    } else if ((enc == detail::ByteEncoding::utf16LE || enc == detail::ByteEncoding::utf16BE) &&
               (b0 == 0xFF || b0 == 0xFE)) {
        // Only with a byte-order mark: without one, zero bytes are not a sign of UTF-16 in a list.
        auto text = detail::utf16ToUtf8(bytes, enc == detail::ByteEncoding::utf16BE);
        if (!text.ok()) return text.error();
        decoded = std::move(text.value());
        if (owned) std::string().swap(*owned);
        bytes = decoded;
        owned = &decoded;
    } else if (enc == detail::ByteEncoding::utf32) {
        return paperlynError(kPaperlynErrorEncoding, "The checksum list is in UTF-32, which is not read here");
    }
    const bool release = owned != nullptr && bytes.size() >= kReleaseMinimum;
    const std::size_t textOffset = owned ? static_cast<std::size_t>(bytes.data() - owned->data()) : 0;
    std::size_t released = 0;

    RPTListedDocument document;
    document.format = RPTListFormat::checksumList;
    // Room for every line at once: a growing list of entries would hold
    // about two of itself while it moves.
    document.files.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Every line before this one is read.
        if (release) detail::releaseReadText(*owned, textOffset + start, released);
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (line.size() > kMaximumListLineBytes) {
            RPTListedFile file;
            file.problem = paperlynError(kPaperlynErrorLineTooLong,
                                         "Line " + std::to_string(lineNumber) + " of the checksum list is longer than " +
                                             std::to_string(kMaximumListLineBytes) + " bytes");
            document.files.push_back(file);
            continue;
        }
        if (line.find('\0') != std::string_view::npos) {
            RPTListedFile file;
            file.problem = lineError(lineNumber, "holds a NUL byte");
            document.files.push_back(file);
            continue;
        }
        document.files.push_back(parseLine(line, lineNumber, hint, uncheckableHint));
    }
    return document;
}

}  // namespace

foundation::Result<RPTListedDocument> readChecksumList(std::string_view bytes, QS::ChecksumType hint,
                                                       bool uncheckableHint) {
    return readList(bytes, nullptr, hint, uncheckableHint);
}

foundation::Result<RPTListedDocument> readChecksumList(std::string&& bytes, QS::ChecksumType hint,
                                                       bool uncheckableHint) {
    std::string text = std::move(bytes);
    return readList(text, &text, hint, uncheckableHint);
}

}  // namespace outside::Paperlyn

#include "trees/UnicodeNames.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace sumwise {

namespace {

bool isAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool isValidUtf8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string nfcName(std::string_view name) {
    // ASCII is its own NFC form, and most camera media names are ASCII.
    if (isAscii(name) || name.size() > static_cast<std::size_t>(INT32_MAX) || !isValidUtf8(name)) {
        return std::string(name);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(name);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(name);
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(name);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

bool namesCanonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return nfcName(a) == nfcName(b);
}

bool canonicalNameLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order, so comparing the NFC bytes gives
    // the scalar-value order.
    const std::string na = nfcName(a);
    const std::string nb = nfcName(b);
    if (na != nb) return na < nb;
    return a < b;
}

}  // namespace sumwise

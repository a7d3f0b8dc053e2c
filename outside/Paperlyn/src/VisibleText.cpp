#include "outside/Paperlyn/RPTVisibleText.hpp"

#include <cstdint>
#include <cstdio>

namespace outside::Paperlyn {

namespace {

// The length of the valid UTF-8 sequence at p[i] and its code point; 0 when
// the byte there starts none.
std::size_t decodeAt(const unsigned char* p, std::size_t n, std::size_t i, std::uint32_t& cp) {
    const unsigned char c = p[i];
    std::size_t len;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return 0;
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool shownAsCodePoint(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

template <class Sink>
bool scan(std::string_view text, Sink&& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bool changed = false;
    for (std::size_t i = 0; i < n;) {
        std::uint32_t cp = 0;
        const std::size_t len = decodeAt(p, n, i, cp);
        char escape[16];
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(p[i]));
            sink(std::string_view(escape, 4));
            changed = true;
            ++i;
            continue;
        }
        if (shownAsCodePoint(cp)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(cp));
            sink(std::string_view(escape, 6));
            changed = true;
        } else {
            sink(text.substr(i, len));
        }
        i += len;
    }
    return changed;
}

}  // namespace

std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    scan(text, [&](std::string_view piece) { out += piece; });
    return out;
}

bool needsVisibleForm(std::string_view text) {
    return scan(text, [](std::string_view) {});
}

}  // namespace outside::Paperlyn

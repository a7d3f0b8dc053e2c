#include "Internal.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <chrono>
#include <system_error>
#include <ctime>


namespace outside::Paperlyn::detail {

namespace QS = QuillonSecurity;

foundation::Error paperlynError(std::int64_t code, std::string description, std::string reason) {
    return foundation::Error::make(kPaperlynErrorDomain, code, std::move(description), std::move(reason));
}

std::size_t hexLengthOfAlgorithm(QS::ChecksumType algorithm) {
    switch (algorithm) {
        case QS::kChecksumTypeMD5: return 32;
        case QS::kChecksumTypeXXHash64: return 16;
        case QS::kChecksumTypeSHA1: return 40;
        case QS::kChecksumTypeSHA256: return 64;
        case QS::kChecksumTypeSHA512: return 128;
        default: return 0;
    }
}

std::optional<std::string> normalisedHex(std::string_view text, std::size_t length) {
    if (length == 0 || text.size() != length) return std::nullopt;
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return out;
}

std::string reversedHexBytes(std::string_view hex) {
    std::string out;
    out.reserve(hex.size());
    for (std::size_t i = hex.size(); i >= 2; i -= 2) out.append(hex.substr(i - 2, 2));
    return out;
}

namespace {
std::tm utcTime(foundation::Date date) {
    const double seconds = date.timeIntervalSince1970();
    std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}
}  // namespace

std::string xmlDateTime(foundation::Date date) {
    std::tm tm = utcTime(date);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string fileNameStamp(foundation::Date date) {
    std::tm tm = utcTime(date);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &tm);
    return text;
}

foundation::Date currentDate() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return foundation::Date::fromUnixSeconds(std::chrono::duration<double>(now).count());
}

std::optional<std::string> relativePathBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::string rootText = root.lexically_normal().string();
    while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
    const std::string pathText = path.lexically_normal().string();
    const std::string prefix = rootText == "/" ? "/" : rootText + "/";
    if (pathText.size() <= prefix.size() || pathText.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = pathText.substr(prefix.size());
    if (rest.empty() || rest.front() == '/' || rest.back() == '/') return std::nullopt;
    // lexically_normal has removed "." and inner ".."; a leading ".." means outside.
    if (rest == ".." || rest.rfind("../", 0) == 0) return std::nullopt;
    return rest;
}

bool leadsOutside(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::error_code ec;
    const auto canonicalRoot = std::filesystem::canonical(root, ec);
    if (ec) return true;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return true;
    return !relativePathBelow(canonicalRoot, resolved).has_value();
}

bool isValidXMLText(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight characters at a time while they are plain ASCII without
        // control characters, which is nearly all of a list.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            const std::uint64_t belowBlank = (word - 0x2020202020202020ull) & ~word & kHigh;
            if (((word & kHigh) | belowBlank) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!allowed) return false;
        i += len;
    }
    return true;
}

void releaseReadText(std::string& text, std::size_t upTo, std::size_t& released) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kStep = 1u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t from = std::max((begin + page - 1) / page * page, begin + released);
    const std::uintptr_t to = (begin + upTo) / page * page;
    if (to <= from || to - from < kStep) return;
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released = to - begin;
}

}  // namespace outside::Paperlyn::detail

#include "conversion/transcode/TranscodeArgumentText.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace mediorb::transcode_arguments {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text after leading blanks and the sign: (negative, rest).
std::pair<bool, std::string_view> splitSign(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    return {negative, text.substr(at)};
}

}  // namespace

WholeNumber readLeadingWholeNumber(std::string_view text) {
    const auto [negative, rest] = splitSign(text);
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits == 0) return {};
    // Read as the magnitude, so that the most negative number is no special case.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, magnitude);
    (void)end;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (error != std::errc() || magnitude > largest + (negative ? 1 : 0)) return {NumberStatus::outOfRange, 0};
    if (!negative) return {NumberStatus::read, static_cast<std::int64_t>(magnitude)};
    return {NumberStatus::read, magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude)};
}

DecimalNumber readLeadingDecimalNumber(std::string_view text) {
    const auto [negative, rest] = splitSign(text);
    std::size_t at = 0;
    std::size_t mantissaDigits = 0;
    while (at < rest.size() && isDigit(rest[at])) ++at, ++mantissaDigits;
    if (at < rest.size() && rest[at] == '.') {
        ++at;
        while (at < rest.size() && isDigit(rest[at])) ++at, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return {};
    // An exponent counts only when digits follow it ("2e" is 2).
    if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < rest.size() && (rest[exponent] == '+' || rest[exponent] == '-')) ++exponent;
        std::size_t exponentDigits = exponent;
        while (exponentDigits < rest.size() && isDigit(rest[exponentDigits])) ++exponentDigits;
        if (exponentDigits > exponent) at = exponentDigits;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + at, value, std::chars_format::general);
    (void)end;
    if (error == std::errc::result_out_of_range || (error == std::errc() && !std::isfinite(value)))
        return {NumberStatus::outOfRange, 0.0};
    if (error != std::errc()) return {};
    return {NumberStatus::read, negative ? -value : value};
}

std::optional<std::int64_t> wholeNumberWithin(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
    const WholeNumber number = readLeadingWholeNumber(text);
    if (number.status != NumberStatus::read || number.value < minimum || number.value > maximum) return std::nullopt;
    return number.value;
}

std::string wholeNumberProblem(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
    const WholeNumber number = readLeadingWholeNumber(text);
    if (number.status == NumberStatus::noNumber) return quoted(text) + " is no whole number";
    return quoted(text) + " is not a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

std::string lowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowercased(a) == lowercased(b);
}

std::string quoted(std::string_view text) {
    constexpr std::size_t kLongest = 160;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (text.size() > kLongest) out += "...";
    out += '"';
    return out;
}

bool isTimecodeText(std::string_view text) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return false;
    int fields[4] = {0, 0, 0, 0};
    for (int field = 0; field < 4; ++field) {
        const char high = text[static_cast<std::size_t>(field) * 3];
        const char low = text[static_cast<std::size_t>(field) * 3 + 1];
        if (!isDigit(high) || !isDigit(low)) return false;
        fields[field] = (high - '0') * 10 + (low - '0');
    }
    return fields[0] < 24 && fields[1] < 60 && fields[2] < 60;
}

}  // namespace mediorb::transcode_arguments

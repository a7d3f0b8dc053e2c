#include "outside/foundation/JsonCoding.hpp"

#include <cmath>
#include <limits>
#include <system_error>

namespace outside::foundation {

Result<std::string> jsonText(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return Error::make(kJsonErrorDomain, kJsonInvalidTextError, "The value cannot be written as JSON", e.what());
    }
}

Result<Json> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return Error::make(kJsonErrorDomain, kJsonInvalidTextError, "The data is not valid JSON", e.what());
    }
}

Json encodeDate(Date date) { return Json(date.timeIntervalSinceReferenceDate()); }

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string fileURLString(const std::filesystem::path& path, bool isDirectory) {
    std::filesystem::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        auto made = std::filesystem::absolute(path, ec);
        if (!ec) absolute = made;
    }
    const std::string& text = absolute.native();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    url.reserve(url.size() + text.size() * 3 + 1);
    for (unsigned char c : text) {
        if (isUnreserved(c) || c == '/') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0x0F]);
        }
    }
    if (isDirectory && url.back() != '/') url.push_back('/');
    return url;
}

std::optional<std::filesystem::path> pathFromFileURLString(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.size() < kScheme.size() || !equalsIgnoringAsciiCase(url.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringAsciiCase(host, "localhost")) return std::nullopt;
    std::string_view encoded = rest.substr(slash);
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        // A query or fragment has no meaning for a file and our writer never
        // makes one; refusing it keeps a stray "#" from cutting a path short.
        if (c == '?' || c == '#') return std::nullopt;
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        int hi = hexValue(encoded[i + 1]);
        int lo = hexValue(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        int byte = hi * 16 + lo;
        if (byte == 0) return std::nullopt;  // no path holds a NUL
        path.push_back(static_cast<char>(byte));
        i += 2;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t left = bytes.size() - i;
    if (left == 1) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (left == 2) {
        std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<Data> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding only at the end of the last group, and only as "x==" or "xx=".
                if (!last || k < 2) return std::nullopt;
                ++padding;
                v[k] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                          std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

namespace {

std::optional<std::int64_t> asInt64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // "5.0" is a whole number written with a point; 2.5 is not an integer.
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> asUInt64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d < 0.0 || d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

template <class T>
const char* typeDescription();
template <> const char* typeDescription<bool>() { return "a boolean"; }
template <> const char* typeDescription<std::int64_t>() { return "an integer"; }
template <> const char* typeDescription<std::uint64_t>() { return "an unsigned integer"; }
template <> const char* typeDescription<int>() { return "an integer"; }
template <> const char* typeDescription<double>() { return "a number"; }
template <> const char* typeDescription<std::string>() { return "a string"; }
template <> const char* typeDescription<Date>() { return "a date (a number)"; }
template <> const char* typeDescription<std::filesystem::path>() { return "a file URL string"; }
template <> const char* typeDescription<Data>() { return "a Base64 string"; }
template <> const char* typeDescription<Json>() { return "a value"; }

template <class T>
struct Tag {};

std::optional<bool> convert(const Json& v, Tag<bool>) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<std::int64_t> convert(const Json& v, Tag<std::int64_t>) {
    return asInt64(v);
}

std::optional<std::uint64_t> convert(const Json& v, Tag<std::uint64_t>) {
    return asUInt64(v);
}

std::optional<int> convert(const Json& v, Tag<int>) {
    auto i = asInt64(v);
    if (!i || *i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*i);
}

std::optional<double> convert(const Json& v, Tag<double>) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<std::string> convert(const Json& v, Tag<std::string>) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<Date> convert(const Json& v, Tag<Date>) {
    if (!v.is_number()) return std::nullopt;
    return Date::fromReferenceSeconds(v.get<double>());
}

std::optional<std::filesystem::path> convert(const Json& v, Tag<std::filesystem::path>) {
    if (!v.is_string()) return std::nullopt;
    return pathFromFileURLString(v.get_ref<const std::string&>());
}

std::optional<Data> convert(const Json& v, Tag<Data>) {
    if (!v.is_string()) return std::nullopt;
    return base64Decode(v.get_ref<const std::string&>());
}

std::optional<Json> convert(const Json& v, Tag<Json>) {
    return v;
}

}  // namespace

template <class T>
std::optional<T> jsonValueAs(const Json& value) {
    return convert(value, Tag<T>{});
}

JsonReader::JsonReader(const Json& object, std::string typeName) : object_(object), typeName_(std::move(typeName)) {
    if (!object_.is_object()) {
        failed_ = true;
        error_ = Error::make(kJsonErrorDomain, kJsonWrongTypeError, typeName_ + ": expected a JSON object");
    }
}

const Json* JsonReader::find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    return &*it;
}

bool JsonReader::has(const char* key) const {
    const Json* v = find(key);
    return v != nullptr && !v->is_null();
}

void JsonReader::fail(const char* key, const std::string& why) {
    if (failed_) return;
    failed_ = true;
    error_ = Error::make(kJsonErrorDomain, kJsonWrongTypeError, typeName_ + ": member \"" + key + "\" " + why);
}

template <class T>
T JsonReader::required(const char* key) {
    if (failed_) return T{};
    const Json* v = find(key);
    if (v == nullptr) {
        failed_ = true;
        error_ = Error::make(kJsonErrorDomain, kJsonMissingMemberError,
                             typeName_ + ": required member \"" + key + "\" is missing");
        return T{};
    }
    if (v->is_null()) {
        failed_ = true;
        error_ = Error::make(kJsonErrorDomain, kJsonWrongTypeError,
                             typeName_ + ": required member \"" + key + "\" is null, expected " +
                                 typeDescription<T>());
        return T{};
    }
    auto value = jsonValueAs<T>(*v);
    if (!value) {
        failed_ = true;
        error_ = Error::make(kJsonErrorDomain, kJsonWrongTypeError,
                             typeName_ + ": member \"" + key + "\" is not " + typeDescription<T>());
        return T{};
    }
    return std::move(*value);
}

template <class T>
std::optional<T> JsonReader::optional(const char* key) {
    if (failed_) return std::nullopt;
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto value = jsonValueAs<T>(*v);
    if (!value) {
        failed_ = true;
        error_ = Error::make(kJsonErrorDomain, kJsonWrongTypeError,
                             typeName_ + ": member \"" + key + "\" is not " + typeDescription<T>());
        return std::nullopt;
    }
    return value;
}

#define OUTSIDE_FOUNDATION_READER(T)                                  \
    template std::optional<T> jsonValueAs<T>(const Json& value);     \
    template T JsonReader::required<T>(const char* key);             \
    template std::optional<T> JsonReader::optional<T>(const char* key);

OUTSIDE_FOUNDATION_READER(bool)
OUTSIDE_FOUNDATION_READER(std::int64_t)
OUTSIDE_FOUNDATION_READER(std::uint64_t)
OUTSIDE_FOUNDATION_READER(int)
OUTSIDE_FOUNDATION_READER(double)
OUTSIDE_FOUNDATION_READER(std::string)
OUTSIDE_FOUNDATION_READER(Date)
OUTSIDE_FOUNDATION_READER(std::filesystem::path)
OUTSIDE_FOUNDATION_READER(Data)
OUTSIDE_FOUNDATION_READER(Json)

#undef OUTSIDE_FOUNDATION_READER

}  // namespace outside::foundation

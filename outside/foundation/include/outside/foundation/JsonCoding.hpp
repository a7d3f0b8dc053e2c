#pragma once
// The saved-record JSON conventions: compact UTF-8, dates as seconds since
// 2001-01-01 UTC, URLs as absolute file:// strings with percent-escapes, data as
// Base64, strict required members, unknown members ignored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::foundation {

using Json = nlohmann::json;
using Data = std::vector<std::uint8_t>;

inline constexpr const char* kJsonErrorDomain = "JSONCoding";
// Codes of the errors in that domain.
inline constexpr std::int64_t kJsonInvalidTextError = 1;    // not JSON, or not writable as JSON
inline constexpr std::int64_t kJsonMissingMemberError = 2;  // a required member is absent
inline constexpr std::int64_t kJsonWrongTypeError = 3;      // a member of the wrong type or value

// Compact UTF-8 text of a value; invalid UTF-8 in strings is an error, not replaced.
Result<std::string> jsonText(const Json& value);
Result<Json> parseJson(std::string_view text);

Json encodeDate(Date date);

// "file:///abs/path" with RFC 3986 percent-escapes. A relative path is made
// absolute against the current folder. isDirectory adds the trailing "/".
std::string fileURLString(const std::filesystem::path& path, bool isDirectory = false);
// The path of a file:// URL (percent-escapes decoded, a trailing "/" dropped);
// nothing for another scheme, a host other than empty or "localhost", or a bad escape.
std::optional<std::filesystem::path> pathFromFileURLString(std::string_view url);

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::optional<Data> base64Decode(std::string_view text);

// Reads members of one JSON object strictly. The first failure is kept and every
// later read answers an empty value, so a decoder reads all members and checks
// ok() once:
//   JsonReader r(json, "ChecksumActivity");
//   auto id = r.required<std::string>("activityId");
//   auto begin = r.optional<Date>("beginDate");
//   if (!r.ok()) return r.error();
// Supported T: bool, std::int64_t, std::uint64_t, int, double, std::string, Date,
// std::filesystem::path (a file URL string), Data (Base64), Json (any value).
// Integers refuse fractions, strings and booleans; a double takes any number.
// Null counts as absent for optional members and as wrong for required ones.
class JsonReader {
public:
    JsonReader(const Json& object, std::string typeName);

    template <class T>
    T required(const char* key);
    template <class T>
    std::optional<T> optional(const char* key);

    bool has(const char* key) const;
    bool ok() const { return !failed_; }
    const Error& error() const { return error_; }
    // Records a failure of the caller's own (an out-of-range enum value, say).
    void fail(const char* key, const std::string& why);

private:
    const Json* find(const char* key) const;
    const Json& object_;
    std::string typeName_;
    bool failed_ = false;
    Error error_;
};

// Converts one JSON value to T by the rules above; nothing when it does not fit.
template <class T>
std::optional<T> jsonValueAs(const Json& value);

}  // namespace outside::foundation

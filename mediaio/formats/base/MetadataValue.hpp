#pragma once
// Values of media metadata dictionaries. A value is one of: nothing (null), the
// unknown marker, a boolean, an unsigned or signed 64-bit integer (frame-rate codes,
// BCD timecodes and frame counts are unsigned), a double (durations, rates), a size
// (width and height), text, a file URL, a date, bytes, a list of values, or a nested
// dictionary. Values are immutable; lists and dictionaries inside a value are
// shared between copies.
//
// Dictionaries are keyed by text (the metadata keys of the outside constants) and,
// where a reader keys entries by track or channel number, by integers.
//
// Archive form (inside keyed archives of the foundation). The kinds CBOR tells apart
// by itself travel plain: null, booleans, unsigned integers, doubles, text, byte
// strings, arrays, and text-keyed dictionaries as plain maps. The unknown marker is
// the text kHDFMetadataValueUnknown. The other kinds are small archive objects:
//   {"$class": "HDFMetadataSignedNumber", "value": <integer>}
//   {"$class": "HDFMetadataSize", "width": <double>, "height": <double>}
//   {"$class": "HDFMetadataURL", "path": <text>}
//   {"$class": "HDFMetadataDate", "time": <seconds since 2001-01-01 UTC>}
//   {"$class": "HDFMetadataIntegerKeyedDictionary", "keys": [...], "values": [...]}
// An integer-keyed dictionary may also hold text keys: its "keys" then mixes
// integers and text. A plain map that carries "$class" is never a dictionary.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

class MetadataValue;

// A dictionary key: text or an integer. Integers sort before text.
class MetadataKey {
public:
    MetadataKey(const char* text) : key_(std::string(text)) {}
    MetadataKey(std::string text) : key_(std::move(text)) {}
    MetadataKey(std::string_view text) : key_(std::string(text)) {}
    MetadataKey(std::int64_t number) : key_(number) {}
    MetadataKey(int number) : key_(static_cast<std::int64_t>(number)) {}

    bool isInteger() const { return key_.index() == 0; }
    std::int64_t integer() const { return isInteger() ? std::get<0>(key_) : 0; }
    // The text of a text key; empty for an integer key.
    const std::string& text() const;

    friend bool operator==(const MetadataKey&, const MetadataKey&) = default;
    friend std::strong_ordering operator<=>(const MetadataKey& a, const MetadataKey& b) {
        return a.key_ <=> b.key_;
    }

private:
    std::variant<std::int64_t, std::string> key_;
};

using MetadataDictionary = std::map<MetadataKey, MetadataValue>;
using MetadataList = std::vector<MetadataValue>;

struct MetadataSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const MetadataSize&, const MetadataSize&) = default;
};

class MetadataValue {
public:
    enum class Kind { null, unknown, boolean, unsignedInteger, signedInteger, real, size, text, url, date, data,
                      list, dictionary };

    // Null.
    MetadataValue() = default;
    static MetadataValue unknown();
    static MetadataValue boolean(bool value);
    static MetadataValue unsignedInteger(std::uint64_t value);
    static MetadataValue signedInteger(std::int64_t value);
    static MetadataValue real(double value);
    static MetadataValue size(double width, double height);
    // Text equal to kHDFMetadataValueUnknown is the unknown marker.
    static MetadataValue text(std::string value);
    static MetadataValue url(std::filesystem::path path);
    static MetadataValue date(outside::foundation::Date value);
    static MetadataValue data(std::vector<std::uint8_t> bytes);
    static MetadataValue list(MetadataList values);
    static MetadataValue dictionary(MetadataDictionary entries);

    // Text is the commonest kind; numbers always name their kind.
    MetadataValue(const char* value) : MetadataValue(text(value)) {}
    MetadataValue(std::string value) : MetadataValue(text(std::move(value))) {}

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    bool isUnknown() const { return kind() == Kind::unknown; }
    // A number of any kind (boolean, integers, double).
    bool isNumber() const;

    // The value read as a number; nullopt for values that are no number.
    std::optional<std::uint64_t> unsignedValue() const;
    std::optional<std::int64_t> signedValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    // Typed readers: nullopt (or null) when the value is of another kind.
    std::optional<MetadataSize> sizeValue() const;
    const std::string* textValue() const;
    std::optional<std::filesystem::path> urlValue() const;
    std::optional<outside::foundation::Date> dateValue() const;
    const std::vector<std::uint8_t>* dataValue() const;
    const MetadataList* listValue() const;
    const MetadataDictionary* dictionaryValue() const;

    // Numbers compare by value whatever their kind (25 equals 25.0); every other
    // kind equals only the same kind with an equal value.
    friend bool operator==(const MetadataValue& a, const MetadataValue& b);

private:
    struct Unknown {
        friend bool operator==(Unknown, Unknown) { return true; }
    };
    struct Url {
        std::filesystem::path path;
        friend bool operator==(const Url&, const Url&) = default;
    };
    using Storage = std::variant<std::monostate, Unknown, bool, std::uint64_t, std::int64_t, double, MetadataSize,
                                 std::string, Url, outside::foundation::Date, std::shared_ptr<const std::vector<std::uint8_t>>,
                                 std::shared_ptr<const MetadataList>, std::shared_ptr<const MetadataDictionary>>;
    explicit MetadataValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

// Class names of the archive objects above; decoders add them to their allow-lists.
const std::set<std::string>& metadataArchiveClassNames();

nlohmann::json archiveMetadataValue(const MetadataValue& value);
nlohmann::json archiveMetadataDictionary(const MetadataDictionary& dictionary);

// Refuses what no archiving of a value writes: an archive object of another class,
// a dictionary key that is neither text nor an integer, keys and values of unequal
// count, a size or date without numbers.
outside::foundation::Result<MetadataValue> unarchiveMetadataValue(const nlohmann::json& archived);
// Accepts a plain map or an integer-keyed dictionary object.
outside::foundation::Result<MetadataDictionary> unarchiveMetadataDictionary(const nlohmann::json& archived);

// The entry for key, or nullptr.
const MetadataValue* metadataEntry(const MetadataDictionary& dictionary, const MetadataKey& key);

}  // namespace mediorb

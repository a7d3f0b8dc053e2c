/*
 * Builds, reads, compares and archives metadata values, each of which holds one alternative of a
 * variant. Factories fill the variant, and accessors give back its content or an empty answer when
 * the kind does not fit. Archiving walks a value recursively into JSON: kinds that JSON can tell
 * apart are written plainly, the others as objects tagged with a class name. Unarchiving reverses
 * this and stops at the first malformed element, so no partial value is returned. The writing and
 * reading halves must change together, because they share class and member names.
 */
#include "formats/base/MetadataValue.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
using json = nlohmann::json;

namespace {

// These names are written into archives and matched on reading, so renaming one makes archives
// that hold the old name unreadable.
constexpr const char* kSignedNumberClass = "HDFMetadataSignedNumber";
constexpr const char* kSizeClass = "HDFMetadataSize";
constexpr const char* kURLClass = "HDFMetadataURL";
constexpr const char* kDateClass = "HDFMetadataDate";
constexpr const char* kIntegerKeyedDictionaryClass = "HDFMetadataIntegerKeyedDictionary";

// Domain and code of every refusal of an archived value.
constexpr const char* kMetadataArchiveErrorDomain = "HDFMetadataArchive";
// Refusals share this one code; the text passed to malformed is what distinguishes them.
constexpr std::int64_t kMetadataArchiveMalformedError = 1;

fnd::Error malformed(std::string what) {
    return fnd::Error::make(kMetadataArchiveErrorDomain, kMetadataArchiveMalformedError,
                            "The archive holds a metadata value that cannot be read", std::move(what));
}

// Gives MetadataKey::text something lasting to refer to, since it returns a reference and an
// integer key has no string.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

// An integer key answers with the empty string, just as an empty text key does, so ask isInteger
// first to tell them apart. Without the guard, std::get would throw for an integer key.
const std::string& MetadataKey::text() const {
    return isInteger() ? emptyText() : std::get<1>(key_);
}

MetadataValue MetadataValue::unknown() { return MetadataValue(Storage(Unknown{})); }
MetadataValue MetadataValue::boolean(bool value) { return MetadataValue(Storage(value)); }
MetadataValue MetadataValue::unsignedInteger(std::uint64_t value) { return MetadataValue(Storage(value)); }
MetadataValue MetadataValue::signedInteger(std::int64_t value) { return MetadataValue(Storage(value)); }
MetadataValue MetadataValue::real(double value) { return MetadataValue(Storage(value)); }
MetadataValue MetadataValue::size(double width, double height) {
    return MetadataValue(Storage(MetadataSize{width, height}));
}
// The unknown marker never becomes a text value. This lets the marker, archived as an ordinary
// string, come back as unknown when unarchiveMetadataValue passes it through here.
MetadataValue MetadataValue::text(std::string value) {
    if (value == outside::Crossconst::kHDFMetadataValueUnknown) return unknown();
    return MetadataValue(Storage(std::move(value)));
}
MetadataValue MetadataValue::url(std::filesystem::path path) { return MetadataValue(Storage(Url{std::move(path)})); }
MetadataValue MetadataValue::date(fnd::Date value) { return MetadataValue(Storage(value)); }
// The bytes sit behind a shared pointer to const, so copies of the value share one buffer that
// none of them can alter. Lists and dictionaries are held the same way.
MetadataValue MetadataValue::data(std::vector<std::uint8_t> bytes) {
    return MetadataValue(Storage(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))));
}
MetadataValue MetadataValue::list(MetadataList values) {
    return MetadataValue(Storage(std::make_shared<const MetadataList>(std::move(values))));
}
MetadataValue MetadataValue::dictionary(MetadataDictionary entries) {
    return MetadataValue(Storage(std::make_shared<const MetadataDictionary>(std::move(entries))));
}

// The variant index is cast straight to Kind, so the enumerators must stand in the same order as
// the alternatives of Storage. Moving one without the other would mislabel values.
MetadataValue::Kind MetadataValue::kind() const { return static_cast<Kind>(storage_.index()); }

// Booleans count as numbers, which is why operator== finds true equal to 1.
bool MetadataValue::isNumber() const {
    const Kind k = kind();
    return k == Kind::boolean || k == Kind::unsignedInteger || k == Kind::signedInteger || k == Kind::real;
}

std::optional<std::uint64_t> MetadataValue::unsignedValue() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(storage_) ? 1u : 0u;
        case Kind::unsignedInteger: return std::get<std::uint64_t>(storage_);
        case Kind::signedInteger: return static_cast<std::uint64_t>(std::get<std::int64_t>(storage_));
        case Kind::real: {
            const double d = std::get<double>(storage_);
            // The limit is 2^64, the first double too large for the type. Casting a value outside
            // the range, an infinity or a NaN would be undefined behaviour.
            if (!std::isfinite(d) || d < 0.0 || d >= 18446744073709551616.0) return std::nullopt;
            return static_cast<std::uint64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> MetadataValue::signedValue() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(storage_) ? 1 : 0;
        // Values above 9223372036854775807 come out negative: 18446744073709551615 reads as -1.
        case Kind::unsignedInteger: return static_cast<std::int64_t>(std::get<std::uint64_t>(storage_));
        case Kind::signedInteger: return std::get<std::int64_t>(storage_);
        case Kind::real: {
            const double d = std::get<double>(storage_);
            // The bounds differ because -2^63 fits the type and 2^63 does not.
            if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> MetadataValue::doubleValue() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::unsignedInteger: return static_cast<double>(std::get<std::uint64_t>(storage_));
        case Kind::signedInteger: return static_cast<double>(std::get<std::int64_t>(storage_));
        case Kind::real: return std::get<double>(storage_);
        default: return std::nullopt;
    }
}

std::optional<bool> MetadataValue::boolValue() const {
    if (kind() == Kind::boolean) return std::get<bool>(storage_);
    // Numbers other than booleans are true unless they equal zero, so -1 and NaN both read as
    // true.
    if (auto d = doubleValue()) return *d != 0.0;
    return std::nullopt;
}

std::optional<MetadataSize> MetadataValue::sizeValue() const {
    if (kind() != Kind::size) return std::nullopt;
    return std::get<MetadataSize>(storage_);
}

// The pointer refers into this value and is null for other kinds; it must not outlive the value or
// be used after an assignment to it.
const std::string* MetadataValue::textValue() const { return std::get_if<std::string>(&storage_); }

std::optional<std::filesystem::path> MetadataValue::urlValue() const {
    if (const auto* u = std::get_if<Url>(&storage_)) return u->path;
    return std::nullopt;
}

std::optional<fnd::Date> MetadataValue::dateValue() const {
    if (const auto* d = std::get_if<fnd::Date>(&storage_)) return *d;
    return std::nullopt;
}

// Null means another kind, whereas empty data gives a pointer to an empty vector. The bytes belong
// to the shared buffer and last as long as some value holds it.
const std::vector<std::uint8_t>* MetadataValue::dataValue() const {
    const auto* p = std::get_if<std::shared_ptr<const std::vector<std::uint8_t>>>(&storage_);
    return p ? p->get() : nullptr;
}

const MetadataList* MetadataValue::listValue() const {
    const auto* p = std::get_if<std::shared_ptr<const MetadataList>>(&storage_);
    return p ? p->get() : nullptr;
}

const MetadataDictionary* MetadataValue::dictionaryValue() const {
    const auto* p = std::get_if<std::shared_ptr<const MetadataDictionary>>(&storage_);
    return p ? p->get() : nullptr;
}

// Compares numbers across kinds, so true, unsigned 1, signed 1 and real 1.0 are equal; other
// values must share a kind.
bool operator==(const MetadataValue& a, const MetadataValue& b) {
    using Kind = MetadataValue::Kind;
    if (a.isNumber() && b.isNumber()) {
        const bool aReal = a.kind() == Kind::real;
        const bool bReal = b.kind() == Kind::real;
        // One real operand moves the comparison to double, with its rounding of large integers. A
        // NaN equals nothing, itself included.
        if (aReal || bReal) return *a.doubleValue() == *b.doubleValue();
        // Integers: equal when both are negative and equal, or both are not
        // negative and equal as unsigned numbers.
        const bool aNegative = a.kind() == Kind::signedInteger && *a.signedValue() < 0;
        const bool bNegative = b.kind() == Kind::signedInteger && *b.signedValue() < 0;
        // Without this sign check, signed -1 would wrap and equal unsigned 18446744073709551615.
        if (aNegative != bNegative) return false;
        return aNegative ? *a.signedValue() == *b.signedValue() : *a.unsignedValue() == *b.unsignedValue();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        // These three kinds are compared by content, because the variant's own comparison would
        // compare the shared pointers and call equal copies different.
        case Kind::data: return *a.dataValue() == *b.dataValue();
        case Kind::list: return *a.listValue() == *b.listValue();
        case Kind::dictionary: return *a.dictionaryValue() == *b.dictionaryValue();
        default: return a.storage_ == b.storage_;
    }
}

const std::set<std::string>& metadataArchiveClassNames() {
    static const std::set<std::string> names{kSignedNumberClass, kSizeClass, kURLClass, kDateClass,
                                             kIntegerKeyedDictionaryClass};
    return names;
}

// Chooses between a plain JSON map and a tagged object with parallel arrays. A dictionary mapping
// 1 to a and x to b becomes keys [1, "x"] and values ["a", "b"], whichever order its keys sort in.
// One unsuitable key moves the whole dictionary to the second form.
json archiveMetadataDictionary(const MetadataDictionary& dictionary) {
    // A plain map serves while every key is text; a text key "$class" would make
    // the map read as an archive object, so it takes the keyed form as well.
    bool plain = true;
    for (const auto& [key, value] : dictionary) {
        if (key.isInteger() || key.text() == fnd::kArchiveClassKey) {
            plain = false;
            break;
        }
    }
    if (plain) {
        json object = json::object();
        for (const auto& [key, value] : dictionary) object[key.text()] = archiveMetadataValue(value);
        return object;
    }
    // JSON map keys are strings, so integer 5 and text 5 would collide there; the arrays keep the
    // key's own type, and the same index pairs a key with its value.
    json object = fnd::archiveObject(kIntegerKeyedDictionaryClass);
    json keys = json::array();
    json values = json::array();
    for (const auto& [key, value] : dictionary) {
        if (key.isInteger()) {
            keys.push_back(key.integer());
        } else {
            keys.push_back(key.text());
        }
        values.push_back(archiveMetadataValue(value));
    }
    object["keys"] = std::move(keys);
    object["values"] = std::move(values);
    return object;
}

json archiveMetadataValue(const MetadataValue& value) {
    using Kind = MetadataValue::Kind;
    switch (value.kind()) {
        case Kind::null: return nullptr;
        case Kind::unknown: return outside::Crossconst::kHDFMetadataValueUnknown;
        case Kind::boolean: return *value.boolValue();
        case Kind::unsignedInteger: return *value.unsignedValue();
        case Kind::signedInteger: {
            // Signed numbers are wrapped because a plain 5 would be read back as unsigned, losing
            // the kind.
            json object = fnd::archiveObject(kSignedNumberClass);
            object["value"] = *value.signedValue();
            return object;
        }
        case Kind::real: return *value.doubleValue();
        case Kind::size: {
            json object = fnd::archiveObject(kSizeClass);
            object["width"] = value.sizeValue()->width;
            object["height"] = value.sizeValue()->height;
            return object;
        }
        case Kind::text: return *value.textValue();
        case Kind::url: {
            json object = fnd::archiveObject(kURLClass);
            object["path"] = value.urlValue()->string();
            return object;
        }
        case Kind::date: {
            json object = fnd::archiveObject(kDateClass);
            // Stored as seconds from the reference date, which fromReferenceSeconds takes back on
            // reading.
            object["time"] = value.dateValue()->timeIntervalSinceReferenceDate();
            return object;
        }
        case Kind::data: return json::binary(*value.dataValue());
        case Kind::list: {
            json array = json::array();
            for (const auto& element : *value.listValue()) array.push_back(archiveMetadataValue(element));
            return array;
        }
        case Kind::dictionary: return archiveMetadataDictionary(*value.dictionaryValue());
    }
    return nullptr;
}

namespace {

fnd::Result<MetadataDictionary> unarchiveKeyedDictionary(const json& object) {
    auto keys = object.find("keys");
    auto values = object.find("values");
    // The existence checks guard the dereferences after them, and equal sizes let the loop index
    // both arrays with i.
    if (keys == object.end() || values == object.end() || !keys->is_array() || !values->is_array() ||
        keys->size() != values->size()) {
        return malformed("a keyed dictionary without matching keys and values");
    }
    MetadataDictionary dictionary;
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const json& key = (*keys)[i];
        auto value = unarchiveMetadataValue((*values)[i]);
        if (!value) return value.error();
        if (key.is_string()) {
            // A repeated key overwrites the earlier entry: keys [1, 1] with values ["a", "b"]
            // leave 1 mapped to b.
            dictionary.insert_or_assign(MetadataKey(key.get<std::string>()), std::move(*value));
        } else if (key.is_number_unsigned()) {
            // Must come before the is_number_integer branch, which also accepts unsigned numbers.
            // A parsed non-negative key arrives here, and the limit keeps a key such as
            // 18446744073709551615 from turning into -1.
            const auto number = key.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return malformed("a dictionary key out of range");
            }
            dictionary.insert_or_assign(MetadataKey(static_cast<std::int64_t>(number)), std::move(*value));
        } else if (key.is_number_integer()) {
            dictionary.insert_or_assign(MetadataKey(key.get<std::int64_t>()), std::move(*value));
        } else {
            return malformed("a dictionary key that is neither text nor an integer");
        }
    }
    return dictionary;
}

// Accepts integers as well as reals, so a width written as 1920 reads as 1920.0. A missing member
// and one of another kind both give no value.
std::optional<double> numberMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

fnd::Result<MetadataDictionary> unarchiveMetadataDictionary(const json& archived) {
    if (!archived.is_object()) return malformed("a dictionary that is no map");
    // A class key rules out the plain form, so such an object must be the keyed dictionary or it
    // is refused. In the plain form a key stays text even when it looks like a number.
    if (archived.contains(fnd::kArchiveClassKey)) {
        if (fnd::archiveClassName(archived) != kIntegerKeyedDictionaryClass) {
            return malformed("an object of class " + fnd::archiveClassName(archived) + " where a dictionary belongs");
        }
        return unarchiveKeyedDictionary(archived);
    }
    MetadataDictionary dictionary;
    for (const auto& [key, element] : archived.items()) {
        auto value = unarchiveMetadataValue(element);
        if (!value) return value.error();
        dictionary.insert_or_assign(MetadataKey(key), std::move(*value));
    }
    return dictionary;
}

// Maps the JSON type back to a kind, recursing into arrays and objects. Plain integers follow
// their JSON storage: a parsed 5 becomes unsigned and -5 signed. Objects leave the switch and are
// sorted out by class name below.
fnd::Result<MetadataValue> unarchiveMetadataValue(const json& archived) {
    switch (archived.type()) {
        case json::value_t::null: return MetadataValue();
        case json::value_t::boolean: return MetadataValue::boolean(archived.get<bool>());
        case json::value_t::number_unsigned: return MetadataValue::unsignedInteger(archived.get<std::uint64_t>());
        case json::value_t::number_integer: return MetadataValue::signedInteger(archived.get<std::int64_t>());
        case json::value_t::number_float: return MetadataValue::real(archived.get<double>());
        case json::value_t::string: return MetadataValue::text(archived.get<std::string>());
        case json::value_t::binary: return MetadataValue::data(archived.get_binary());
        case json::value_t::array: {
            MetadataList values;
            values.reserve(archived.size());
            for (const auto& element : archived) {
                auto value = unarchiveMetadataValue(element);
                if (!value) return value.error();
                values.push_back(std::move(*value));
            }
            return MetadataValue::list(std::move(values));
        }
        case json::value_t::object: break;
        default: return malformed("a value of no known kind");
    }

    if (!archived.contains(fnd::kArchiveClassKey)) {
        auto dictionary = unarchiveMetadataDictionary(archived);
        if (!dictionary) return dictionary.error();
        return MetadataValue::dictionary(std::move(*dictionary));
    }
    const std::string className = fnd::archiveClassName(archived);
    if (className == kSignedNumberClass) {
        auto it = archived.find("value");
        if (it == archived.end() || !it->is_number_integer()) return malformed("a signed number without its value");
        // is_number_integer is also true for unsigned storage, which a parsed 5 has. Values above
        // the signed maximum are refused here, as the conversion below would make them negative.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return malformed("a signed number out of range");
        }
        return MetadataValue::signedInteger(it->get<std::int64_t>());
    }
    if (className == kSizeClass) {
        auto width = numberMember(archived, "width");
        auto height = numberMember(archived, "height");
        if (!width || !height) return malformed("a size without width and height");
        return MetadataValue::size(*width, *height);
    }
    if (className == kURLClass) {
        auto it = archived.find("path");
        if (it == archived.end() || !it->is_string()) return malformed("a URL without its path");
        return MetadataValue::url(it->get<std::string>());
    }
    if (className == kDateClass) {
        auto time = numberMember(archived, "time");
        if (!time) return malformed("a date without its time");
        return MetadataValue::date(fnd::Date::fromReferenceSeconds(*time));
    }
    // Goes to the keyed reader directly, since the class has already been matched.
    if (className == kIntegerKeyedDictionaryClass) {
        auto dictionary = unarchiveKeyedDictionary(archived);
        if (!dictionary) return dictionary.error();
        return MetadataValue::dictionary(std::move(*dictionary));
    }
    return malformed("an object of class " + (className.empty() ? std::string("(none)") : className));
}

// Null means the key is absent; a key stored with a null value still gives a pointer. The pointer
// refers into the dictionary and must not outlive the entry.
const MetadataValue* metadataEntry(const MetadataDictionary& dictionary, const MetadataKey& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace mediorb

#pragma once
// The vocabulary of criteria rows: what a row tests, the operators and values its
// right-hand side holds, their saved raw values, the editor's titles, the words
// of the report's phrases, and the kind and unit tables behind them. Every table
// is built once on first use (function-local statics) and never changes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "outside/metadata/Predicate.hpp"

namespace sumwise {

enum class FileCriteriaLeftHandOption {
    name,
    cameraFormat,
    cameraManufacturer,
    fileSize,
    checksum,
    creationDate,
    modificationDate,
    fileType,
};
// The raw value is the case name; only these eight texts convert back (case matters).
const char* rawValue(FileCriteriaLeftHandOption option);
std::optional<FileCriteriaLeftHandOption> fileCriteriaLeftHandOptionFromRawValue(std::string_view text);

enum class FileCriteriaNameOption : std::int64_t { matches = 0, contains = 1, hasPrefix = 2, hasSuffix = 3 };
std::optional<FileCriteriaNameOption> fileCriteriaNameOptionFromRawValue(std::int64_t raw);

enum class FileCriteriaTypeOption : std::int64_t {
    any = 0,
    application = 1,
    archive = 2,
    audio = 3,
    document = 4,
    executable = 5,
    folder = 6,
    image = 7,
    movie = 8,
    music = 9,
    pdf = 10,
    presentation = 11,
    text = 12,
    userDefined = 13,
};
std::optional<FileCriteriaTypeOption> fileCriteriaTypeOptionFromRawValue(std::int64_t raw);

enum class FileCriteriaDateOption : std::int64_t {
    withinSpecifiedDateInterval = 0,
    exact = 1,
    before = 2,
    after = 3,
    today = 4,
    yesterday = 5,
    thisWeek = 6,
    thisMonth = 7,
    thisYear = 8,
};
std::optional<FileCriteriaDateOption> fileCriteriaDateOptionFromRawValue(std::int64_t raw);

enum class FileCriteriaSizeComparisonOption : std::int64_t { greaterThanOrEqual = 0, lessThanOrEqual = 1, equals = 2 };
std::optional<FileCriteriaSizeComparisonOption> fileCriteriaSizeComparisonOptionFromRawValue(std::int64_t raw);

// A bit set over a signed 64-bit raw value; a size row holds one of the four
// decimal unit multipliers.
struct FileCriteriaSizeValueOptions {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t kilobyte = 1000;
    static constexpr std::int64_t megabyte = 1000000;
    static constexpr std::int64_t gigabyte = 1000000000;
    static constexpr std::int64_t terabyte = 1000000000000;

    constexpr FileCriteriaSizeValueOptions() = default;
    constexpr explicit FileCriteriaSizeValueOptions(std::int64_t raw) : rawValue(raw) {}
    static FileCriteriaSizeValueOptions fromMembers(const std::vector<FileCriteriaSizeValueOptions>& members);

    constexpr FileCriteriaSizeValueOptions unionWith(FileCriteriaSizeValueOptions o) const { return FileCriteriaSizeValueOptions(rawValue | o.rawValue); }
    constexpr FileCriteriaSizeValueOptions intersection(FileCriteriaSizeValueOptions o) const { return FileCriteriaSizeValueOptions(rawValue & o.rawValue); }
    constexpr FileCriteriaSizeValueOptions symmetricDifference(FileCriteriaSizeValueOptions o) const { return FileCriteriaSizeValueOptions(rawValue ^ o.rawValue); }
    constexpr FileCriteriaSizeValueOptions subtracting(FileCriteriaSizeValueOptions o) const { return FileCriteriaSizeValueOptions(rawValue & ~o.rawValue); }
    constexpr void insert(FileCriteriaSizeValueOptions o) { rawValue |= o.rawValue; }
    constexpr void remove(FileCriteriaSizeValueOptions o) { rawValue &= ~o.rawValue; }
    constexpr void update(FileCriteriaSizeValueOptions o) { rawValue |= o.rawValue; }
    constexpr bool contains(FileCriteriaSizeValueOptions o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool isSubset(FileCriteriaSizeValueOptions o) const { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isSuperset(FileCriteriaSizeValueOptions o) const { return o.isSubset(*this); }
    constexpr bool isDisjoint(FileCriteriaSizeValueOptions o) const { return (rawValue & o.rawValue) == 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    friend constexpr bool operator==(FileCriteriaSizeValueOptions a, FileCriteriaSizeValueOptions b) = default;
};

using CompoundPredicateType = outside::metadata::CompoundPredicateType;

// Title and word tables. A case a table lacks has no entry.
const std::map<FileCriteriaLeftHandOption, std::string>& leftHandOptionTitles();
const std::map<FileCriteriaNameOption, std::string>& nameOptionTitles();
const std::map<FileCriteriaNameOption, std::string>& nameOperatorKeywords();
const std::map<FileCriteriaNameOption, std::string>& namePhraseWords();
const std::map<FileCriteriaTypeOption, std::string>& kindTitles();
const std::map<FileCriteriaTypeOption, std::string>& kindPhraseWords();
// Kind tables in table order (application first); each list in its given order.
const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& kindIdentifierTable();
const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& kindExtensionTable();
const std::map<FileCriteriaDateOption, std::string>& dateOptionTitles();
const std::map<DateInterval, std::string>& dateIntervalTitles();
// Titles and operator keywords at once (">=", "<=", "==").
const std::map<FileCriteriaSizeComparisonOption, std::string>& sizeComparisonTitles();
const std::map<std::int64_t, std::string>& unitTitles();
const std::map<CompoundPredicateType, std::string>& compoundOptionTitles();
// Attribute words of the phrases, in table order: each word with its attributes.
const std::vector<std::pair<std::string, std::vector<std::string>>>& attributePhraseWords();

// A row of a kind table, or nothing for any and userDefined.
const std::vector<std::string>* kindIdentifiers(FileCriteriaTypeOption kind);
const std::vector<std::string>* kindExtensions(FileCriteriaTypeOption kind);

// Looks a case up; nothing when the table lacks it.
template <class Map, class Key>
std::optional<typename Map::mapped_type> lookup(const Map& table, const Key& key) {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace sumwise

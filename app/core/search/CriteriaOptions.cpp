/*
 * Turns saved raw values back into the enum cases of a criteria row and holds the fixed tables of
 * titles, operator keywords and kind data for those cases. The numeric conversions share one range
 * check, while the left-hand option is matched by its text through rawValue. The keyword, kind and
 * attribute tables are also searched by criteriaPhrases, which stops at the first hit, so the
 * order of their entries shapes its result. The tables are handed out by reference to static
 * objects, so callers may keep pointers into them while the program runs.
 */
#include "search/CriteriaOptions.hpp"

namespace sumwise {

namespace {
// Requires an enum whose cases run from 0 to last without gaps, because the check looks at the two
// ends alone before the cast. With last 3 for the name options, raw 3 becomes hasSuffix, while 4
// and -1 give nothing. A case added at the end of an enum stays unreadable until the bound in its
// caller is raised too.
template <class E>
std::optional<E> enumInRange(std::int64_t raw, std::int64_t last) {
    if (raw < 0 || raw > last) return std::nullopt;
    return static_cast<E>(raw);
}
}  // namespace

// The switch has no default, so a compiler with switch warnings enabled can point out a new case
// that was left out. These texts are also written to JSON as leftHand; after changing one, rows
// saved with the old text no longer match their option.
const char* rawValue(FileCriteriaLeftHandOption option) {
    switch (option) {
    case FileCriteriaLeftHandOption::name: return "name";
    case FileCriteriaLeftHandOption::cameraFormat: return "cameraFormat";
    case FileCriteriaLeftHandOption::cameraManufacturer: return "cameraManufacturer";
    case FileCriteriaLeftHandOption::fileSize: return "fileSize";
    case FileCriteriaLeftHandOption::checksum: return "checksum";
    case FileCriteriaLeftHandOption::creationDate: return "creationDate";
    case FileCriteriaLeftHandOption::modificationDate: return "modificationDate";
    case FileCriteriaLeftHandOption::fileType: return "fileType";
    }
    // Reached only for a value outside the listed cases, such as one made by a cast.
    return "name";
}

// Compares the text with rawValue of the listed options, so both directions share one spelling. A
// new case must be added to this list as well, or its text is written but not recognised on
// reading.
std::optional<FileCriteriaLeftHandOption> fileCriteriaLeftHandOptionFromRawValue(std::string_view text) {
    for (auto option : {FileCriteriaLeftHandOption::name, FileCriteriaLeftHandOption::cameraFormat,
                        FileCriteriaLeftHandOption::cameraManufacturer, FileCriteriaLeftHandOption::fileSize,
                        FileCriteriaLeftHandOption::checksum, FileCriteriaLeftHandOption::creationDate,
                        FileCriteriaLeftHandOption::modificationDate, FileCriteriaLeftHandOption::fileType}) {
        if (text == rawValue(option)) return option;
    }
    return std::nullopt;
}

std::optional<FileCriteriaNameOption> fileCriteriaNameOptionFromRawValue(std::int64_t raw) {
    return enumInRange<FileCriteriaNameOption>(raw, 3);
}
// The bound 13 is userDefined, so any (0) and userDefined both convert, although neither has a row
// in the kind tables.
std::optional<FileCriteriaTypeOption> fileCriteriaTypeOptionFromRawValue(std::int64_t raw) {
    return enumInRange<FileCriteriaTypeOption>(raw, 13);
}
std::optional<FileCriteriaDateOption> fileCriteriaDateOptionFromRawValue(std::int64_t raw) {
    return enumInRange<FileCriteriaDateOption>(raw, 8);
}
std::optional<FileCriteriaSizeComparisonOption> fileCriteriaSizeComparisonOptionFromRawValue(std::int64_t raw) {
    return enumInRange<FileCriteriaSizeComparisonOption>(raw, 2);
}

// Joins the members with a bitwise OR, not a sum: 1000 and 1000000 give 1000424, which is no
// longer one of the unit multipliers. An empty list gives the empty set, raw value 0, and
// duplicates change nothing.
FileCriteriaSizeValueOptions FileCriteriaSizeValueOptions::fromMembers(
    const std::vector<FileCriteriaSizeValueOptions>& members) {
    FileCriteriaSizeValueOptions set;
    for (auto m : members) set.insert(m);
    return set;
}

// Has no entry for cameraFormat and checksum, so a caller must be ready for a missing title, as
// lookup is.
const std::map<FileCriteriaLeftHandOption, std::string>& leftHandOptionTitles() {
    // C++ runs this initialisation once even when several threads make the first call together,
    // and later calls just read the finished table.
    static const std::map<FileCriteriaLeftHandOption, std::string> table{
        {FileCriteriaLeftHandOption::name, "Name"},
        {FileCriteriaLeftHandOption::cameraManufacturer, "Manufacturer"},
        {FileCriteriaLeftHandOption::fileSize, "Size"},
        {FileCriteriaLeftHandOption::creationDate, "Created date"},
        {FileCriteriaLeftHandOption::modificationDate, "Last modified date"},
        {FileCriteriaLeftHandOption::fileType, "Kind"},
    };
    return table;
}

const std::map<FileCriteriaNameOption, std::string>& nameOptionTitles() {
    static const std::map<FileCriteriaNameOption, std::string> table{
        {FileCriteriaNameOption::matches, "matches"},
        {FileCriteriaNameOption::contains, "contains"},
        {FileCriteriaNameOption::hasPrefix, "begins with"},
        {FileCriteriaNameOption::hasSuffix, "ends with"},
    };
    return table;
}

// These are the texts criteriaPhrases looks for in the operator token of a printed predicate, so
// they must stay as the predicate prints them. The words for readers are in nameOptionTitles and
// namePhraseWords.
const std::map<FileCriteriaNameOption, std::string>& nameOperatorKeywords() {
    static const std::map<FileCriteriaNameOption, std::string> table{
        {FileCriteriaNameOption::matches, "=="},
        {FileCriteriaNameOption::contains, "CONTAINS"},
        {FileCriteriaNameOption::hasPrefix, "BEGINSWITH"},
        {FileCriteriaNameOption::hasSuffix, "ENDSWITH"},
    };
    return table;
}

// Needs the same keys as nameOperatorKeywords: criteriaPhrases finds the option by its keyword
// there and then takes its word from here.
const std::map<FileCriteriaNameOption, std::string>& namePhraseWords() {
    static const std::map<FileCriteriaNameOption, std::string> table{
        {FileCriteriaNameOption::matches, "matches"},
        {FileCriteriaNameOption::contains, "contains"},
        {FileCriteriaNameOption::hasPrefix, "has prefix"},
        {FileCriteriaNameOption::hasSuffix, "has suffix"},
    };
    return table;
}

const std::map<FileCriteriaTypeOption, std::string>& kindTitles() {
    using K = FileCriteriaTypeOption;
    static const std::map<K, std::string> table{
        {K::any, "Any"},           {K::application, "Application"}, {K::archive, "Archive"},
        {K::audio, "Audio"},       {K::document, "Document"},       {K::executable, "Executable"},
        {K::folder, "Folder"},     {K::image, "Image"},             {K::movie, "Movie"},
        {K::music, "Music"},       {K::pdf, "PDF"},                 {K::presentation, "Presentation"},
        {K::text, "Text"},         {K::userDefined, "Other"},
    };
    return table;
}

// Words for the kinds that have rows in the kind tables, with some differing from the titles:
// folder reads "directory" and application reads "app".
const std::map<FileCriteriaTypeOption, std::string>& kindPhraseWords() {
    using K = FileCriteriaTypeOption;
    static const std::map<K, std::string> table{
        {K::application, "app"},   {K::archive, "archive"}, {K::audio, "audio"},
        {K::document, "document"}, {K::executable, "executable"}, {K::folder, "directory"},
        {K::image, "image"},       {K::movie, "movie"},     {K::music, "music"},
        {K::pdf, "pdf"},           {K::presentation, "presentation"}, {K::text, "text"},
    };
    return table;
}

// A vector of pairs rather than a map keeps the order as written, which decides between kinds that
// share an identifier. "public.executable" stands under both application and executable, and a
// search from the top finds application first; "public.audio" likewise finds audio before music.
const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& kindIdentifierTable() {
    using K = FileCriteriaTypeOption;
    static const std::vector<std::pair<K, std::vector<std::string>>> table{
        {K::application, {"com.apple.application-bundle", "com.apple.application", "public.executable"}},
        {K::archive, {"public.archive", "com.apple.package"}},
        {K::audio, {"public.audio"}},
        {K::document, {"public.content", "public.item", "public.data"}},
        {K::executable, {"public.executable"}},
        {K::folder, {"public.directory"}},
        {K::image, {"public.image"}},
        {K::movie, {"public.movie"}},
        {K::music, {"public.audio"}},
        {K::pdf, {"com.adobe.pdf"}},
        {K::presentation, {"public.presentation"}},
        {K::text, {"public.text"}},
    };
    return table;
}

// The audio list is declared ahead of the table because it is copied into two rows, audio and
// music, when the table is built. Order matters here too: "txt" stands under document and text,
// and a search from the top stops at document.
const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& kindExtensionTable() {
    using K = FileCriteriaTypeOption;
    static const std::vector<std::string> audio{"wav", "aif", "aiff", "au", "flac", "m4a", "m4r", "mp3", "wma", "caf"};
    static const std::vector<std::pair<K, std::vector<std::string>>> table{
        {K::application, {"app"}},
        {K::archive, {"zip", "bundle", "dmg", "xarchive", "plugin", "pkg", "xpc", "jar", "fcpbundle", "component"}},
        {K::audio, audio},
        {K::document, {"doc", "docx", "xml", "mhl", "pdf", "odf", "ods", "odt", "xls", "xlsx", "ppt", "pptx", "rtf", "txt"}},
        {K::executable, {"exe", "app", "js"}},
        {K::folder, {"folder"}},
        {K::image, {"png", "tiff", "tif", "jpg", "gif", "ari", "arx", "bmp", "raw", "rmf", "dng", "dpx", "jpeg"}},
        {K::movie, {"mov"}},
        {K::music, audio},
        {K::pdf, {"pdf"}},
        {K::presentation, {"ppt", "pptx", "key", "pot"}},
        {K::text, {"txt", "rtf"}},
    };
    return table;
}

namespace {
// Returns a pointer into the table passed in, so that table must outlive the result. The static
// tables used below do; a temporary one would leave the pointer dangling.
const std::vector<std::string>* row(const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& table,
                                    FileCriteriaTypeOption kind) {
    for (const auto& [k, values] : table)
        if (k == kind) return &values;
    return nullptr;
}
}  // namespace

const std::vector<std::string>* kindIdentifiers(FileCriteriaTypeOption kind) { return row(kindIdentifierTable(), kind); }
const std::vector<std::string>* kindExtensions(FileCriteriaTypeOption kind) { return row(kindExtensionTable(), kind); }

const std::map<FileCriteriaDateOption, std::string>& dateOptionTitles() {
    using D = FileCriteriaDateOption;
    static const std::map<D, std::string> table{
        {D::withinSpecifiedDateInterval, "within last"}, {D::exact, "exactly"}, {D::before, "before"},
        {D::after, "after"}, {D::today, "today"}, {D::yesterday, "yesterday"}, {D::thisWeek, "this week"},
        {D::thisMonth, "this month"}, {D::thisYear, "this year"},
    };
    return table;
}

const std::map<DateInterval, std::string>& dateIntervalTitles() {
    static const std::map<DateInterval, std::string> table{
        {DateInterval::day, "days"}, {DateInterval::week, "weeks"}, {DateInterval::month, "months"},
        {DateInterval::year, "years"},
    };
    return table;
}

// criteriaPhrases searches these titles as operator keywords, so rewording one for display would
// also stop it from being found in a printed predicate.
const std::map<FileCriteriaSizeComparisonOption, std::string>& sizeComparisonTitles() {
    static const std::map<FileCriteriaSizeComparisonOption, std::string> table{
        {FileCriteriaSizeComparisonOption::greaterThanOrEqual, ">="},
        {FileCriteriaSizeComparisonOption::lessThanOrEqual, "<="},
        {FileCriteriaSizeComparisonOption::equals, "=="},
    };
    return table;
}

// Keyed by the exact multiplier, so the raw value of a combined set finds no title.
const std::map<std::int64_t, std::string>& unitTitles() {
    static const std::map<std::int64_t, std::string> table{
        {FileCriteriaSizeValueOptions::kilobyte, "KB"},
        {FileCriteriaSizeValueOptions::megabyte, "MB"},
        {FileCriteriaSizeValueOptions::gigabyte, "GB"},
        {FileCriteriaSizeValueOptions::terabyte, "TB"},
    };
    return table;
}

const std::map<CompoundPredicateType, std::string>& compoundOptionTitles() {
    static const std::map<CompoundPredicateType, std::string> table{
        {CompoundPredicateType::andPredicate, "All"},
        {CompoundPredicateType::orPredicate, "Any"},
        {CompoundPredicateType::notPredicate, "None"},
    };
    return table;
}

// An attribute that is absent here makes criteriaPhrases skip the comparison that uses it. Several
// attributes may share one word, as the three name attributes do.
const std::vector<std::pair<std::string, std::vector<std::string>>>& attributePhraseWords() {
    namespace md = outside::metadata;
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"name", {md::kMDItemFSName, md::kMDItemDisplayName, md::kMDItemTitle}},
        {"size", {md::kMDItemFSSize}},
        {"creation date", {md::kMDItemFSCreationDate}},
        {"modified date", {md::kMDItemFSContentChangeDate}},
    };
    return table;
}

}  // namespace sumwise

/*
 * Translates single search criteria into query predicates and turns typed numbers into checked
 * integers. The two operator helpers map the option enums to predicate operators, and the public
 * builders combine these with metadata attributes. File-type predicates are assembled from the
 * content-type and file-name builders, and both date builders go through datePredicate. The number
 * parsers stand apart: they return nothing for unusable text, so a caller must test the result
 * before building a predicate from it.
 */
#include "search/SpotlightPredicateBuilder.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace sumwise {

namespace md = outside::metadata;
using outside::foundation::Date;

namespace {
md::PredicateOperatorType nameOperator(FileCriteriaNameOption option) {
    switch (option) {
    case FileCriteriaNameOption::matches: return md::PredicateOperatorType::equalTo;
    case FileCriteriaNameOption::contains: return md::PredicateOperatorType::contains;
    case FileCriteriaNameOption::hasPrefix: return md::PredicateOperatorType::beginsWith;
    case FileCriteriaNameOption::hasSuffix: return md::PredicateOperatorType::endsWith;
    }
    // A value without a case above compares as equal.
    return md::PredicateOperatorType::equalTo;
}

md::PredicateOperatorType comparisonOperator(FileCriteriaSizeComparisonOption option) {
    switch (option) {
    case FileCriteriaSizeComparisonOption::greaterThanOrEqual: return md::PredicateOperatorType::greaterThanOrEqualTo;
    case FileCriteriaSizeComparisonOption::lessThanOrEqual: return md::PredicateOperatorType::lessThanOrEqualTo;
    case FileCriteriaSizeComparisonOption::equals: return md::PredicateOperatorType::equalTo;
    }
    return md::PredicateOperatorType::equalTo;
}
}  // namespace

Predicate fileNamePredicate(FileCriteriaNameOption option, const std::string& text) {
    std::vector<Predicate> parts;
    // Each attribute gets its own comparison with the same operator and text, so a match on any
    // one of them is enough.
    for (const char* attribute : {md::kMDItemFSName, md::kMDItemDisplayName, md::kMDItemTitle}) {
        parts.push_back(Predicate::comparison(attribute, nameOperator(option), text,
                                              md::ComparisonPredicateOptions::caseInsensitive));
    }
    return Predicate::orPredicate(std::move(parts));
}

Predicate contentTypePredicate(const std::string& identifier) {
    return Predicate::comparison(md::kMDItemContentTypeTree, md::PredicateOperatorType::equalTo, identifier);
}

Predicate fileTypePredicate(FileCriteriaTypeOption option) {
    std::vector<Predicate> parts;
    // Adds the rows of the chosen kind from one table. When the table has no row for it, as for a
    // kind meaning any, the rows of all kinds are added. Each table decides this separately, so a
    // new kind needs a row in both; a row with an empty value list counts as found and adds
    // nothing.
    auto addRows = [&](const auto& table, auto&& make) {
        bool found = false;
        for (const auto& [kind, values] : table) {
            if (kind != option) continue;
            found = true;
            for (const auto& v : values) parts.push_back(make(v));
        }
        if (!found) {
            for (const auto& [kind, values] : table)
                for (const auto& v : values) parts.push_back(make(v));
        }
    };
    addRows(kindIdentifierTable(), [](const std::string& id) { return contentTypePredicate(id); });
    // The dot keeps the suffix a real extension: "mov" becomes ".mov", which matches "clip.mov"
    // but not "remov". Each extension brings three comparisons, one per name attribute.
    addRows(kindExtensionTable(),
            [](const std::string& ext) { return fileNamePredicate(FileCriteriaNameOption::hasSuffix, "." + ext); });
    // A single condition is returned as it is, without an or around it.
    if (parts.size() == 1) return parts.front();
    return Predicate::orPredicate(std::move(parts));
}

Predicate fileSizePredicate(FileCriteriaSizeComparisonOption comparison, std::uint64_t bytes) {
    return Predicate::comparison(md::kMDItemFSSize, comparisonOperator(comparison), std::to_string(bytes));
}

Predicate datePredicate(FileCriteriaSizeComparisonOption comparison, Date date, const std::string& attribute) {
    // Dates are compared at whole seconds, as an index stores them.
    Date whole = Date::fromUnixSeconds(std::floor(date.timeIntervalSince1970()));
    return Predicate::comparison(attribute, comparisonOperator(comparison), whole);
}

Predicate creationDatePredicate(FileCriteriaSizeComparisonOption comparison, Date date) {
    return datePredicate(comparison, date, md::kMDItemFSCreationDate);
}

Predicate modificationDatePredicate(FileCriteriaSizeComparisonOption comparison, Date date) {
    return datePredicate(comparison, date, md::kMDItemFSContentChangeDate);
}

std::optional<std::uint64_t> sizeRowByteCount(const std::string& text, FileCriteriaSizeValueOptions unit) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading space or plus sign, and checking end rejects trailing text such
    // as "5 MB". Exponents are allowed, so "1e3" reads as 1000. It also accepts "inf" and "nan",
    // hence the finite test.
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    long double bytes = static_cast<long double>(value) * static_cast<long double>(unit.rawValue);
    if (!std::isfinite(bytes)) return std::nullopt;
    // Cut before the range test: with a unit of 1000, "1.5" gives 1500 and "0.0005" gives 0. The
    // test must precede the cast, since converting an out-of-range floating value is undefined.
    bytes = std::trunc(bytes);
    // The comparison carries a signed 64-bit count; anything beyond it gives no criterion
    // rather than a wrapped or saturated size.
    if (bytes < 0.0L || bytes >= 9223372036854775808.0L) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

std::optional<std::int64_t> parseWholeInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars rejects a plus. Parsing the rest as
    // unsigned also refuses a second sign, as in "+-5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive. For "-9223372036854775808" the
        // magnitude is 2^63, which does not fit the signed type before negation, so the minimum is
        // returned directly.
        if (magnitude > maxPositive + 1) return std::nullopt;
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace sumwise

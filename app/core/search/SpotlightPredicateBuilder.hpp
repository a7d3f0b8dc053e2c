#pragma once
// Fragment builders: the query predicate for one kind of criterion. Text that a
// user typed only ever becomes a constant of a comparison, so quotes, wildcards
// and keywords in it compare literally. Every builder touches only immutable
// tables and its arguments and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "outside/foundation/Date.hpp"
#include "outside/metadata/Predicate.hpp"
#include "search/CriteriaOptions.hpp"

namespace sumwise {

using Predicate = outside::metadata::Predicate;

// The or of three case-insensitive comparisons on the file-system name, the
// display name and the title, in that order (also for an empty text).
Predicate fileNamePredicate(FileCriteriaNameOption option, const std::string& text);
// The content types and name extensions of a kind (every kind's for any). Not
// for userDefined, whose row carries its own identifier.
Predicate fileTypePredicate(FileCriteriaTypeOption option);
// kMDItemContentTypeTree == identifier, case-sensitive.
Predicate contentTypePredicate(const std::string& identifier);
// kMDItemFSSize against the byte count, as a decimal text constant.
Predicate fileSizePredicate(FileCriteriaSizeComparisonOption comparison, std::uint64_t bytes);
// The date attribute against the date cut to the whole second.
Predicate datePredicate(FileCriteriaSizeComparisonOption comparison, outside::foundation::Date date,
                        const std::string& attribute);
Predicate creationDatePredicate(FileCriteriaSizeComparisonOption comparison, outside::foundation::Date date);
Predicate modificationDatePredicate(FileCriteriaSizeComparisonOption comparison, outside::foundation::Date date);

// The byte count of a size row: the text read whole as a decimal number in the C
// locale, times the unit, cut toward zero. Nothing when the text is not such a
// number, is not finite, or the count falls outside 0 to 2^63 - 1 (the size
// comparison carries a signed 64-bit count).
std::optional<std::uint64_t> sizeRowByteCount(const std::string& text, FileCriteriaSizeValueOptions unit);

// A "within last" count: the whole text as a base-10 integer with an optional sign.
std::optional<std::int64_t> parseWholeInteger(const std::string& text);

}  // namespace sumwise

#pragma once
// Metadata predicates: comparisons of an item attribute (kMDItemFSName, kMDItemFSSize,
// ...) with a constant, joined by AND, OR and NOT. A predicate is an immutable value
// that is cheap to copy; user text only ever enters as a constant, never as source
// text, so quotes, backslashes and keywords in it compare literally.
//
// The printed form (predicateFormat) is the one the criteria phrases and the saved
// reports are derived from:
//   comparison   <attribute> <operator>[<options>] <constant>
//                kMDItemFSName CONTAINS[c] "clip", kMDItemFSSize >= "1000"
//   AND / OR     children joined by " AND " / " OR "; a child that is itself a
//                compound is put in parentheses; an AND of no children prints
//                TRUEPREDICATE, an OR of no children FALSEPREDICATE
//   NOT          NOT <child>, the child in parentheses when it is a compound
//   text         in double quotes, with \" \\ and the control characters \n \r \t
//                escaped; other bytes stay as they are (UTF-8)
//   integer      decimal digits; real: the shortest form that reads back exactly
//   boolean      1 or 0
//   date         CAST(<seconds since 2001-01-01 00:00:00 UTC, six decimals>, "NSDate"),
//                e.g. CAST(731548800.000000, "NSDate"). A date prints as this cast,
//                never as local time text, so the printed form does not depend on the
//                machine's time zone and a phrase taken from it reads "NSDate".

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "outside/foundation/Date.hpp"

namespace outside::metadata {

// Attribute names of the items a query finds.
inline constexpr const char* kMDItemFSName = "kMDItemFSName";
inline constexpr const char* kMDItemDisplayName = "kMDItemDisplayName";
inline constexpr const char* kMDItemTitle = "kMDItemTitle";
inline constexpr const char* kMDItemContentType = "kMDItemContentType";
inline constexpr const char* kMDItemContentTypeTree = "kMDItemContentTypeTree";
inline constexpr const char* kMDItemFSSize = "kMDItemFSSize";
inline constexpr const char* kMDItemFSCreationDate = "kMDItemFSCreationDate";
inline constexpr const char* kMDItemFSContentChangeDate = "kMDItemFSContentChangeDate";
inline constexpr const char* kMDItemPath = "kMDItemPath";

// Raw values are those of the saved archives.
enum class PredicateOperatorType : std::int32_t {
    lessThan = 0,
    lessThanOrEqualTo = 1,
    greaterThan = 2,
    greaterThanOrEqualTo = 3,
    equalTo = 4,
    notEqualTo = 5,
    beginsWith = 8,
    endsWith = 9,
    contains = 99,
};

// A bit set: caseInsensitive [c], diacriticInsensitive [d].
enum class ComparisonPredicateOptions : std::uint32_t {
    none = 0,
    caseInsensitive = 1,
    diacriticInsensitive = 2,
};
constexpr ComparisonPredicateOptions operator|(ComparisonPredicateOptions a, ComparisonPredicateOptions b) {
    return static_cast<ComparisonPredicateOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasOption(ComparisonPredicateOptions set, ComparisonPredicateOptions option) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(option)) != 0;
}

// Compound types with the raw values the criteria editor keeps.
enum class CompoundPredicateType : std::int32_t { notPredicate = 0, andPredicate = 1, orPredicate = 2 };

// The constant of a comparison.
using PredicateConstant = std::variant<std::string, std::int64_t, double, foundation::Date, bool>;

class Predicate {
public:
    enum class Kind { truePredicate, falsePredicate, comparison, compound };

    // TRUEPREDICATE (what an empty AND means).
    Predicate();
    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(std::string attribute, PredicateOperatorType op, PredicateConstant constant,
                                ComparisonPredicateOptions options = ComparisonPredicateOptions::none);
    static Predicate compound(CompoundPredicateType type, std::vector<Predicate> subpredicates);
    static Predicate andPredicate(std::vector<Predicate> subpredicates);
    static Predicate orPredicate(std::vector<Predicate> subpredicates);
    static Predicate notPredicate(Predicate subpredicate);

    Kind kind() const;
    // Comparison parts (empty / defaults for other kinds).
    const std::string& attribute() const;
    PredicateOperatorType operatorType() const;
    const PredicateConstant& constant() const;
    ComparisonPredicateOptions options() const;
    // Compound parts.
    CompoundPredicateType compoundType() const;
    const std::vector<Predicate>& subpredicates() const;

    std::string predicateFormat() const;

    friend bool operator==(const Predicate& a, const Predicate& b);

private:
    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> node_;
};

// The keyword of an operator as printed ("==", "CONTAINS", ...).
const char* operatorKeyword(PredicateOperatorType op);
// A constant as printed.
std::string formatConstant(const PredicateConstant& constant);

}  // namespace outside::metadata

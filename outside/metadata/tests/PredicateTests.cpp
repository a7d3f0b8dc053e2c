// The printed form and the saved form of predicates.

#include <gtest/gtest.h>

#include "outside/foundation/KeyedArchive.hpp"
#include "outside/metadata/Predicate.hpp"
#include "outside/metadata/PredicateArchive.hpp"

using namespace outside::metadata;
using outside::foundation::Date;
using Op = PredicateOperatorType;
using Opt = ComparisonPredicateOptions;

namespace {

// The type of the argument decides the kind of constant, so callers write out std::string and
// std::int64_t where a bare literal could be taken for another type.
Predicate cmp(const char* attr, Op op, PredicateConstant c, Opt o = Opt::none) {
    return Predicate::comparison(attr, op, std::move(c), o);
}

// Case is always ignored here. The order of the three attributes matters, because the expected
// strings below list them in the same order.
Predicate nameFragment(Op op, const std::string& text) {
    return Predicate::orPredicate({cmp(kMDItemFSName, op, text, Opt::caseInsensitive),
                                   cmp(kMDItemDisplayName, op, text, Opt::caseInsensitive),
                                   cmp(kMDItemTitle, op, text, Opt::caseInsensitive)});
}

// Puts string, date, integer, floating-point and boolean constants, combined options, a negation,
// a nested OR and an empty OR under one AND. The quote and backslashes in the first text would
// expose missing escaping in the saved form.
Predicate complexPredicate() {
    return Predicate::andPredicate(
        {nameFragment(Op::contains, "cl\"ip\\"), cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("1000")),
         Predicate::notPredicate(cmp(kMDItemContentTypeTree, Op::equalTo, std::string("public.movie"))),
         cmp(kMDItemFSContentChangeDate, Op::lessThanOrEqualTo, Date::fromReferenceSeconds(731548800)),
         cmp(kMDItemFSSize, Op::lessThan, std::int64_t{-5}), cmp(kMDItemFSSize, Op::greaterThan, 1.5),
         cmp(kMDItemPath, Op::beginsWith, std::string("/data"), Opt::caseInsensitive | Opt::diacriticInsensitive),
         Predicate::orPredicate({}), Predicate::truePredicate(), Predicate::falsePredicate(),
         cmp(kMDItemFSName, Op::notEqualTo, true)});
}

}  // namespace

// Checks the exact text, so a change of spacing, quoting or number format shows up as a failure.
TEST(PredicateFormat, PrintsThePlatformForm) {
    struct Case {
        Predicate predicate;
        const char* printed;
    };
    // A compound inside another compound, or under NOT, gets parentheses, while a plain comparison
    // does not. A string constant stays quoted even when it holds digits, so "1000" and 42 print
    // differently. Dates print as reference seconds with six decimals, as in -12.500000, and true
    // prints as 1. An empty AND is true and an empty OR is false.
    const Case cases[] = {
        {nameFragment(Op::contains, "clip"),
         "kMDItemFSName CONTAINS[c] \"clip\" OR kMDItemDisplayName CONTAINS[c] \"clip\" OR kMDItemTitle CONTAINS[c] \"clip\""},
        {nameFragment(Op::equalTo, "A.mov"),
         "kMDItemFSName ==[c] \"A.mov\" OR kMDItemDisplayName ==[c] \"A.mov\" OR kMDItemTitle ==[c] \"A.mov\""},
        {nameFragment(Op::beginsWith, "A"),
         "kMDItemFSName BEGINSWITH[c] \"A\" OR kMDItemDisplayName BEGINSWITH[c] \"A\" OR kMDItemTitle BEGINSWITH[c] \"A\""},
        {cmp(kMDItemContentTypeTree, Op::equalTo, std::string("public.movie")),
         "kMDItemContentTypeTree == \"public.movie\""},
        {Predicate::orPredicate({cmp(kMDItemContentTypeTree, Op::equalTo, std::string("public.movie")),
                                 nameFragment(Op::endsWith, ".mov")}),
         "kMDItemContentTypeTree == \"public.movie\" OR (kMDItemFSName ENDSWITH[c] \".mov\" OR kMDItemDisplayName "
         "ENDSWITH[c] \".mov\" OR kMDItemTitle ENDSWITH[c] \".mov\")"},
        {cmp(kMDItemFSSize, Op::lessThanOrEqualTo, std::string("2000000000")), "kMDItemFSSize <= \"2000000000\""},
        {Predicate::andPredicate({nameFragment(Op::contains, "x"),
                                  cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("1000"))}),
         "(kMDItemFSName CONTAINS[c] \"x\" OR kMDItemDisplayName CONTAINS[c] \"x\" OR kMDItemTitle CONTAINS[c] \"x\") "
         "AND kMDItemFSSize >= \"1000\""},
        {cmp(kMDItemFSCreationDate, Op::greaterThanOrEqualTo, Date::fromReferenceSeconds(731548800)),
         "kMDItemFSCreationDate >= CAST(731548800.000000, \"NSDate\")"},
        {cmp(kMDItemFSContentChangeDate, Op::lessThan, Date::fromReferenceSeconds(-12.5)),
         "kMDItemFSContentChangeDate < CAST(-12.500000, \"NSDate\")"},
        {Predicate::andPredicate({}), "TRUEPREDICATE"},
        {Predicate::truePredicate(), "TRUEPREDICATE"},
        {Predicate::orPredicate({}), "FALSEPREDICATE"},
        {Predicate::notPredicate(cmp(kMDItemFSName, Op::equalTo, std::string("a"))), "NOT kMDItemFSName == \"a\""},
        {Predicate::notPredicate(Predicate::orPredicate({cmp(kMDItemFSName, Op::equalTo, std::string("a")),
                                                         cmp(kMDItemFSName, Op::equalTo, std::string("b"))})),
         "NOT (kMDItemFSName == \"a\" OR kMDItemFSName == \"b\")"},
        {cmp(kMDItemFSName, Op::notEqualTo, std::string("q\"u\\o\nte"), Opt::caseInsensitive | Opt::diacriticInsensitive),
         "kMDItemFSName !=[cd] \"q\\\"u\\\\o\\nte\""},
        {cmp(kMDItemFSName, Op::equalTo, std::string("*?%@ AND OR"), Opt::diacriticInsensitive),
         "kMDItemFSName ==[d] \"*?%@ AND OR\""},
        {cmp(kMDItemFSSize, Op::greaterThan, std::int64_t{42}), "kMDItemFSSize > 42"},
        {cmp(kMDItemFSSize, Op::lessThan, 0.25), "kMDItemFSSize < 0.25"},
        {cmp(kMDItemFSName, Op::equalTo, true), "kMDItemFSName == 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.predicate.predicateFormat(), c.printed);
}

// Goes through the byte form, not just the JSON object, so encoding and decoding are both covered.
TEST(PredicateArchive, RoundTripsEveryKindOfNode) {
    const Predicate original = complexPredicate();
    const auto data = archivedPredicateData(original);
    auto back = unarchivePredicate(data);
    // Has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, original);
    // Compares the text as well, which would reveal a difference that operator== did not look at.
    EXPECT_EQ(back->predicateFormat(), original.predicateFormat());
}

TEST(PredicateArchive, RejectsDamagedArchives) {
    using nlohmann::json;
    // A valid single comparison with a string constant. Each case below departs from it in one
    // respect, so a refusal can be traced to that change.
    auto good = predicateArchiveObject(cmp(kMDItemFSName, Op::equalTo, std::string("a")));
    // Applies the change to a copy, so the cases do not affect each other and the valid object is
    // still there for the nesting check.
    auto edited = [&](auto change) {
        json o = good;
        change(o);
        return o;
    };
    // The early cases cover a wrong or absent class, an unknown predicate type, a missing
    // constant, two constants at once, a constant of the wrong JSON type, bad operator and options
    // values, and an empty attribute. The last entry is an array where an object is expected.
    const json cases[] = {
        edited([](json& o) { o["$class"] = "NSObject"; }),
        edited([](json& o) { o.erase("$class"); }),
        edited([](json& o) { o["predicateType"] = "script"; }),
        edited([](json& o) { o.erase("stringValue"); }),
        edited([](json& o) { o["integerValue"] = 3; }),
        edited([](json& o) { o["stringValue"] = 3; }),
        edited([](json& o) { o["operator"] = 7; }),
        edited([](json& o) { o["operator"] = "=="; }),
        edited([](json& o) { o["options"] = 9; }),
        edited([](json& o) { o["attribute"] = ""; }),
        edited([](json& o) {
            // The right side is built before the assignment, so both children are copies of the
            // valid comparison. What must be refused is having two of them under compoundType 0.
            o = json{{"$class", kPredicateArchiveClass}, {"predicateType", "compound"}, {"compoundType", 0},
                     {"subpredicates", json::array({o, o})}};
        }),
        edited([](json& o) {
            // The child is valid and in an array, which leaves the compound type 3 as the reason
            // for refusal.
            o = json{{"$class", kPredicateArchiveClass}, {"predicateType", "compound"}, {"compoundType", 3},
                     {"subpredicates", json::array({o})}};
        }),
        edited([](json& o) {
            // Here the child is given directly as an object and not wrapped in an array.
            o = json{{"$class", kPredicateArchiveClass}, {"predicateType", "compound"}, {"compoundType", 1},
                     {"subpredicates", o}};
        }),
        json::array(),
    };
    // The dumped JSON names the failing case, since the table has no labels.
    for (const auto& c : cases) EXPECT_FALSE(predicateFromArchiveObject(c).ok()) << c.dump();

    // Nesting beyond the limit is refused without recursing without bound.
    json deep = good;
    // Wraps the valid comparison 200 times in a compound with one child. The levels differ only in
    // how deep they lie, so depth is what the reader has to object to.
    for (int i = 0; i < 200; ++i)
        deep = json{{"$class", kPredicateArchiveClass}, {"predicateType", "compound"}, {"compoundType", 1},
                    {"subpredicates", json::array({deep})}};
    EXPECT_FALSE(predicateFromArchiveObject(deep).ok());
    // The limit must hold for the byte form too, not only when an object is handed in directly.
    EXPECT_FALSE(unarchivePredicate(outside::foundation::archivedData(deep)).ok());
}

TEST(PredicateArchive, RejectsForeignAndTruncatedData) {
    auto data = archivedPredicateData(complexPredicate());
    // Half of a real archive starts with correct bytes, so the reader must notice that the end is
    // missing and return an error.
    std::vector<std::uint8_t> truncated(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    EXPECT_FALSE(unarchivePredicate(truncated).ok());
    EXPECT_FALSE(unarchivePredicate(std::vector<std::uint8_t>{}).ok());
    // A properly encoded archive for another class name. Decoding alone does not reveal the
    // problem, so the refusal has to come from checking the content.
    auto other = outside::foundation::archivedData(outside::foundation::archiveObject("FileSystemTreeNode"));
    EXPECT_FALSE(unarchivePredicate(other).ok());
}

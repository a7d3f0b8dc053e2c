// The compiled predicate over items described in memory: one table of cases per
// attribute family, and the compiler's refusals.

#include <gtest/gtest.h>

#include "outside/metadata/CompiledPredicate.hpp"
#include "outside/metadata/TypeIdentifiers.hpp"

using namespace outside::metadata;
using outside::foundation::Date;
using Op = PredicateOperatorType;
using Opt = ComparisonPredicateOptions;

namespace {

// Seconds from the Unix epoch to the start of 2001: 31 years with 8 leap days are 11323 days,
// times 86400. Items hold Unix times while Date::fromReferenceSeconds counts from 2001, so the
// date cases add this offset to line the two up.
constexpr std::int64_t kUnix2001 = 978307200;

// A described item with defaults for whatever a case does not care about. The mode does not follow
// the kind: a directory item still carries 0100644 unless told otherwise, so cases about folders
// and links rest on kind alone.
struct Item {
    Item(std::string n, ItemKind k = ItemKind::regularFile, std::uint64_t s = 0, std::int64_t m = 0,
         std::optional<std::int64_t> b = std::nullopt, std::uint32_t md = 0100644, std::string f = "/data/card")
        : name(std::move(n)), kind(k), size(s), mtime(m), btime(b), mode(md), folder(std::move(f)) {}
    // A bare name gives a regular file in /data/card with size 0, modification time 0, no birth
    // time and no execute permission.
    Item(const char* n) : Item(std::string(n)) {}
    std::string name;
    ItemKind kind;
    std::uint64_t size;
    std::int64_t mtime;  // unix seconds
    // Empty stands for a file system that reports no birth time, which is different from a birth
    // time of 0.
    std::optional<std::int64_t> btime;
    std::uint32_t mode;
    std::string folder;
};

// Compiles the predicate and evaluates it against one item. A predicate that fails to compile
// returns false but also records a test failure, so it cannot pass unnoticed in a case that
// expects false.
bool matches(const Predicate& p, const Item& i) {
    auto compiled = compilePredicate(p);
    EXPECT_TRUE(compiled.ok()) << p.predicateFormat() << ": " << (compiled.ok() ? "" : compiled.error().message());
    if (!compiled.ok()) return false;
    ItemAttributes a;
    a.name = i.name;
    a.folder = i.folder;
    a.kind = i.kind;
    // The status is marked as already loaded and filled in by hand, because these items have no
    // file behind them and no loader is set.
    a.statusLoaded = true;
    a.statusAvailable = true;
    a.size = i.size;
    a.modificationSeconds = i.mtime;
    a.hasBirthTime = i.btime.has_value();
    a.birthSeconds = i.btime.value_or(0);
    a.mode = i.mode;
    return compiled->evaluate(a);
}

// Callers wrap text in std::string and whole numbers in std::int64_t, which makes the kind of
// constant explicit. The compiler accepts or refuses a comparison by that kind.
Predicate cmp(const char* attr, Op op, PredicateConstant c, Opt o = Opt::none) {
    return Predicate::comparison(attr, op, std::move(c), o);
}
Predicate name(Op op, const char* text, Opt o = Opt::none) { return cmp(kMDItemFSName, op, std::string(text), o); }

struct Case {
    const char* label;
    Predicate predicate;
    Item item;
    bool expected;
};

// Uses EXPECT, not ASSERT, so one wrong case does not hide those after it; the label and the
// printed predicate tell which one failed.
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(matches(c.predicate, c.item), c.expected) << c.label << ": " << c.predicate.predicateFormat();
}

}  // namespace

// Covers text comparison. Composed and decomposed forms of a letter are equal even without
// options, whereas case and accents count until [c] or [d] is given, and each option lifts only
// its own distinction. The characters * and ? have no special meaning. The title has no value for
// these items, so every comparison on it is false, even != and contains with empty text.
TEST(Evaluator, Names) {
    // Mixes both spellings of the same letter in one name, so that a match shows both being
    // brought to a common form.
    const std::string nfd = "e\xCC\x81t\xC3\xA9.mov";  // "e" + combining acute, then precomposed "é"
    // Some literals are split, as in "\xC3\xA9" "clair", because a hex escape takes in every hex
    // digit that follows and would swallow the c. Full folding turns one letter into two, so
    // "STRASSE" equals a name spelled with a sharp s. A path is folder, slash and name, but in the
    // root folder "/" and "a" must give "/a", not "//a".
    runCases({
        {"[c] ignores case", name(Op::equalTo, "clip.mov", Opt::caseInsensitive), {"CLIP.MOV"}, true},
        {"plain == keeps case", name(Op::equalTo, "clip.mov"), {"CLIP.MOV"}, false},
        {"!= ", name(Op::notEqualTo, "a"), {"b"}, true},
        {"display name is the name", cmp(kMDItemDisplayName, Op::endsWith, std::string(".MOV")), {"x.MOV"}, true},
        {"no title here", cmp(kMDItemTitle, Op::contains, std::string(""), Opt::caseInsensitive), {"x"}, false},
        {"no title, even for !=", cmp(kMDItemTitle, Op::notEqualTo, std::string("y")), {"x"}, false},
        {"* is literal", name(Op::contains, "*"), {"ab"}, false},
        {"* matches itself", name(Op::contains, "*"), {"a*b"}, true},
        {"? is literal", name(Op::equalTo, "a?c"), {"abc"}, false},
        {"quotes literal", name(Op::equalTo, "say \"hi\""), {"say \"hi\""}, true},
        {"NFD name equals NFC text", name(Op::equalTo, "\xC3\xA9t\xC3\xA9.mov"), {nfd}, true},
        {"NFC name begins with NFD text", name(Op::beginsWith, "e\xCC\x81"), {"\xC3\xA9t\xC3\xA9"}, true},
        {"[c] beyond ASCII", name(Op::equalTo, "\xC3\xA9" "clair", Opt::caseInsensitive), {"\xC3\x89" "CLAIR"}, true},
        {"[c] full folding", name(Op::equalTo, "STRASSE", Opt::caseInsensitive), {"stra\xC3\x9F" "e"}, true},
        {"no [d]: marks count", name(Op::equalTo, "cafe"), {"caf\xC3\xA9"}, false},
        {"[d] ignores marks", name(Op::equalTo, "cafe", Opt::diacriticInsensitive), {"caf\xC3\xA9"}, true},
        {"[d] keeps case", name(Op::equalTo, "CAFE", Opt::diacriticInsensitive), {"caf\xC3\xA9"}, false},
        {"[cd]", name(Op::equalTo, "cafe", Opt::caseInsensitive | Opt::diacriticInsensitive), {"CAF\xC3\x89"}, true},
        {"begins", name(Op::beginsWith, "A0", Opt::caseInsensitive), {"a001C002.mov"}, true},
        {"ends", name(Op::endsWith, ".mxf", Opt::caseInsensitive), {"a001.MXF"}, true},
        {"ends, other", name(Op::endsWith, ".mxf"), {"a001.mov"}, false},
        {"contains empty", name(Op::contains, ""), {"x"}, true},
        {"ordered text", name(Op::lessThan, "b"), {"a"}, true},
        {"invalid UTF-8 is no crash", name(Op::contains, "x", Opt::caseInsensitive), {"\xFF\xFEx"}, true},
        {"path", cmp(kMDItemPath, Op::equalTo, std::string("/data/card/a.mov")), {"a.mov"}, true},
        {"path [c]", cmp(kMDItemPath, Op::beginsWith, std::string("/DATA/"), Opt::caseInsensitive), {"a.mov"}, true},
        {"path at the root", cmp(kMDItemPath, Op::equalTo, std::string("/a")), {"a", ItemKind::regularFile, 0, 0, {}, 0100644, "/"}, true},
    });
}

// Covers numbers and dates. Size constants may be text, integer or real, and dates are compared in
// whole seconds. A missing value makes a comparison false whatever the operator, which is why a
// folder fails even the != on size.
TEST(Evaluator, SizesAndDates) {
    // The folder and the link carry nonzero sizes on purpose: the cases fail because of their
    // kind, not because a size of 0 is taken as none.
    const Item folder{"f", ItemKind::directory, 4096};
    const Item link{"l", ItemKind::symlink, 10};
    // Several rows sit where a careless conversion shows. UINT64_MAX as a signed number would be
    // -1 and no longer exceed the constant; -1 as an unsigned one would exceed every size; 1.5 cut
    // to 1 would not be above 1. Dates round down, not toward zero: 100.7 becomes 100 and -0.5
    // becomes -1, so the item one second before 2001 is equal to it and not earlier. The row
    // without a birth time would match if the filler 0 were compared.
    runCases({
        {"text size >=", cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("1000")), {"a", ItemKind::regularFile, 1000}, true},
        {"text size >= below", cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("1000")), {"a", ItemKind::regularFile, 999}, false},
        {"text size ==", cmp(kMDItemFSSize, Op::equalTo, std::string("1234")), {"a", ItemKind::regularFile, 1234}, true},
        {"3 GB size", cmp(kMDItemFSSize, Op::equalTo, std::string("3000000000")), {"a", ItemKind::regularFile, 3000000000ULL}, true},
        {"integer <=", cmp(kMDItemFSSize, Op::lessThanOrEqualTo, std::int64_t{5}), {"a", ItemKind::regularFile, 6}, false},
        {"negative constant", cmp(kMDItemFSSize, Op::greaterThan, std::int64_t{-1}), {"a", ItemKind::regularFile, 0}, true},
        {"real constant", cmp(kMDItemFSSize, Op::lessThan, 1.5), {"a", ItemKind::regularFile, 1}, true},
        {"huge size", cmp(kMDItemFSSize, Op::greaterThan, std::string("9223372036854775807")), {"a", ItemKind::regularFile, UINT64_MAX}, true},
        {"folders have no size", cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("0")), folder, false},
        {"folders have no size (!=)", cmp(kMDItemFSSize, Op::notEqualTo, std::string("1")), folder, false},
        {"links have no size", cmp(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("0")), link, false},
        {"date == at whole seconds", cmp(kMDItemFSContentChangeDate, Op::equalTo, Date::fromReferenceSeconds(100.7)),
         {"a", ItemKind::regularFile, 0, kUnix2001 + 100}, true},
        {"date == other second", cmp(kMDItemFSContentChangeDate, Op::equalTo, Date::fromReferenceSeconds(101)),
         {"a", ItemKind::regularFile, 0, kUnix2001 + 100}, false},
        {"date before 2001", cmp(kMDItemFSContentChangeDate, Op::lessThan, Date::fromReferenceSeconds(-0.5)),
         {"a", ItemKind::regularFile, 0, kUnix2001 - 1}, false},
        {"date before 2001, equal second", cmp(kMDItemFSContentChangeDate, Op::equalTo, Date::fromReferenceSeconds(-0.5)),
         {"a", ItemKind::regularFile, 0, kUnix2001 - 1}, true},
        {"folders have dates", cmp(kMDItemFSContentChangeDate, Op::greaterThanOrEqualTo, Date::fromReferenceSeconds(0)),
         {"f", ItemKind::directory, 0, kUnix2001}, true},
        {"no birth time", cmp(kMDItemFSCreationDate, Op::lessThanOrEqualTo, Date::fromReferenceSeconds(1e9)),
         {"a", ItemKind::regularFile, 0, 0, std::nullopt}, false},
        {"birth time", cmp(kMDItemFSCreationDate, Op::greaterThan, Date::fromReferenceSeconds(5)),
         {"a", ItemKind::regularFile, 0, 0, kUnix2001 + 6}, true},
    });
}

// Covers types derived from kind, extension and mode. Equality on the tree holds if any identifier
// in it equals the constant, and != holds only if none does, so a.mov fails != "public.movie"
// although its other identifiers differ.
TEST(Evaluator, ContentTypes) {
    // Shorthand for the commonest case here, equality on the tree; rows with another operator or
    // attribute spell out cmp.
    auto tree = [](const char* id) { return cmp(kMDItemContentTypeTree, Op::equalTo, std::string(id)); };
    // The kind comes before the extension, so a folder named x.mov is no movie. Two files named
    // tool differ only in mode: 0100755 has execute bits and counts as executable, 0100644 does
    // not. An unknown extension still yields public.data. The content type attribute itself
    // compares only the most specific identifier, so a.mov is not equal to public.movie there.
    runCases({
        {"mov is a movie", tree("public.movie"), {"A001.MOV"}, true},
        {"mxf is a movie", tree("public.movie"), {"A001.mxf"}, true},
        {"movie is data", tree("public.data"), {"a.mov"}, true},
        {"movie is content", tree("public.audiovisual-content"), {"a.mov"}, true},
        {"movie is an item", tree("public.item"), {"a.mov"}, true},
        {"wav is no movie", tree("public.movie"), {"a.wav"}, false},
        {"pdf", tree("com.adobe.pdf"), {"r.pdf"}, true},
        {"dng is an image", tree("public.image"), {"f.dng"}, true},
        {"folder", tree("public.directory"), {"d", ItemKind::directory}, true},
        {"folder is no data", tree("public.data"), {"d", ItemKind::directory}, false},
        {"folder named .mov", tree("public.movie"), {"x.mov", ItemKind::directory}, false},
        {"executable without extension", tree("public.executable"), {"tool", ItemKind::regularFile, 0, 0, {}, 0100755}, true},
        {"plain file without extension", tree("public.executable"), {"tool", ItemKind::regularFile, 0, 0, {}, 0100644}, false},
        {"unknown extension is data", tree("public.data"), {"a.zzz"}, true},
        {"type tree is case-sensitive", tree("PUBLIC.MOVIE"), {"a.mov"}, false},
        {"!= on the tree: none equal", cmp(kMDItemContentTypeTree, Op::notEqualTo, std::string("public.movie")), {"a.mov"}, false},
        {"!= on the tree", cmp(kMDItemContentTypeTree, Op::notEqualTo, std::string("public.movie")), {"a.txt"}, true},
        {"content type itself", cmp(kMDItemContentType, Op::equalTo, std::string("com.apple.quicktime-movie")), {"a.mov"}, true},
        {"content type is not the tree", cmp(kMDItemContentType, Op::equalTo, std::string("public.movie")), {"a.mov"}, false},
        {"symlink", tree("public.symlink"), {"l", ItemKind::symlink}, true},
    });
}

// Covers the logical operators, including the empty ones: an AND without terms is true and an OR
// without terms is false.
TEST(Evaluator, Compounds) {
    const auto a = name(Op::equalTo, "a");
    const auto b = name(Op::equalTo, "b");
    // The last two rows use the same predicate, which mixes whole-name terms that ignore case with
    // a contains term that does not. "aZZa" fails because "zz" must match in lower case, while "Y"
    // is accepted by the name terms, so neither kind of term may hide the other or lend it its
    // options.
    runCases({
        {"empty AND", Predicate::andPredicate({}), {"x"}, true},
        {"empty OR", Predicate::orPredicate({}), {"x"}, false},
        {"true", Predicate::truePredicate(), {"x"}, true},
        {"false", Predicate::falsePredicate(), {"x"}, false},
        {"AND", Predicate::andPredicate({a, cmp(kMDItemFSSize, Op::equalTo, std::string("3"))}), {"a", ItemKind::regularFile, 3}, true},
        {"AND fails", Predicate::andPredicate({a, b}), {"a"}, false},
        {"OR", Predicate::orPredicate({b, a}), {"a"}, true},
        {"NOT", Predicate::notPredicate(a), {"a"}, false},
        {"NOT of OR", Predicate::notPredicate(Predicate::orPredicate({a, b})), {"c"}, true},
        {"nested", Predicate::orPredicate({Predicate::andPredicate({a, Predicate::falsePredicate()}), Predicate::notPredicate(b)}), {"a"}, true},
        {"NOT TRUEPREDICATE", Predicate::notPredicate(Predicate::truePredicate()), {"a"}, false},
        {"OR with name set and contains",
         Predicate::orPredicate({name(Op::equalTo, "x", Opt::caseInsensitive), name(Op::equalTo, "y", Opt::caseInsensitive),
                                 name(Op::contains, "zz")}), {"aZZa"}, false},
        {"OR with name set and contains (hit)",
         Predicate::orPredicate({name(Op::equalTo, "x", Opt::caseInsensitive), name(Op::equalTo, "y", Opt::caseInsensitive),
                                 name(Op::contains, "zz")}), {"Y"}, true},
    });
}

// A long OR of whole-name comparisons must shrink to one set of names, so that the cost per item
// does not grow with the list.
TEST(Evaluator, ManyNamesBecomeOneLookup) {
    std::vector<Predicate> terms;
    // Adds three terms for each of 1000 names, 3000 in all.
    for (int i = 0; i < 1000; ++i) {
        const std::string n = "Clip" + std::to_string(i) + ".MOV";
        terms.push_back(cmp(kMDItemFSName, Op::equalTo, n, Opt::caseInsensitive));
        terms.push_back(cmp(kMDItemDisplayName, Op::equalTo, n, Opt::caseInsensitive));
        terms.push_back(cmp(kMDItemTitle, Op::equalTo, n, Opt::caseInsensitive));
    }
    const auto p = Predicate::orPredicate(terms);
    auto compiled = compilePredicate(p);
    ASSERT_TRUE(compiled.ok());
    // Title terms add nothing to the set either, as these items have no title that could match.
    EXPECT_EQ(compiled->nameSetSize(), 1000u);  // the display name repeats the name
    // Names alone decide this predicate, so a walk can answer it without reading any entry's
    // status.
    EXPECT_EQ(compiled->statusNeeds(), 0u);
    EXPECT_TRUE(matches(p, {"clip999.mov"}));
    EXPECT_TRUE(matches(p, {"CLIP0.mov"}));
    // The loop stops at 999, so this name was never added. The next check shows that the whole
    // name must match, not merely its beginning.
    EXPECT_FALSE(matches(p, {"clip1000.mov"}));
    EXPECT_FALSE(matches(p, {"clip1.mov.bak"}));
}

// Reading status costs a system call per entry, so the compiler has to report exactly when a
// predicate depends on it, and evaluation has to put it off as long as possible.
TEST(Evaluator, StatusIsReadOnlyWhenNeeded) {
    struct Case {
        Predicate predicate;
        bool needsStatus;
    };
    // Types usually follow from name and kind, so the movie row needs no status. Whether a file is
    // executable depends on its mode, so that row does.
    const Case cases[] = {
        {name(Op::contains, "x", Opt::caseInsensitive), false},
        {cmp(kMDItemContentTypeTree, Op::equalTo, std::string("public.movie")), false},
        {cmp(kMDItemContentTypeTree, Op::equalTo, std::string("public.executable")), true},
        {cmp(kMDItemFSSize, Op::equalTo, std::string("1")), true},
        {cmp(kMDItemFSContentChangeDate, Op::equalTo, Date::fromReferenceSeconds(1)), true},
    };
    for (const auto& c : cases) {
        auto compiled = compilePredicate(c.predicate);
        // ASSERT ends the test here, because the next line reads the compiled result and there is
        // none after a refusal.
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(compiled->statusNeeds() != 0, c.needsStatus) << c.predicate.predicateFormat();
    }
    // An AND tests the name first and reads no status for names that fail.
    auto compiled = compilePredicate(Predicate::andPredicate(
        {cmp(kMDItemFSSize, Op::greaterThan, std::string("1")), name(Op::equalTo, "wanted")}));
    // The size term was given first, so the checks below hold only if the name is tested ahead of
    // it regardless of the order written.
    ASSERT_TRUE(compiled.ok());
    int loads = 0;
    ItemAttributes item;
    item.name = "other";
    item.folder = "/";
    // Stands in for a real status read. The lambda captures nothing and reaches the counter
    // through the context pointer, the same way loadStatus in Walker.cpp receives its own data.
    item.load = [](ItemAttributes& i, void* ctx) {
        ++*static_cast<int*>(ctx);
        i.statusAvailable = true;
        i.size = 5;
    };
    item.loadContext = &loads;
    EXPECT_FALSE(compiled->evaluate(item));
    // The name already failed, so the size must not have been asked for.
    EXPECT_EQ(loads, 0);
    // Only the name is set again afterwards, so the final checks also rely on the loader and its
    // context surviving reset().
    item.reset();
    item.name = "wanted";
    // The name matches now, so the status is loaded and the size of 5 passes the test for more
    // than 1.
    EXPECT_TRUE(compiled->evaluate(item));
    // One load in total: none for the first item and one for the second.
    EXPECT_EQ(loads, 1);
}

// A predicate that cannot be answered must be refused when compiled, not quietly evaluated to
// false.
TEST(Compiler, RefusesWhatItCannotEvaluate) {
    // In order: an unknown attribute; size text with trailing letters, with no digits, and too
    // large for 64 bits; a text operator on a size; a truth value for a size; a number for a name;
    // text for a date; a text operator on a date; and an AND with one bad term, which spoils the
    // whole predicate although its other term is fine.
    const Predicate cases[] = {
        cmp("kMDItemAuthors", Op::equalTo, std::string("x")),
        cmp(kMDItemFSSize, Op::equalTo, std::string("12abc")),
        cmp(kMDItemFSSize, Op::equalTo, std::string("")),
        cmp(kMDItemFSSize, Op::equalTo, std::string("99999999999999999999")),
        cmp(kMDItemFSSize, Op::contains, std::string("1")),
        cmp(kMDItemFSSize, Op::equalTo, true),
        cmp(kMDItemFSName, Op::equalTo, std::int64_t{3}),
        cmp(kMDItemFSContentChangeDate, Op::equalTo, std::string("2024-01-01")),
        cmp(kMDItemFSCreationDate, Op::beginsWith, Date::fromReferenceSeconds(0)),
        Predicate::andPredicate({name(Op::equalTo, "a"), cmp("kMDItemNope", Op::equalTo, std::string("x"))}),
    };
    for (const auto& p : cases) EXPECT_FALSE(compilePredicate(p).ok()) << p.predicateFormat();
}

// Covers the lookups behind the content types: extension to identifier, identifier to its
// ancestors, and name to extension.
TEST(TypeIdentifiers, TableAndFallback) {
    // The lookup ignores case. With value_or a missing entry shows up as an ordinary mismatch.
    EXPECT_EQ(preferredIdentifierForExtension("MOV").value_or(""), "com.apple.quicktime-movie");
    EXPECT_EQ(preferredIdentifierForExtension("r3d").value_or(""), "com.red.r3d");
    EXPECT_FALSE(preferredIdentifierForExtension("zzzq").has_value());
    const auto tree = conformanceTree("com.apple.quicktime-movie");
    const std::vector<std::string> expected = {"com.apple.quicktime-movie", "public.movie", "public.audiovisual-content",
                                               "public.data", "public.content", "public.item"};
    // Compares the order as well as the contents: the identifier itself comes first, and each
    // ancestor appears once.
    EXPECT_EQ(tree, expected);
    // An identifier that is not in the table still conforms to itself, so its tree has one
    // element, not none.
    EXPECT_EQ(conformanceTree("com.example.raw"), std::vector<std::string>{"com.example.raw"});
    EXPECT_TRUE(identifierConformsTo("public.folder", "public.directory"));
    EXPECT_EQ(descriptionForExtension("mov").value_or(""), "QuickTime Movie");
    // A leading dot marks a hidden file, not an extension. Only the part after the last dot
    // counts, and a name that ends in a dot has none.
    EXPECT_EQ(extensionOfName(".profile"), "");
    EXPECT_EQ(extensionOfName("a.tar.gz"), "gz");
    EXPECT_EQ(extensionOfName("clip."), "");
    // shared-mime-info knows formats the built-in table does not (when installed).
    if (std::FILE* f = std::fopen("/usr/share/mime/globs2", "r")) {
        // Opening the file serves only to find out whether it can be read; on a system without it
        // the check is left out instead of failing.
        std::fclose(f);
        EXPECT_TRUE(descriptionForExtension("ogg").has_value());
    }
    // Text with slashes and dots must simply be unknown, with no description returned.
    EXPECT_FALSE(descriptionForExtension("../../etc").has_value());
}

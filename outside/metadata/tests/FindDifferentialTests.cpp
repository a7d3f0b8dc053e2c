// Differential tests against GNU find: seeded random trees (ASCII names, hidden
// entries, links to folders, sizes and whole-second modification times) and random
// predicates that both can express. The result sets must be equal.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "TestSupport.hpp"
#include "testsupport/ToolRunner.hpp"

using namespace outside::metadata;
using namespace metadata_test;
using Op = PredicateOperatorType;
using Opt = ComparisonPredicateOptions;

namespace {

// Seconds from the Unix epoch to the start of 2001 (UTC). Subtracting it turns a Unix time into
// the reference seconds that Date::fromReferenceSeconds takes.
constexpr std::int64_t kUnix2001 = 978307200;
// File times and date criteria are both drawn from this value plus 0 to 1000 seconds, so a random
// date usually falls among the times in the tree.
constexpr std::int64_t kBaseTime = 1700000000;

// Holds only what was really created: a name skipped as a duplicate is not recorded, and only
// regular files add a size. Criteria drawn from here therefore tend to match something.
struct Tree {
    std::vector<std::string> names;  // names used, to draw criteria from
    std::vector<std::uint64_t> sizes;
};

// Builds one to six letters from a small mixed-case alphabet, plus an extension that may be empty.
// The few letters make shared prefixes and names differing only in case likely, which the
// case-insensitive criteria need. One name in ten gets a leading dot. No name can hold a newline,
// on which the line-based reading in findPaths relies.
std::string randomName(std::mt19937& rng) {
    static const std::string alphabet = "abcAB01_-xYz";
    std::uniform_int_distribution<int> len(1, 6), pick(0, static_cast<int>(alphabet.size()) - 1), ext(0, 4);
    std::string n;
    const int l = len(rng);
    for (int i = 0; i < l; ++i) n.push_back(alphabet[static_cast<std::size_t>(pick(rng))]);
    static const char* exts[] = {"", ".mov", ".MOV", ".txt", ".Mxf"};
    n += exts[ext(rng)];
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) n = "." + n;  // hidden
    return n;
}

Tree makeTree(const fs::path& root, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Tree tree;
    // Only real folders enter this list, never links, so a new entry is always placed by its true
    // path and not through a link.
    std::vector<fs::path> folders{root};
    std::vector<fs::path> all;
    for (int i = 0; i < 400; ++i) {
        const auto parent = folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(rng)];
        const auto name = randomName(rng);
        const auto path = parent / name;
        // symlink_status looks at the entry itself and not at a link's target. A taken name is
        // skipped, so the tree can end up with fewer than 400 entries.
        if (fs::exists(fs::symlink_status(path))) continue;
        tree.names.push_back(name);
        // Of the 20 equally likely values, 0 to 4 make a folder (25%), 5 makes a link (5%) and the
        // other 14 make a file (70%).
        const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
        if (kind < 5) {
            fs::create_directory(path);
            folders.push_back(path);
        } else if (kind == 5) {
            // The target can be an ancestor of the link, even the root, so the tree may contain
            // loops. Both searches must report the link and not walk through it.
            fs::create_symlink(folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(rng)], path);
        } else {
            const std::uint64_t size = std::uniform_int_distribution<std::uint64_t>(0, 3000)(rng);
            writeFile(path, size);
            tree.sizes.push_back(size);
        }
        all.push_back(path);
    }
    // Times last, deepest first, so that no later change moves a folder's time.
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    // A child's path extends its parent's path and so compares greater, which is why descending
    // string order handles children before their folder.
    for (const auto& p : all) setModificationSeconds(p, kBaseTime + std::uniform_int_distribution<int>(0, 1000)(rng));
    return tree;
}

// find reads the -name argument as a glob, while the predicate compares literal text. A backslash
// before each special character makes both mean the same: a[1] becomes a\[1\].
std::string globEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// One criterion in both languages.
struct Criterion {
    Predicate predicate;
    // One element per argument. A criterion may need several, such as -type f -size 10c, so
    // whoever combines criteria must put parentheses around them.
    std::vector<std::string> find;
};

// Draws a name criterion in three of seven cases, a size in two, a date in one and a type in one.
// The tree must hold at least one name, since the name branch indexes into the list.
Criterion randomCriterion(std::mt19937& rng, const Tree& tree) {
    const int which = std::uniform_int_distribution<int>(0, 6)(rng);
    if (which <= 2) {
        std::string text = tree.names[std::uniform_int_distribution<std::size_t>(0, tree.names.size() - 1)(rng)];
        // Entries with a leading dot are left out of both result sets, so text taken from a hidden
        // name is only useful without its dot.
        if (!text.empty() && text[0] == '.') text.erase(0, 1);
        const int op = std::uniform_int_distribution<int>(0, 3)(rng);
        // Every operator but equality gets a proper fragment: the tail for endsWith, the head for
        // the other two. With "Ab1.mov", op 2 and length 4 the text is ".mov" and the pattern
        // "*.mov". Texts of one or two characters stay whole.
        if (op > 0 && text.size() > 2) {
            const std::size_t len = std::uniform_int_distribution<std::size_t>(1, text.size() - 1)(rng);
            text = op == 2 ? text.substr(text.size() - len) : text.substr(0, len);
        }
        const bool fold = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const std::string e = globEscaped(text);
        // The stars are added after escaping, so they stay wildcards. The order of cases here must
        // match the order of the ops array below.
        const std::string pattern = op == 0 ? e : op == 1 ? e + "*" : op == 2 ? "*" + e : "*" + e + "*";
        const Op ops[] = {Op::equalTo, Op::beginsWith, Op::endsWith, Op::contains};
        // Either attribute is paired with the same -name pattern, so agreement requires display
        // names to compare like the full file name, extension included.
        const auto attr = std::uniform_int_distribution<int>(0, 1)(rng) ? kMDItemFSName : kMDItemDisplayName;
        return {Predicate::comparison(attr, ops[op], text, fold ? Opt::caseInsensitive : Opt::none),
                {fold ? "-iname" : "-name", pattern}};
    }
    if (which <= 4) {
        const std::uint64_t n = tree.sizes.empty() ? 0
            : tree.sizes[std::uniform_int_distribution<std::size_t>(0, tree.sizes.size() - 1)(rng)];
        const int op = std::uniform_int_distribution<int>(0, 2)(rng);
        const std::string text = std::to_string(n);
        // The suffix c makes find count bytes, not blocks. Only the find side says -type f, so
        // agreement requires that size comparisons match no folders or links.
        if (op == 0) return {Predicate::comparison(kMDItemFSSize, Op::equalTo, text), {"-type", "f", "-size", text + "c"}};
        // find's + means strictly more, so "at least n" is written as more than n - 1: 1200
        // becomes +1199c.
        if (op == 1)
            return {Predicate::comparison(kMDItemFSSize, Op::greaterThanOrEqualTo, text),
                    {"-type", "f", "-size", "+" + std::to_string(static_cast<std::int64_t>(n) - 1) + "c"}};
        // In the same way - means strictly less, so "at most 1200" becomes -1201c.
        return {Predicate::comparison(kMDItemFSSize, Op::lessThanOrEqualTo, text),
                {"-type", "f", "-size", "-" + std::to_string(n + 1) + "c"}};
    }
    if (which == 5) {
        const std::int64_t t = kBaseTime + std::uniform_int_distribution<int>(0, 1000)(rng);
        // File times are whole seconds, so none lies between t and t + 0.25, and "later than t +
        // 0.25" selects the same entries as find's "newer than t". An entry at t fails both and
        // one at t + 1 passes both. Rounding the constant up to t + 1 would lose the latter.
        const auto date = outside::foundation::Date::fromReferenceSeconds(static_cast<double>(t - kUnix2001) + 0.25);
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            return {Predicate::comparison(kMDItemFSContentChangeDate, Op::greaterThan, date),
                    {"-newermt", "@" + std::to_string(t)}};
        return {Predicate::comparison(kMDItemFSContentChangeDate, Op::lessThanOrEqualTo, date),
                {"!", "-newermt", "@" + std::to_string(t)}};
    }
    // public.folder and public.directory both correspond to -type d. A link to a folder must count
    // as a link only, as find sees it when it does not follow links.
    static const std::pair<const char*, const char*> types[] = {
        {"public.folder", "d"}, {"public.symlink", "l"}, {"public.directory", "d"}};
    const auto& t = types[std::uniform_int_distribution<int>(0, 2)(rng)];
    return {Predicate::comparison(kMDItemContentTypeTree, Op::equalTo, std::string(t.first)), {"-type", t.second}};
}

// Shape 0 is a single criterion, 1 is AND, 2 is OR and 3 is NOT. From depth 2 on only single
// criteria are made, which ends the recursion and limits a predicate to 3 * 3 = 9 criteria.
Criterion randomPredicate(std::mt19937& rng, const Tree& tree, int depth = 0) {
    const int shape = depth >= 2 ? 0 : std::uniform_int_distribution<int>(0, 3)(rng);
    if (shape == 0) return randomCriterion(rng, tree);
    if (shape == 3) {
        auto inner = randomPredicate(rng, tree, depth + 1);
        // "!" binds tighter than the implied "and" between tests. Without the parentheses,
        // negating -type f -size 10c would negate only the type.
        std::vector<std::string> f{"!", "("};
        f.insert(f.end(), inner.find.begin(), inner.find.end());
        f.push_back(")");
        return {Predicate::notPredicate(inner.predicate), f};
    }
    const bool isAnd = shape == 1;
    const int count = std::uniform_int_distribution<int>(2, 3)(rng);
    std::vector<Predicate> parts;
    std::vector<std::string> f{"("};
    for (int i = 0; i < count; ++i) {
        auto c = randomPredicate(rng, tree, depth + 1);
        if (i) f.push_back(isAnd ? "-a" : "-o");
        // Each part gets its own parentheses because -a binds tighter than -o, so a nested OR
        // would otherwise be split up inside an AND.
        f.push_back("(");
        f.insert(f.end(), c.find.begin(), c.find.end());
        f.push_back(")");
        parts.push_back(c.predicate);
    }
    f.push_back(")");
    return {isAnd ? Predicate::andPredicate(parts) : Predicate::orPredicate(parts), f};
}

// Hidden entries are pruned with all that lies below them, and everything else is tested against
// the expression. -mindepth 1 keeps the root itself out of both the pruning and the output.
std::vector<std::string> findPaths(const fs::path& root, const std::vector<std::string>& expression) {
    std::vector<std::string> argv{"find", root.string(), "-mindepth", "1", "-name", ".*", "-prune", "-o", "("};
    argv.insert(argv.end(), expression.begin(), expression.end());
    // The explicit -print belongs to the right side of -o only. Without it find would print
    // whatever makes the whole expression true, pruned hidden entries included.
    argv.insert(argv.end(), {")", "-print"});
    const auto found = testsupport::runTool(argv);
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(found.succeeded()) << found.describe();
    std::istringstream out(found.standardOutput);
    std::vector<std::string> paths;
    for (std::string line; std::getline(out, line);) paths.push_back(line);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

TEST(FindDifferential, RandomTreesAndPredicatesAgreeWithFind) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        TemporaryFolder dir;
        const Tree tree = makeTree(dir.path(), seed);
        // Predicates have their own generator, so they do not shift with the number of draws
        // makeTree happened to make.
        std::mt19937 rng(seed * 7919u);
        for (int round = 0; round < 25; ++round) {
            const auto criterion = randomPredicate(rng, tree);
            // The last argument cycles through 1 to 4 threads, so agreement is checked for serial
            // and parallel walks alike.
            const auto ours = search(criterion.predicate, {SearchScope::folder(dir.path())}, 1 + round % 4);
            const auto theirs = findPaths(dir.path(), criterion.find);
            // The vectors are compared in order, so search must return paths sorted as std::sort
            // sorts strings. To repeat a failing round, run the earlier rounds of its seed too,
            // since they share one generator.
            ASSERT_EQ(ours, theirs) << "seed " << seed << " round " << round << ": "
                                    << criterion.predicate.predicateFormat();
        }
    }
}

TEST(FindDifferential, ManyNameOrAgreesWithFind) {
    TemporaryFolder dir;
    const Tree tree = makeTree(dir.path(), 99);
    std::vector<Predicate> terms;
    std::vector<std::string> expression;
    std::set<std::string> used;
    for (std::size_t i = 0; i < tree.names.size(); i += 3) {
        std::string n = tree.names[i];
        if (n[0] == '.' || !used.insert(n).second) continue;
        // Three attributes stand against a single -iname, so the display name and title must not
        // bring in entries that the file name would not.
        for (const char* attr : {kMDItemFSName, kMDItemDisplayName, kMDItemTitle})
            terms.push_back(Predicate::comparison(attr, Op::equalTo, n, Opt::caseInsensitive));
        if (!expression.empty()) expression.push_back("-o");
        expression.insert(expression.end(), {"-iname", globEscaped(n)});
    }
    // More than 20 names with three terms each gives an OR of at least 63 terms, which keeps the
    // test from passing on a trivially small predicate.
    ASSERT_GT(used.size(), 20u);
    EXPECT_EQ(search(Predicate::orPredicate(terms), {SearchScope::folder(dir.path())}), findPaths(dir.path(), expression));
}

/*
 * Turns a predicate into a tree of nodes that can be tested against one file-system entry after
 * another, with constants prepared once instead of per entry. compilePredicate runs a Compiler
 * over the predicate: comparisons become leaves with normalized or converted constants, and
 * compounds are flattened, simplified and sorted so that cheap tests come first. Along the way the
 * Compiler gathers which status fields the leaves may read, and compilePredicate hands these needs
 * over with the finished tree. evaluate then walks the tree, fetches an item's status when a leaf
 * asks for it, and keeps derived name and path text in the item for later leaves.
 */
#include "outside/metadata/CompiledPredicate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace outside::metadata {

using foundation::Error;
using foundation::Result;

namespace {

// Seconds from the start of 1970 to the start of 2001, UTC: 31 years with 8 leap days are 11323
// days of 86400 seconds. Added to a date constant, it gives the Unix seconds that items carry.
constexpr std::int64_t kUnixOffsetOf2001 = 978307200;

// The is_transparent marks here and in TextEqual let a TextSet be searched with a string_view, so
// looking up an item's name builds no std::string. Both are needed for that.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
using TextSet = std::unordered_set<std::string, TextHash, TextEqual>;

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The low two option bits as a number from 0 to 3. It picks the cached form of a name in nameForm
// and the set a name joins in foldNameSets.
unsigned formOf(ComparisonPredicateOptions options) { return static_cast<unsigned>(options) & 3u; }

enum class AttributeId { name, title, path, contentType, contentTypeTree, size, modificationDate, creationDate };

// Matches the exact spelling of the attribute. The file-system name and the display name share one
// id, so comparisons on either compile to the same kind of node.
std::optional<AttributeId> resolveAttribute(const std::string& name) {
    static const std::unordered_map<std::string, AttributeId> table = {
        {kMDItemFSName, AttributeId::name},
        {kMDItemDisplayName, AttributeId::name},
        {kMDItemTitle, AttributeId::title},
        {kMDItemPath, AttributeId::path},
        {kMDItemContentType, AttributeId::contentType},
        {kMDItemContentTypeTree, AttributeId::contentTypeTree},
        {kMDItemFSSize, AttributeId::size},
        {kMDItemFSContentChangeDate, AttributeId::modificationDate},
        {kMDItemFSCreationDate, AttributeId::creationDate},
    };
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

bool isTextOperator(PredicateOperatorType op) {
    return op == PredicateOperatorType::contains || op == PredicateOperatorType::beginsWith ||
           op == PredicateOperatorType::endsWith;
}

// Compares bytes, which for UTF-8 orders text by code point and not by the rules of a language.
// Both sides must already be normalized with the same options. An empty constant satisfies
// beginsWith, endsWith and contains for every value.
bool compareText(PredicateOperatorType op, std::string_view value, std::string_view constant) {
    switch (op) {
        case PredicateOperatorType::equalTo: return value == constant;
        case PredicateOperatorType::notEqualTo: return value != constant;
        case PredicateOperatorType::lessThan: return value < constant;
        case PredicateOperatorType::lessThanOrEqualTo: return value <= constant;
        case PredicateOperatorType::greaterThan: return value > constant;
        case PredicateOperatorType::greaterThanOrEqualTo: return value >= constant;
        case PredicateOperatorType::beginsWith: return value.starts_with(constant);
        case PredicateOperatorType::endsWith: return value.ends_with(constant);
        case PredicateOperatorType::contains: return value.find(constant) != std::string_view::npos;
    }
    return false;
}

// Serves sizes and dates. Text operators give false here, but Compiler::comparison refuses them
// for these attributes before a node exists.
template <class T>
bool compareOrdered(PredicateOperatorType op, T value, T constant) {
    switch (op) {
        case PredicateOperatorType::equalTo: return value == constant;
        case PredicateOperatorType::notEqualTo: return value != constant;
        case PredicateOperatorType::lessThan: return value < constant;
        case PredicateOperatorType::lessThanOrEqualTo: return value <= constant;
        case PredicateOperatorType::greaterThan: return value > constant;
        case PredicateOperatorType::greaterThanOrEqualTo: return value >= constant;
        default: return false;
    }
}

// The codes are 1 for an unknown attribute, 2 for a name or kind compared with something other
// than text, 3 for a text operator on a size or date, 4 for a bad size constant and 5 for a bad
// date constant.
Error compileError(std::int64_t code, const std::string& description, const std::string& reason) {
    return Error::make(kPredicateCompilerErrorDomain, code, description, reason);
}

}  // namespace

// Gives the form in which text is compared; constants and item values must both pass through it
// with equal options. With both options set, "É" decomposes to "E" and an accent, loses the accent
// and folds to "e". If ICU reports a failure, the text comes back unchanged.
std::string normalizedText(std::string_view text, ComparisonPredicateOptions options) {
    const bool fold = hasOption(options, ComparisonPredicateOptions::caseInsensitive);
    const bool strip = hasOption(options, ComparisonPredicateOptions::diacriticInsensitive);
    // ASCII has no marks to strip and is already in composed form, so only the letters A to Z can
    // change and ICU is not needed.
    if (isAscii(text)) {
        std::string out(text);
        if (fold)
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU puts U+FFFD in place of malformed bytes, so a name that is not valid UTF-8 still gets a
    // form that can be compared.
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    if (strip) {
        // Decomposing first splits an accented letter into its base and its marks; without that, a
        // precomposed letter would keep its accent.
        icu::UnicodeString decomposed = nfd->normalize(s, status);
        icu::UnicodeString kept;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
            // Characters above U+FFFF take two UTF-16 units, so the step depends on the character.
            i += U16_LENGTH(c);
        }
        s = kept;
    }
    if (fold) s.foldCase(U_FOLD_CASE_DEFAULT);
    // Composing comes last because stripping and folding can leave text that is not composed. It
    // also makes the two spellings of "é", one code point or two, equal even with no option set.
    icu::UnicodeString composed = nfc->normalize(s, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// One test or junction of the compiled tree. The type decides which of the other fields count; a
// default node is alwaysTrue.
struct CompiledPredicate::Node {
    enum class Type { alwaysTrue, alwaysFalse, all, any, negation, name, path, nameSet, type, size, modification, birth };
    Type type = Type::alwaysTrue;
    PredicateOperatorType op = PredicateOperatorType::equalTo;
    ComparisonPredicateOptions options = ComparisonPredicateOptions::none;
    // The constant of a name or path comparison, already normalized with this node's options.
    std::string text;
    // Chooses the constant of a size comparison: real when set, integer otherwise. Date
    // comparisons use integer alone, as Unix seconds.
    bool realConstant = false;
    std::int64_t integer = 0;
    long double real = 0;
    TextSet names;
    std::unordered_set<std::string_view> types;  // item types that satisfy a type comparison
    // Set when the execute bits can change the answer of a type test, so that the status is read
    // for that reason only then.
    bool executableMatters = false;
    // Operands of all, any and negation; a negation has exactly one.
    std::vector<Node> children;
    // A relative price of evaluating the node, used only to order siblings. A junction takes the
    // highest cost among its children.
    int cost = 0;
};

namespace {

using Node = CompiledPredicate::Node;

// Returns the item's name in the given form, computing each form at most once while its bit in
// scratchValid is set. The view points into the item, and an item reused for another name needs
// those bits cleared. The shortcut relies on bit 0 being the case-insensitive option, since
// folding is the one change an ASCII name can undergo.
std::string_view nameForm(ItemAttributes& item, unsigned form) {
    if (isAscii(item.name) && (form & 1u) == 0) return item.name;
    if (!(item.scratchValid & (1u << form))) {
        item.scratch[form] = normalizedText(item.name, static_cast<ComparisonPredicateOptions>(form));
        item.scratchValid = static_cast<std::uint8_t>(item.scratchValid | (1u << form));
    }
    return item.scratch[form];
}

// Builds the full path once per item in slot 4, behind the four name forms, with bit 16 as its
// mark. Folder "/" and name "etc" give "/etc", and "/home" and "a" give "/home/a", without a
// doubled slash.
std::string_view pathOf(ItemAttributes& item) {
    if (!(item.scratchValid & 16u)) {
        auto& p = item.scratch[4];
        p.assign(item.folder);
        if (p.empty() || p.back() != '/') p.push_back('/');
        p.append(item.name);
        item.scratchValid = static_cast<std::uint8_t>(item.scratchValid | 16u);
    }
    return item.scratch[4];
}

// Junctions stop at the first child that settles them, so the cost order set by Compiler::junction
// decides how often a status is read. A leaf whose value is missing gives false for each operator,
// notEqualTo included; a negation around it therefore gives true.
bool evaluateNode(const Node& n, ItemAttributes& item) {
    switch (n.type) {
        case Node::Type::alwaysTrue: return true;
        case Node::Type::alwaysFalse: return false;
        case Node::Type::all:
            for (const auto& c : n.children)
                if (!evaluateNode(c, item)) return false;
            return true;
        case Node::Type::any:
            for (const auto& c : n.children)
                if (evaluateNode(c, item)) return true;
            return false;
        case Node::Type::negation: return !evaluateNode(n.children.front(), item);
        case Node::Type::name: return compareText(n.op, nameForm(item, formOf(n.options)), n.text);
        case Node::Type::nameSet: return n.names.find(nameForm(item, formOf(n.options))) != n.names.end();
        case Node::Type::path: {
            std::string_view p = pathOf(item);
            // An ASCII path without options is its own normalized form. Other paths are normalized
            // again on each evaluation, as only the names have cached forms.
            if (formOf(n.options) == 0 && isAscii(p)) return compareText(n.op, p, n.text);
            return compareText(n.op, normalizedText(p, n.options), n.text);
        }
        case Node::Type::type: {
            bool executable = false;
            // The execute bits matter only for a regular file whose extension gives no identifier.
            // With a known extension, or with a type set that treats both outcomes alike, the
            // status read is skipped.
            if (item.kind == ItemKind::regularFile && n.executableMatters &&
                !preferredIdentifierForExtension(extensionOfName(item.name))) {
                item.ensureStatus();
                executable = item.statusAvailable && (item.mode & 0111u) != 0;
            }
            return n.types.count(contentTypeForItem(item.name, item.kind, executable)) != 0;
        }
        case Node::Type::size: {
            if (item.kind != ItemKind::regularFile) return false;
            item.ensureStatus();
            if (!item.statusAvailable) return false;
            if (n.realConstant) return compareOrdered<long double>(n.op, static_cast<long double>(item.size), n.real);
            // The item's size is unsigned, so a negative constant must not be cast. Any size
            // exceeds it, and comparing 1 with 0 gives the matching answer: size > -5 becomes 1 >
            // 0, true, and size == -5 becomes 1 == 0, false.
            if (n.integer < 0) return compareOrdered<int>(n.op, 1, 0);
            return compareOrdered<std::uint64_t>(n.op, item.size, static_cast<std::uint64_t>(n.integer));
        }
        case Node::Type::modification:
        case Node::Type::birth: {
            item.ensureStatus();
            if (!item.statusAvailable) return false;
            std::int64_t value = item.modificationSeconds;
            if (n.type == Node::Type::birth) {
                if (!item.hasBirthTime) return false;
                value = item.birthSeconds;
            }
            return compareOrdered<std::int64_t>(n.op, value, n.integer);
        }
    }
    return false;
}

// Holds what accumulates over one compilation. Use a fresh one per predicate, because needs and
// nameSetSize are never reset.
struct Compiler {
    std::uint32_t needs = 0;
    std::size_t nameSetSize = 0;

    // Makes a leaf from one comparison, or an error if the attribute, the operator and the
    // constant do not fit together. Constants are converted here so that evaluateNode has no
    // errors to report.
    Result<Node> comparison(const Predicate& p) {
        const auto attribute = resolveAttribute(p.attribute());
        if (!attribute)
            return compileError(1, "The search uses an attribute this system does not know.",
                                "unknown attribute \"" + p.attribute() + "\"");
        Node n;
        n.op = p.operatorType();
        n.options = p.options();
        const auto& c = p.constant();
        switch (*attribute) {
            case AttributeId::title: {
                // No item has a title here, and a missing value satisfies nothing.
                if (!std::holds_alternative<std::string>(c))
                    return compileError(2, "A name is compared with something other than text.", p.attribute());
                n.type = Node::Type::alwaysFalse;
                return n;
            }
            case AttributeId::name:
            case AttributeId::path: {
                const auto* text = std::get_if<std::string>(&c);
                if (!text)
                    return compileError(2, "A name is compared with something other than text.", p.attribute());
                n.type = *attribute == AttributeId::name ? Node::Type::name : Node::Type::path;
                n.text = normalizedText(*text, n.options);
                n.cost = 1;
                return n;
            }
            case AttributeId::contentType:
            case AttributeId::contentTypeTree: {
                const auto* text = std::get_if<std::string>(&c);
                if (!text)
                    return compileError(2, "A kind is compared with something other than text.", p.attribute());
                n.type = Node::Type::type;
                const std::string constant = normalizedText(*text, n.options);
                const bool tree = *attribute == AttributeId::contentTypeTree;
                // Tells whether an identifier passes the comparison. A tree has several values:
                // notEqualTo demands that none of them equals the constant, while the other
                // operators need just one that fits. An identifier whose tree holds "public.image"
                // thus fails != "public.image", although its other values differ.
                auto satisfies = [&](std::string_view identifier) {
                    std::vector<std::string> values =
                        tree ? conformanceTree(identifier) : std::vector<std::string>{std::string(identifier)};
                    if (n.op == PredicateOperatorType::notEqualTo) {
                        for (const auto& v : values)
                            if (normalizedText(v, n.options) == constant) return false;
                        return true;
                    }
                    for (const auto& v : values)
                        if (compareText(n.op, normalizedText(v, n.options), constant)) return true;
                    return false;
                };
                // Trying the whole built-in table now reduces the test of an item to one set
                // lookup, with no conformance tree built during the walk.
                for (auto id : allIdentifiers())
                    if (satisfies(id)) n.types.insert(id);
                // These two types are told apart by the execute bits alone. For contentType ==
                // "public.data" one is in the set and the other is not, so the mode is needed; for
                // "public.folder" neither is, and it is not.
                n.executableMatters =
                    n.types.count("public.unix-executable") != n.types.count("public.data");
                if (n.executableMatters) needs |= static_cast<std::uint32_t>(StatusNeeds::mode);
                n.cost = n.executableMatters ? 3 : 2;
                return n;
            }
            case AttributeId::size: {
                if (isTextOperator(n.op))
                    return compileError(3, "A size is compared with a text operator.", operatorKeyword(n.op));
                n.type = Node::Type::size;
                n.cost = 10;
                needs |= static_cast<std::uint32_t>(StatusNeeds::size);
                if (const auto* i = std::get_if<std::int64_t>(&c)) {
                    n.integer = *i;
                } else if (const auto* d = std::get_if<double>(&c)) {
                    if (!std::isfinite(*d)) return compileError(4, "A size is not a number.", "not finite");
                    n.realConstant = true;
                    n.real = *d;
                } else if (const auto* s = std::get_if<std::string>(&c)) {
                    std::string_view digits = *s;
                    // from_chars accepts a minus sign but no plus sign, so a leading plus is taken
                    // off first.
                    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
                    std::int64_t value = 0;
                    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                    // The whole text must be a number within 64 bits: "", "+", "12 KB" and an
                    // overflowing value are errors, not partial results.
                    if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size())
                        return compileError(4, "A size is not a number.", "\"" + *s + "\"");
                    n.integer = value;
                } else {
                    return compileError(4, "A size is not a number.", formatConstant(c));
                }
                return n;
            }
            case AttributeId::modificationDate:
            case AttributeId::creationDate: {
                if (isTextOperator(n.op))
                    return compileError(3, "A date is compared with a text operator.", operatorKeyword(n.op));
                // Plain numbers are accepted as seconds since the 2001 reference date, the same
                // scale as a Date.
                double seconds = 0;
                if (const auto* d = std::get_if<foundation::Date>(&c)) seconds = d->timeIntervalSinceReferenceDate();
                else if (const auto* i = std::get_if<std::int64_t>(&c)) seconds = static_cast<double>(*i);
                else if (const auto* r = std::get_if<double>(&c)) seconds = *r;
                else return compileError(5, "A date is compared with something other than a date.", formatConstant(c));
                // The bound keeps the cast to 64-bit integers and the addition of the offset below
                // from overflowing; NaN and infinities are refused first.
                if (!std::isfinite(seconds) || std::fabs(seconds) > 1e17)
                    return compileError(5, "A date is out of range.", formatConstant(c));
                // Whole seconds, as the index keeps them.
                n.integer = static_cast<std::int64_t>(std::floor(seconds)) + kUnixOffsetOf2001;
                const bool birth = *attribute == AttributeId::creationDate;
                n.type = birth ? Node::Type::birth : Node::Type::modification;
                n.cost = birth ? 11 : 10;
                needs |= static_cast<std::uint32_t>(birth ? StatusNeeds::birth : StatusNeeds::modification);
                return n;
            }
        }
        return compileError(1, "The search uses an attribute this system does not know.", p.attribute());
    }

    // Works from the leaves up, so junction sees children that are already simplified. The first
    // error in a subpredicate ends the compilation.
    Result<Node> compile(const Predicate& p) {
        Node n;
        switch (p.kind()) {
            case Predicate::Kind::truePredicate: n.type = Node::Type::alwaysTrue; return n;
            case Predicate::Kind::falsePredicate: n.type = Node::Type::alwaysFalse; return n;
            case Predicate::Kind::comparison: return comparison(p);
            case Predicate::Kind::compound: break;
        }
        std::vector<Node> children;
        for (const auto& s : p.subpredicates()) {
            auto child = compile(s);
            if (!child) return child.error();
            children.push_back(std::move(child).value());
        }
        // NOT over several subpredicates negates their conjunction. With none, the empty
        // conjunction is true and the result is alwaysFalse.
        if (p.compoundType() == CompoundPredicateType::notPredicate) {
            Node inner;
            if (children.size() == 1) inner = std::move(children.front());
            else inner = junction(Node::Type::all, std::move(children));
            // Constants are flipped instead of wrapped, because junction recognizes them by their
            // type and could not simplify around a negation.
            if (inner.type == Node::Type::alwaysTrue) { n.type = Node::Type::alwaysFalse; return n; }
            if (inner.type == Node::Type::alwaysFalse) { n.type = Node::Type::alwaysTrue; return n; }
            n.type = Node::Type::negation;
            n.cost = inner.cost;
            n.children.push_back(std::move(inner));
            return n;
        }
        return junction(p.compoundType() == CompoundPredicateType::andPredicate ? Node::Type::all : Node::Type::any,
                        std::move(children));
    }

    // Builds an AND or OR in its smallest form. One absorbing child decides the whole (false in an
    // AND, true in an OR), and neutral children drop out. The needs of dropped children stay
    // recorded, so needs can name more than the final tree reads.
    Node junction(Node::Type type, std::vector<Node> children) {
        const Node::Type absorbing = type == Node::Type::all ? Node::Type::alwaysFalse : Node::Type::alwaysTrue;
        const Node::Type neutral = type == Node::Type::all ? Node::Type::alwaysTrue : Node::Type::alwaysFalse;
        Node n;
        n.type = type;
        for (auto& c : children) {
            if (c.type == absorbing) {
                Node result;
                result.type = absorbing;
                return result;
            }
            if (c.type == neutral) continue;
            if (c.type == type) {
                // A nested junction of the same type was flattened when it was built, so lifting
                // its children by one level is enough.
                for (auto& g : c.children) addChild(n, std::move(g));
            } else {
                addChild(n, std::move(c));
            }
        }
        // Must come before the checks on the number of children: an OR made of names alone shrinks
        // to a single set here, which then replaces the junction.
        if (type == Node::Type::any) foldNameSets(n);
        // With nothing left, an AND is true and an OR is false, which is the neutral type in both
        // cases.
        if (n.children.empty()) {
            n.type = neutral;
            return n;
        }
        if (n.children.size() == 1) return std::move(n.children.front());
        // Name tests (1) go before type tests (2 or 3), and those before size and date tests (10
        // or 11) that need a status. Evaluation order cannot change the result, and equal costs
        // keep their order.
        std::stable_sort(n.children.begin(), n.children.end(),
                         [](const Node& a, const Node& b) { return a.cost < b.cost; });
        for (const auto& c : n.children) n.cost = std::max(n.cost, c.cost);
        return n;
    }

    // The name and the display name are one value here, so their comparisons are
    // often the same test twice: keep one.
    static void addChild(Node& n, Node child) {
        // They stand side by side in a name fragment, so looking back a few is enough.
        if (child.type == Node::Type::name) {
            // A repeat changes neither an AND nor an OR. One that stands further back than eight
            // children stays in the tree, at the price of an extra test but with the same result.
            for (std::size_t i = n.children.size(), seen = 0; i-- > 0 && seen < 8; ++seen) {
                const auto& c = n.children[i];
                if (c.type == Node::Type::name && c.op == child.op && c.options == child.options && c.text == child.text)
                    return;
            }
        }
        n.children.push_back(std::move(child));
    }

    // An OR of many name equalities (a list of names to find) becomes one lookup.
    void foldNameSets(Node& n) {
        // Counted per form, because names normalized with different options cannot share a set. A
        // form with a single equality stays a plain name node.
        std::size_t counts[4] = {0, 0, 0, 0};
        for (const auto& c : n.children)
            if (c.type == Node::Type::name && c.op == PredicateOperatorType::equalTo) ++counts[formOf(c.options)];
        std::vector<Node> kept;
        int setAt[4] = {-1, -1, -1, -1};
        for (auto& c : n.children) {
            const unsigned form = formOf(c.options);
            if (c.type == Node::Type::name && c.op == PredicateOperatorType::equalTo && counts[form] > 1) {
                // The set takes the place of the first name of its form. For name == "a" OR size >
                // 5 OR name == "b", kept becomes the set {"a", "b"} followed by the size test.
                // setAt holds an index and not a pointer, since kept may move its nodes as it
                // grows.
                if (setAt[form] < 0) {
                    Node set;
                    set.type = Node::Type::nameSet;
                    set.options = c.options;
                    set.cost = 1;
                    setAt[form] = static_cast<int>(kept.size());
                    kept.push_back(std::move(set));
                }
                kept[static_cast<std::size_t>(setAt[form])].names.insert(std::move(c.text));
                // Counts comparisons folded, so a repeated name that reaches this point counts
                // again although the set holds it once.
                ++nameSetSize;
            } else {
                kept.push_back(std::move(c));
            }
        }
        n.children = std::move(kept);
    }
};

}  // namespace

// The default node is alwaysTrue, so a default-constructed predicate accepts every item.
CompiledPredicate::CompiledPredicate() : root_(std::make_shared<Node>()) {}
CompiledPredicate::~CompiledPredicate() = default;
// Copies share one tree, which is not changed after compilation, so copying is cheap whatever the
// size of the predicate.
CompiledPredicate::CompiledPredicate(const CompiledPredicate&) = default;
CompiledPredicate& CompiledPredicate::operator=(const CompiledPredicate&) = default;
// Moving takes the root away; assign to the moved-from object before evaluating with it again.
CompiledPredicate::CompiledPredicate(CompiledPredicate&&) noexcept = default;
CompiledPredicate& CompiledPredicate::operator=(CompiledPredicate&&) noexcept = default;

// The tree is only read, while cached text and status go into the item. Threads can share the
// predicate, but each needs an item of its own.
bool CompiledPredicate::evaluate(ItemAttributes& item) const { return evaluateNode(*root_, item); }
// StatusNeeds bits joined by OR, an upper bound on the status fields that evaluation reads.
std::uint32_t CompiledPredicate::statusNeeds() const { return needs_; }
std::size_t CompiledPredicate::nameSetSize() const { return nameSetSize_; }

// Moves the root, needs and set size over only when the whole predicate has compiled; otherwise
// the caller gets the first error.
Result<CompiledPredicate> compilePredicate(const Predicate& predicate) {
    Compiler compiler;
    auto root = compiler.compile(predicate);
    if (!root) return root.error();
    CompiledPredicate compiled;
    compiled.root_ = std::make_shared<const Node>(std::move(root).value());
    compiled.needs_ = compiler.needs;
    compiled.nameSetSize_ = compiler.nameSetSize;
    return compiled;
}

}  // namespace outside::metadata

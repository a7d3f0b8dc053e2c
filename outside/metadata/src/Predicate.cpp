/*
 * Builds immutable predicate trees, compares them and prints them as text. A Predicate is a handle
 * on a shared const node, so a node can sit in several trees without being copied. The factories
 * fill a mutable node and then hand it over as const, after which nothing here changes it.
 * Accessors read that node, and both equality and printing branch on its kind. Printing goes from
 * predicateFormat into a pair of mutually recursive helpers that append to one string.
 */
#include "outside/metadata/Predicate.hpp"

#include <charconv>
#include <cstdio>

namespace outside::metadata {

// One struct serves every kind. The factories set just the fields their kind uses and leave the
// rest at these defaults, so attribute() on a compound returns an empty string instead of failing.
// Check kind before relying on any other field.
struct Predicate::Node {
    Kind kind = Kind::truePredicate;
    std::string attribute;
    PredicateOperatorType op = PredicateOperatorType::equalTo;
    PredicateConstant constant;
    ComparisonPredicateOptions options = ComparisonPredicateOptions::none;
    CompoundPredicateType compoundType = CompoundPredicateType::andPredicate;
    std::vector<Predicate> subpredicates;
};

namespace {

// Escapes quotes, backslashes, newlines, carriage returns and tabs; other bytes, including UTF-8
// sequences, pass through unchanged. The input a"b becomes "a\"b" with its surrounding quotes.
std::string quoted(const std::string& text) {
    std::string out;
    // Room for the two outer quotes; each escape adds one character more and may make the string
    // grow.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

// A default Node has kind truePredicate, so a default-constructed Predicate matches everything and
// node_ is set from the start. The accessors dereference node_ without a null check and depend on
// that.
Predicate::Predicate() : node_(std::make_shared<const Node>()) {}
Predicate::Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Predicate Predicate::truePredicate() { return Predicate(); }

Predicate Predicate::falsePredicate() {
    auto node = std::make_shared<Node>();
    node->kind = Kind::falsePredicate;
    // The move converts the pointer to shared_ptr<const Node>, which ends the phase in which the
    // node may be written.
    return Predicate(std::move(node));
}

// Stores its arguments without checking them: an empty attribute is accepted here, although the
// archive decoder refuses one.
Predicate Predicate::comparison(std::string attribute, PredicateOperatorType op, PredicateConstant constant,
                                ComparisonPredicateOptions options) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::comparison;
    node->attribute = std::move(attribute);
    node->op = op;
    node->constant = std::move(constant);
    node->options = options;
    return Predicate(std::move(node));
}

Predicate Predicate::compound(CompoundPredicateType type, std::vector<Predicate> subpredicates) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::compound;
    node->compoundType = type;
    node->subpredicates = std::move(subpredicates);
    return Predicate(std::move(node));
}

Predicate Predicate::andPredicate(std::vector<Predicate> subpredicates) {
    return compound(CompoundPredicateType::andPredicate, std::move(subpredicates));
}
Predicate Predicate::orPredicate(std::vector<Predicate> subpredicates) {
    return compound(CompoundPredicateType::orPredicate, std::move(subpredicates));
}
Predicate Predicate::notPredicate(Predicate subpredicate) {
    std::vector<Predicate> one;
    // Moving into the vector passes the handle on, where a braced initializer list would copy it.
    one.push_back(std::move(subpredicate));
    return compound(CompoundPredicateType::notPredicate, std::move(one));
}

Predicate::Kind Predicate::kind() const { return node_->kind; }
const std::string& Predicate::attribute() const { return node_->attribute; }
PredicateOperatorType Predicate::operatorType() const { return node_->op; }
const PredicateConstant& Predicate::constant() const { return node_->constant; }
ComparisonPredicateOptions Predicate::options() const { return node_->options; }
CompoundPredicateType Predicate::compoundType() const { return node_->compoundType; }
const std::vector<Predicate>& Predicate::subpredicates() const { return node_->subpredicates; }

// Structural comparison that respects order: "a AND b" differs from "b AND a" even though both
// accept the same items.
bool operator==(const Predicate& a, const Predicate& b) {
    // Handles on the same node are equal without walking the tree. It also means a predicate
    // holding a NaN constant equals its own copies, while two built separately do not.
    if (a.node_ == b.node_) return true;
    const auto& x = *a.node_;
    const auto& y = *b.node_;
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case Predicate::Kind::truePredicate:
        case Predicate::Kind::falsePredicate: return true;
        case Predicate::Kind::comparison:
            // The constant is a variant, so the held type counts too: integer 1 and real 1.0 are
            // unequal.
            return x.attribute == y.attribute && x.op == y.op && x.options == y.options && x.constant == y.constant;
        // The vector comparison calls this operator again for each pair of children, after
        // checking that the sizes match.
        case Predicate::Kind::compound: return x.compoundType == y.compoundType && x.subpredicates == y.subpredicates;
    }
    return false;
}

const char* operatorKeyword(PredicateOperatorType op) {
    switch (op) {
        case PredicateOperatorType::lessThan: return "<";
        case PredicateOperatorType::lessThanOrEqualTo: return "<=";
        case PredicateOperatorType::greaterThan: return ">";
        case PredicateOperatorType::greaterThanOrEqualTo: return ">=";
        case PredicateOperatorType::equalTo: return "==";
        case PredicateOperatorType::notEqualTo: return "!=";
        case PredicateOperatorType::beginsWith: return "BEGINSWITH";
        case PredicateOperatorType::endsWith: return "ENDSWITH";
        case PredicateOperatorType::contains: return "CONTAINS";
    }
    // Reached only by a value outside the listed enumerators, which prints as equality.
    return "==";
}

// The text does not keep the constant's type: integer 1 and true both give 1, and real 2.0 gives
// 2. Use the archive form where the type must survive.
std::string formatConstant(const PredicateConstant& constant) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return quoted(s); }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            char buf[64];
            // Without a precision argument, to_chars writes the shortest digits that read back as
            // the same double, so 0.1 stays 0.1. That form fits easily in 64 characters. No
            // terminator is written, hence the string is built up to res.ptr.
            auto res = std::to_chars(buf, buf + sizeof buf, v);
            return std::string(buf, res.ptr);
        }
        std::string operator()(const foundation::Date& d) const {
            char buf[96];
            // Dates print as seconds from the reference date with six decimals, so 0 gives
            // CAST(0.000000, "NSDate").
            std::snprintf(buf, sizeof buf, "CAST(%f, \"NSDate\")", d.timeIntervalSinceReferenceDate());
            return buf;
        }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
    };
    return std::visit(Visitor{}, constant);
}

namespace {

// Declared ahead because printChild and print call each other.
void print(const Predicate& p, std::string& out);

void printChild(const Predicate& child, std::string& out) {
    // Brackets keep the grouping of nested compounds visible: an OR inside an AND prints as (a ==
    // 1 OR b == 2) AND c == 3. Leaves need none.
    if (child.kind() == Predicate::Kind::compound) {
        out.push_back('(');
        print(child, out);
        out.push_back(')');
    } else {
        print(child, out);
    }
}

void print(const Predicate& p, std::string& out) {
    switch (p.kind()) {
        case Predicate::Kind::truePredicate: out += "TRUEPREDICATE"; return;
        case Predicate::Kind::falsePredicate: out += "FALSEPREDICATE"; return;
        case Predicate::Kind::comparison: {
            out += p.attribute();
            out.push_back(' ');
            out += operatorKeyword(p.operatorType());
            const bool c = hasOption(p.options(), ComparisonPredicateOptions::caseInsensitive);
            const bool d = hasOption(p.options(), ComparisonPredicateOptions::diacriticInsensitive);
            // The modifiers follow the operator directly, with c before d, as in name CONTAINS[cd]
            // "x". With neither option set there are no brackets at all.
            if (c || d) {
                out.push_back('[');
                if (c) out.push_back('c');
                if (d) out.push_back('d');
                out.push_back(']');
            }
            out.push_back(' ');
            out += formatConstant(p.constant());
            return;
        }
        case Predicate::Kind::compound: {
            const auto& subs = p.subpredicates();
            if (p.compoundType() == CompoundPredicateType::notPredicate) {
                out += "NOT ";
                if (subs.size() == 1) {
                    printChild(subs.front(), out);
                } else {
                    // NOT of several children negates their AND.
                    out.push_back('(');
                    // The temporary AND reuses the joining and empty-list rules below, so NOT over
                    // an empty list prints NOT (TRUEPREDICATE).
                    print(Predicate::andPredicate(subs), out);
                    out.push_back(')');
                }
                return;
            }
            const bool isAnd = p.compoundType() == CompoundPredicateType::andPredicate;
            // An AND over nothing holds and an OR over nothing fails, so the empty list prints as
            // the matching constant instead of an empty string.
            if (subs.empty()) {
                out += isAnd ? "TRUEPREDICATE" : "FALSEPREDICATE";
                return;
            }
            for (std::size_t i = 0; i < subs.size(); ++i) {
                // The joiner goes before every child but the first, so a single child prints with
                // no keyword.
                if (i) out += isAnd ? " AND " : " OR ";
                printChild(subs[i], out);
            }
            return;
        }
    }
}

}  // namespace

std::string Predicate::predicateFormat() const {
    std::string out;
    print(*this, out);
    return out;
}

}  // namespace outside::metadata

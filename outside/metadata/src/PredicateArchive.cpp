/*
 * Converts predicate trees to JSON objects or archive bytes and back. Writing walks the tree
 * recursively and gives each node a class marker, a type name and the fields of its kind. Reading
 * goes through a Decoder, which checks the presence, JSON type and range of each field before
 * casting it to an enum or building a predicate. Depth and node limits apply across the whole
 * tree, and the first error ends the decoding. The byte functions add the foundation archive layer
 * around the same object form.
 */
#include "outside/metadata/PredicateArchive.hpp"

#include <cmath>
#include <string>

#include "outside/foundation/KeyedArchive.hpp"

namespace outside::metadata {

using foundation::Error;
using foundation::Result;
using nlohmann::json;

namespace {

// kMalformed covers wrong structure or values; the other two report that a Decoder limit was
// exceeded.
enum ArchiveError : std::int64_t { kMalformed = 1, kTooDeep = 2, kTooLarge = 3 };

// The main message is the same for every kind of damage, and the detail in why tells the cases
// apart.
Error malformed(const std::string& why) {
    return Error::make(kPredicateArchiveErrorDomain, kMalformed, "The predicate archive is damaged.", why);
}

// Guards the cast from a stored integer to PredicateOperatorType. encode writes the enumerator's
// own number, so a new operator must be added here too or its archives will be refused on reading.
bool validOperator(std::int64_t raw) {
    switch (raw) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 99: return true;
        default: return false;
    }
}

// The key names and type strings written here are the ones Decoder looks up, so change both sides
// together.
json encode(const Predicate& p) {
    json o = foundation::archiveObject(kPredicateArchiveClass);
    switch (p.kind()) {
        case Predicate::Kind::truePredicate: o["predicateType"] = "true"; break;
        case Predicate::Kind::falsePredicate: o["predicateType"] = "false"; break;
        case Predicate::Kind::comparison: {
            o["predicateType"] = "comparison";
            o["attribute"] = p.attribute();
            o["operator"] = static_cast<std::int64_t>(p.operatorType());
            // The unsigned cast matters: the JSON library records signedness, and the decoder
            // accepts options only as an unsigned number.
            o["options"] = static_cast<std::uint32_t>(p.options());
            const auto& c = p.constant();
            // Exactly one value key is written, and its name records the constant's type. That
            // keeps integer 1, real 1.0 and true distinct after a round trip.
            if (auto s = std::get_if<std::string>(&c)) o["stringValue"] = *s;
            else if (auto i = std::get_if<std::int64_t>(&c)) o["integerValue"] = *i;
            else if (auto d = std::get_if<double>(&c)) o["realValue"] = *d;
            else if (auto t = std::get_if<foundation::Date>(&c)) o["dateValue"] = t->timeIntervalSinceReferenceDate();
            else if (auto b = std::get_if<bool>(&c)) o["boolValue"] = *b;
            break;
        }
        case Predicate::Kind::compound: {
            o["predicateType"] = "compound";
            o["compoundType"] = static_cast<std::int64_t>(p.compoundType());
            json subs = json::array();
            for (const auto& s : p.subpredicates()) subs.push_back(encode(s));
            o["subpredicates"] = std::move(subs);
            break;
        }
    }
    return o;
}

// Holds the state of one decoding run. limits is a reference and must outlive the Decoder; nodes
// counts over the whole tree, so each root needs a fresh instance.
struct Decoder {
    const PredicateArchiveLimits& limits;
    std::size_t nodes = 0;

    Result<Predicate> decode(const json& o, std::size_t depth) {
        // The root has depth 0, so a maxDepth of 2 admits three levels. Checking before anything
        // else bounds the recursion.
        if (depth > limits.maxDepth)
            return Error::make(kPredicateArchiveErrorDomain, kTooDeep, "The predicate archive is damaged.",
                               "predicates are nested too deeply");
        // Counts this node before comparing: with maxNodes 10 the tenth node passes and the
        // eleventh fails, wherever in the tree it sits.
        if (++nodes > limits.maxNodes)
            return Error::make(kPredicateArchiveErrorDomain, kTooLarge, "The predicate archive is damaged.",
                               "too many predicates");
        // The object test comes first so that the class name and the fields are looked up only on
        // a JSON object.
        if (!o.is_object() || foundation::archiveClassName(o) != kPredicateArchiveClass)
            return malformed("a node is not a predicate");
        auto type = o.find("predicateType");
        if (type == o.end() || !type->is_string()) return malformed("a predicate has no type");
        // get_ref throws on a type mismatch, so it relies on the is_string test above.
        const std::string& t = type->get_ref<const std::string&>();
        if (t == "true") return Predicate::truePredicate();
        if (t == "false") return Predicate::falsePredicate();
        if (t == "comparison") return comparison(o);
        if (t == "compound") return compound(o, depth);
        return malformed("unknown predicate type \"" + t + "\"");
    }

    Result<Predicate> comparison(const json& o) {
        auto attr = o.find("attribute");
        auto op = o.find("operator");
        auto opts = o.find("options");
        if (attr == o.end() || !attr->is_string() || attr->get_ref<const std::string&>().empty())
            return malformed("a comparison has no attribute");
        // An unsigned value too large for int64 turns negative in the conversion, and
        // validOperator rejects negatives.
        if (op == o.end() || !op->is_number_integer() || !validOperator(op->get<std::int64_t>()))
            return malformed("a comparison has no valid operator");
        std::uint32_t options = 0;
        // Options may be absent and then stay 0. The range is tested on the 64-bit value before
        // narrowing; otherwise 4294967297 would shrink to 1 and pass.
        if (opts != o.end()) {
            if (!opts->is_number_unsigned() || opts->get<std::uint64_t>() > 3)
                return malformed("a comparison has invalid options");
            options = static_cast<std::uint32_t>(opts->get<std::uint64_t>());
        }
        std::optional<PredicateConstant> constant;
        // Counts the value keys present. A later key overwrites an earlier constant, but the final
        // check then sees a count of 2 and refuses the node, so the overwritten result is never
        // used.
        int count = 0;
        if (auto it = o.find("stringValue"); it != o.end()) {
            ++count;
            if (!it->is_string()) return malformed("a text constant is not text");
            constant = it->get<std::string>();
        }
        if (auto it = o.find("integerValue"); it != o.end()) {
            ++count;
            if (!it->is_number_integer()) return malformed("an integer constant is not an integer");
            // Values above INT64_MAX are stored as unsigned and would wrap on conversion:
            // 9223372036854775808 would become the lowest negative integer.
            if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                return malformed("an integer constant is out of range");
            constant = it->get<std::int64_t>();
        }
        if (auto it = o.find("realValue"); it != o.end()) {
            ++count;
            // Any JSON number is accepted, so a real written as 2 still decodes as the double 2.0.
            if (!it->is_number() || !std::isfinite(it->get<double>())) return malformed("a real constant is not a number");
            constant = it->get<double>();
        }
        if (auto it = o.find("dateValue"); it != o.end()) {
            ++count;
            if (!it->is_number() || !std::isfinite(it->get<double>())) return malformed("a date constant is not a number");
            constant = foundation::Date::fromReferenceSeconds(it->get<double>());
        }
        if (auto it = o.find("boolValue"); it != o.end()) {
            ++count;
            if (!it->is_boolean()) return malformed("a boolean constant is not a boolean");
            constant = it->get<bool>();
        }
        // A count of 1 also guarantees that constant holds a value, which the dereference below
        // needs.
        if (count != 1) return malformed("a comparison needs exactly one constant");
        return Predicate::comparison(attr->get<std::string>(), static_cast<PredicateOperatorType>(op->get<std::int64_t>()),
                                     std::move(*constant), static_cast<ComparisonPredicateOptions>(options));
    }

    Result<Predicate> compound(const json& o, std::size_t depth) {
        auto type = o.find("compoundType");
        auto subs = o.find("subpredicates");
        if (type == o.end() || !type->is_number_integer()) return malformed("a compound has no type");
        const auto raw = type->get<std::int64_t>();
        // Must run before the cast at the end, which would accept any integer.
        if (raw < 0 || raw > 2) return malformed("a compound has an unknown type");
        if (subs == o.end() || !subs->is_array()) return malformed("a compound has no subpredicates");
        // Only NOT has a fixed number of children; AND and OR may be empty.
        if (raw == 0 && subs->size() != 1) return malformed("NOT takes exactly one subpredicate");
        std::vector<Predicate> children;
        children.reserve(subs->size());
        for (const auto& s : *subs) {
            auto child = decode(s, depth + 1);
            // One bad child fails the whole compound, and the children decoded so far are
            // discarded.
            if (!child) return child.error();
            children.push_back(std::move(child).value());
        }
        return Predicate::compound(static_cast<CompoundPredicateType>(raw), std::move(children));
    }
};

}  // namespace

json predicateArchiveObject(const Predicate& predicate) { return encode(predicate); }

Result<Predicate> predicateFromArchiveObject(const json& object, const PredicateArchiveLimits& limits) {
    // A new Decoder per call starts the node count at zero.
    Decoder decoder{limits};
    return decoder.decode(object, 0);
}

std::vector<std::uint8_t> archivedPredicateData(const Predicate& predicate) {
    return foundation::archivedData(encode(predicate));
}

Result<Predicate> unarchivePredicate(std::span<const std::uint8_t> data, const PredicateArchiveLimits& limits) {
    foundation::ArchiveLimits archiveLimits;
    // Each predicate level is an object inside an array: two levels of the archive.
    archiveLimits.maxDepth = limits.maxDepth * 2 + 4;
    auto root = foundation::unarchiveObject(data, kPredicateArchiveClass, {kPredicateArchiveClass}, archiveLimits);
    // Errors from the byte layer are returned as they are, so callers may see errors other than
    // those built here.
    if (!root) return root.error();
    return predicateFromArchiveObject(*root, limits);
}

}  // namespace outside::metadata

#pragma once
// CBOR (RFC 8949) straight to and from nlohmann::json values, for keyed archives.
//
// The library's own coders go through its SAX machinery and output adapters; for the
// small frames of calls and answers those cost more than the values themselves. These
// coders write the same bytes as nlohmann::json::to_cbor and accept exactly what
// nlohmann::json::from_cbor (strict, tags refused) accepts, with the same values:
// - integers: major type 0 as unsigned, major type 1 as signed (-1 - n);
// - byte strings as binary without a subtype, text as bytes (not checked as UTF-8);
// - indefinite strings as the concatenation of their chunks of the same kind;
// - map keys must be text; a key given twice keeps its last value;
// - half, single and double floats as doubles; false, true and null; every tag,
//   undefined, simple values and reserved codes are refused, as are bytes after the item.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace outside::foundation {

// readWhole: only from decodeCborMembers, for an item it leaves to decodeCbor.
enum class CborDecoding { fine, malformed, tooDeep, readWhole };

// Decodes the single CBOR item that makes up data into value. Arrays, maps and chunked
// strings nested deeper than maxDepth give tooDeep (value is then unspecified); the
// decoder recurses once per level, so the caller's stack must hold maxDepth levels.
// What value held before is read over: a text or a list there (and the texts and lists in
// that list, in their places) keep their room for the new value's, which is the same as
// if value had been empty; whatever is not read over is freed.
CborDecoding decodeCbor(std::span<const std::uint8_t> data, nlohmann::json& value, std::size_t maxDepth);

// The members of a map, each key with its value.
using CborMembers = std::vector<std::pair<std::string, nlohmann::json>>;

// Whether two keys of members are the same; the keys of a frame's few members mostly differ
// in their length or first letter, and are told apart without a call to compare them.
inline bool sameCborKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Decodes data whose single item is a definite map of at most maxMembers members into its
// members, without building the map: what decodeCbor would make the map's members, with the
// same verdict, and each key once (a key given twice keeps its last value, in the place of
// its first). readWhole for any other item, and for a map that holds a string chunked
// inside a chunked string (a form some archive readers refuse): decodeCbor reads those.
// maxMembers keeps the search for keys given twice short. The members held before are read
// over in their places as decodeCbor reads over a value; on any verdict but fine, members is
// unspecified.
CborDecoding decodeCborMembers(std::span<const std::uint8_t> data, CborMembers& members, std::size_t maxDepth,
                               std::size_t maxMembers);

// Appends the CBOR of value to out, byte for byte as nlohmann::json::to_cbor writes it.
// Recurses once per level of nesting; false (out then holds a part) when value nests
// deeper than maxDepth.
bool encodeCbor(const nlohmann::json& value, std::vector<std::uint8_t>& out, std::size_t maxDepth);

// Parts of an item, byte for byte as encodeCbor writes the same values, for a writer that
// puts a map together from its members without building it: the head of a map of this many
// members, a text, an unsigned integer, a boolean.
void appendCborMapHead(std::vector<std::uint8_t>& out, std::size_t members);
void appendCborText(std::vector<std::uint8_t>& out, std::string_view text);
void appendCborUnsigned(std::vector<std::uint8_t>& out, std::uint64_t value);
void appendCborBoolean(std::vector<std::uint8_t>& out, bool value);

// Frees what value holds, leaving it an empty container (or as it was, when it is no
// container). The library tears a container down by moving every value below it onto a list
// of its own, which for the small values of calls and answers costs more than freeing them;
// this frees them bottom-up instead, up to maxDepth levels, and leaves anything nested deeper
// to the library.
void releaseNested(nlohmann::json& value, std::size_t maxDepth);

}  // namespace outside::foundation

#pragma once
// Keyed archives: an object graph as CBOR (RFC 8949). Every object is a map with
// its class name under "$class" and its own keys beside it; dates are numbers of
// seconds since 2001-01-01, blobs are CBOR byte strings. Decoding checks every
// class against an allow-list and limits the size and the nesting depth.
//
// A map without "$class" is a plain dictionary (a value of some object's key);
// it may appear anywhere below the root. Every map that does carry "$class"
// must name an allowed class (the root class counts as allowed), and the root
// must be an object of the root class.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"

namespace outside::foundation {

inline constexpr const char* kKeyedArchiveErrorDomain = "KeyedArchive";
inline constexpr const char* kArchiveClassKey = "$class";
// Codes of the errors in the archive domain.
inline constexpr std::int64_t kKeyedArchiveMalformedError = 1;   // truncated or not CBOR
inline constexpr std::int64_t kKeyedArchiveTooLargeError = 2;    // over maxBytes
inline constexpr std::int64_t kKeyedArchiveTooDeepError = 3;     // over maxDepth
inline constexpr std::int64_t kKeyedArchiveWrongClassError = 4;  // wrong root, or a class not allowed

struct ArchiveLimits {
    std::size_t maxBytes = 256u * 1024u * 1024u;
    std::size_t maxDepth = 512;
};

// A new archive object of the given class: {"$class": className}.
nlohmann::json archiveObject(const std::string& className);
// The class name of an archive object, or empty when the value is no object.
std::string archiveClassName(const nlohmann::json& object);

// How deeply arrays and maps nest in value (0 for a plain value), measured
// without recursion.
std::size_t jsonNestingDepth(const nlohmann::json& value);

// The CBOR of root; empty (with one log line) when it cannot be encoded. Deep
// values are encoded on a stack sized for them.
std::vector<std::uint8_t> archivedData(const nlohmann::json& root);

// Decodes an archive whose root object is of rootClass. Fails (and builds
// nothing) on truncated or malformed CBOR, data over the size limit, nesting over
// the depth limit, a root that is not an object of rootClass, or any class not in
// allowedClasses.
Result<nlohmann::json> unarchiveObject(std::span<const std::uint8_t> data,
                                       const std::string& rootClass,
                                       const std::set<std::string>& allowedClasses,
                                       const ArchiveLimits& limits = {});

}  // namespace outside::foundation

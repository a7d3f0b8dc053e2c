#pragma once
// The saved form of a predicate: a keyed archive with a closed schema. Every node is
// an object of the one class "MDPredicate" with the key "predicateType" ("true",
// "false", "comparison", "compound"); comparisons carry "attribute", "operator",
// "options" and exactly one of "stringValue", "integerValue", "realValue",
// "dateValue", "boolValue"; compounds carry "compoundType" and "subpredicates".
// Reading checks every key and value, and limits nesting and node count, so a
// damaged or hostile history file gives an error and never a partial predicate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"
#include "outside/metadata/Predicate.hpp"

namespace outside::metadata {

inline constexpr const char* kPredicateArchiveClass = "MDPredicate";
inline constexpr const char* kPredicateArchiveErrorDomain = "MetadataPredicateArchive";

struct PredicateArchiveLimits {
    std::size_t maxDepth = 64;
    std::size_t maxNodes = 200000;
};

// The archive object of a predicate (to embed in a larger archive), and back.
nlohmann::json predicateArchiveObject(const Predicate& predicate);
foundation::Result<Predicate> predicateFromArchiveObject(const nlohmann::json& object,
                                                         const PredicateArchiveLimits& limits = {});

std::vector<std::uint8_t> archivedPredicateData(const Predicate& predicate);
foundation::Result<Predicate> unarchivePredicate(std::span<const std::uint8_t> data,
                                                 const PredicateArchiveLimits& limits = {});

}  // namespace outside::metadata

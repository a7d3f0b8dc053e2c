#pragma once
// The criteria of a search told back in words for its report, derived from the
// printed form of its predicate: "name contains clip", "size >= 1000".

#include <string>
#include <vector>

#include "outside/metadata/Predicate.hpp"

namespace sumwise {

// Distinct phrases in the order found; an unrecognised predicate gives none.
// Kind words are looked up in table order, so the same predicate always gives
// the same phrases.
std::vector<std::string> criteriaPhrases(const outside::metadata::Predicate& predicate);

}  // namespace sumwise

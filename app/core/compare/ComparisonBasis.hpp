#pragma once
// What a comparison compared, in the words every place that shows its result
// uses: "contents (xxHash64 checksums)", or "names and sizes; contents not
// compared". A comparison by attributes can give a damaged file of the same
// size a match, so its result always says that the contents were not looked at.

#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "activity/SumwiseActivity.hpp"

namespace sumwise {

// Checksums decide when algorithms are present and not empty; otherwise the
// attributes do ("nothing" when there are none either).
std::string comparisonBasisText(const std::optional<std::vector<ChecksumType>>& algorithms,
                                const std::optional<FileEqualityAttributes>& attributes);
// The basis of any comparison activity; nothing for another activity.
std::optional<std::string> comparisonBasisDescription(const SumwiseActivity& activity);

}  // namespace sumwise

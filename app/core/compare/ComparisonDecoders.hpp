#pragma once
// The decoders of saved comparisons, in the order the history cache tries
// them: single file, multi-file, file location (registered by the
// file-location comparison when it is built), directory equals, common files.
// The first decoder that accepts a saved form makes the activity.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

using ComparisonDecoder =
    std::function<outside::foundation::Result<std::shared_ptr<SumwiseActivity>>(const outside::foundation::Json&)>;

struct NamedComparisonDecoder {
    std::string className;
    ComparisonDecoder decode;  // empty until its class registers it
};

// The list, in trying order. Thread-safe.
std::vector<NamedComparisonDecoder> comparisonDecoders();
// Fills the file-location slot (between multi-file and directory equals).
void registerFileLocationComparisonDecoder(ComparisonDecoder decoder);

// The first decoder that succeeds; the last error when none does.
outside::foundation::Result<std::shared_ptr<SumwiseActivity>> decodeComparisonActivity(
    const outside::foundation::Json& json);

}  // namespace sumwise

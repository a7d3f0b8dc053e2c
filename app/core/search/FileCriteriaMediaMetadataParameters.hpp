#pragma once
// The camera-maker filter of a criteria search: which makers to accept, or every
// file the metadata client reports on. Saved with the search.

#include <memory>
#include <string>
#include <vector>

#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

struct FileAttributeCriteriaViewModel;

class FileCriteriaMediaMetadataParameters {
public:
    std::vector<std::string> corporationsToMatch;
    bool bypassFilters = false;

    // Whether a file with this metadata (an object with text keys) stays among the results.
    bool passes(const outside::foundation::Json& metadata) const;

    // {"bypassFilters": ..., "corporations": [...]}.
    outside::foundation::Json toJson() const;
    // Fails only when the value is not an object; a missing or ill-typed member
    // keeps its value after construction.
    static outside::foundation::Result<std::shared_ptr<FileCriteriaMediaMetadataParameters>> fromJson(
        const outside::foundation::Json& json);

    // The filter the search tab makes from the criteria rows, or nothing when the
    // search needs no metadata pass.
    static std::shared_ptr<FileCriteriaMediaMetadataParameters> fromCriteria(
        const FileAttributeCriteriaViewModel& criteria);
};

using FileCriteriaMediaMetadataParametersPtr = std::shared_ptr<FileCriteriaMediaMetadataParameters>;

}  // namespace sumwise

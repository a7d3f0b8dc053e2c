#pragma once
// One source file with the files found to be copies of it.

#include <memory>
#include <vector>

#include "compare/FileComparisonAttributes.hpp"

namespace sumwise {

class FileComparisonAttributesGroup;
using FileComparisonAttributesGroupPtr = std::shared_ptr<FileComparisonAttributesGroup>;

class FileComparisonAttributesGroup {
public:
    explicit FileComparisonAttributesGroup(FileComparisonAttributesPtr source)
        : sourceAttributes(std::move(source)) {}

    // "sourceAttributes" and "matchingAttributes" are both required.
    static outside::foundation::Result<FileComparisonAttributesGroupPtr> fromJson(const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    FileComparisonAttributesPtr sourceAttributes;
    std::vector<FileComparisonAttributesPtr> matchingAttributes;
};

// A list of groups as a JSON array, and back (any bad element fails the list).
outside::foundation::Json encodeGroups(const std::vector<FileComparisonAttributesGroupPtr>& groups);
outside::foundation::Result<std::vector<FileComparisonAttributesGroupPtr>> decodeGroups(
    const outside::foundation::Json& json);

}  // namespace sumwise

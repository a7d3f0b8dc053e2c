#pragma once
// The grouping engine: which target files are copies of which source files,
// by file attributes (first fit against each bucket's first file) or by
// checksum value, and the checksum preparation of a two-file comparison.
// Both run on the caller's thread and keep nothing between calls.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "compare/FileComparisonAttributesGroup.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"

namespace sumwise {

// Overall fraction done (0 to 1) and a stop flag the caller may set.
using GroupingProgressBlock = std::function<void(float fraction, bool& stop)>;

// How one file's checksums are had: the generator's own call by default; a
// caller that computed them already (in parallel, say) hands them over this way.
using ChecksumFileFunction = std::function<outside::foundation::Status(
    const std::filesystem::path& file, const outside::QuillonSecurity::ChecksumGenerator::ProgressBlock& progress,
    const outside::QuillonSecurity::ChecksumGenerator::SupplyBlock& supply)>;

// checksumAlgorithms present (even empty): bucket by checksum text, else by
// equalityAttributes. A group is headed by the first source file of a bucket;
// the other files join it when they are targets (or all of them when
// includeAllBucketMembers). A source without matches still gets its group.
std::vector<FileComparisonAttributesGroupPtr> groupMatchingFiles(
    const std::vector<std::filesystem::path>& sourceFiles, const std::vector<std::filesystem::path>& targetFiles,
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms, FileEqualityAttributes equalityAttributes,
    bool includeAllBucketMembers = false, const GroupingProgressBlock& progress = {},
    const ChecksumFileFunction& checksumFile = {});

// One object per file, in order, with equalityAttributes 1. Only when every
// size is known and all are equal (or force) are the files checksummed; each
// file checksummed to its end then gets 9. A stop leaves that file and the
// rest at 1.
std::vector<FileComparisonAttributesPtr> checksumAttributes(const std::vector<std::filesystem::path>& files,
                                                            const std::vector<ChecksumType>& algorithms,
                                                            bool force, const GroupingProgressBlock& progress);

}  // namespace sumwise

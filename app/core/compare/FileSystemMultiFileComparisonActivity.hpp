#pragma once
// Compares a list of source files with a list of target files through the
// grouping engine and keeps the groups in which a source has a copy: full
// when every source has one, partial when some have, unmatched otherwise.
// The caller chooses checksums or attributes after construction.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "compare/FileComparisonAttributesGroup.hpp"
#include "compare/FileSystemComparisonActivity.hpp"

namespace sumwise {

class FileSystemMultiFileComparisonActivity : public FileSystemComparisonActivityBase, public SumwiseActivityReporter {
    struct Token {};

public:
    static std::shared_ptr<FileSystemMultiFileComparisonActivity> create(std::string activityId,
                                                                         std::vector<std::filesystem::path> sourceFiles,
                                                                         std::vector<std::filesystem::path> targetFiles);
    // Required: the common keys, "sourceFiles", "targetFiles".
    static outside::foundation::Result<std::shared_ptr<FileSystemMultiFileComparisonActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    FileSystemMultiFileComparisonActivity(Token, std::string activityId);
    FileSystemMultiFileComparisonActivity(Token, const ComparisonCommonFields& fields);

    // The report of matchGroups; nothing (and no file) when there are none.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    const std::vector<std::filesystem::path>& sourceFiles() const { return sourceFiles_; }
    const std::vector<std::filesystem::path>& targetFiles() const { return targetFiles_; }
    // Set these before begin(): checksums decide when present, else the attributes.
    std::optional<FileEqualityAttributes> comparisonAttributes;
    std::optional<std::vector<ChecksumType>> checksumAlgorithms;
    // Written by the run; read once it has finished.
    const std::optional<std::vector<FileComparisonAttributesGroupPtr>>& matchGroups() const { return matchGroups_; }

protected:
    void runComparisonWork() override;

private:
    std::vector<std::filesystem::path> sourceFiles_;
    std::vector<std::filesystem::path> targetFiles_;
    std::optional<std::vector<FileComparisonAttributesGroupPtr>> matchGroups_;
};

using FileSystemMultiFileComparisonActivityPtr = std::shared_ptr<FileSystemMultiFileComparisonActivity>;

}  // namespace sumwise

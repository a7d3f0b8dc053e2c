#pragma once
// Compares exactly two files, by checksums or by a set of file attributes,
// and writes its own CSV report. Files that differ end the run as errored.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "compare/FileComparisonAttributes.hpp"
#include "compare/FileSystemComparisonActivity.hpp"

namespace sumwise {

class FileSystemSingleFileComparisonActivity : public FileSystemComparisonActivityBase, public SumwiseActivityReporter {
    struct Token {};

public:
    static std::shared_ptr<FileSystemSingleFileComparisonActivity> create(std::string activityId,
                                                                          std::filesystem::path firstFile,
                                                                          std::filesystem::path secondFile,
                                                                          std::vector<ChecksumType> checksumAlgorithms);
    static std::shared_ptr<FileSystemSingleFileComparisonActivity> create(std::string activityId,
                                                                          std::filesystem::path firstFile,
                                                                          std::filesystem::path secondFile,
                                                                          FileEqualityAttributes equalityAttributes);

    // Required: the common keys, "firstFile", "secondFile", "areEqual".
    static outside::foundation::Result<std::shared_ptr<FileSystemSingleFileComparisonActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    FileSystemSingleFileComparisonActivity(Token, std::string activityId, std::filesystem::path firstFile,
                                           std::filesystem::path secondFile);
    FileSystemSingleFileComparisonActivity(Token, const ComparisonCommonFields& fields, std::filesystem::path firstFile,
                                           std::filesystem::path secondFile);

    // Writes "<to>.csv" (or the next free "-N" name); nothing when it could not.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    const std::filesystem::path& firstFile() const { return firstFile_; }
    const std::filesystem::path& secondFile() const { return secondFile_; }
    const std::optional<std::vector<ChecksumType>>& comparisonAlgorithms() const { return comparisonAlgorithms_; }
    const std::optional<FileEqualityAttributes>& fileSystemAttributes() const { return fileSystemAttributes_; }
    // Set by the run on the comparison queue; read them once it has finished.
    const FileComparisonAttributesPtr& firstFileAttributes() const { return firstFileAttributes_; }
    const FileComparisonAttributesPtr& secondFileAttributes() const { return secondFileAttributes_; }
    bool filesAreEqual() const { return filesAreEqual_.load(); }

protected:
    void runComparisonWork() override;

private:
    std::filesystem::path firstFile_;
    std::filesystem::path secondFile_;
    std::optional<std::vector<ChecksumType>> comparisonAlgorithms_;
    std::optional<FileEqualityAttributes> fileSystemAttributes_;
    FileComparisonAttributesPtr firstFileAttributes_;
    FileComparisonAttributesPtr secondFileAttributes_;
    std::atomic<bool> filesAreEqual_{false};
};

using FileSystemSingleFileComparisonActivityPtr = std::shared_ptr<FileSystemSingleFileComparisonActivity>;

}  // namespace sumwise

#pragma once
// Finds the files that lie below both the source folders and the compare
// folders, wherever they sit and whatever they are called: files are bucketed
// by exact size, and each size found on both sides goes to the grouping
// engine (by the first checksum algorithm, or by attributes). Full when any
// source file has a copy, otherwise unmatched.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "compare/FileComparisonAttributesGroup.hpp"
#include "compare/FileSystemComparisonActivity.hpp"

namespace sumwise {

class FileSystemDirectoryCommonFilesActivity : public FileSystemComparisonActivityBase,
                                               public SumwiseActivityReporter,
                                               public FileSystemDirectoryComparisonActivity {
    struct Token {};

public:
    static constexpr FileEqualityAttributes kDefaultAttributes{23};

    static std::shared_ptr<FileSystemDirectoryCommonFilesActivity> create(
        std::string activityId, std::vector<std::filesystem::path> sourceDirectories,
        std::vector<std::filesystem::path> compareDirectories, std::vector<ChecksumType> checksumAlgorithms);
    static std::shared_ptr<FileSystemDirectoryCommonFilesActivity> create(
        std::string activityId, std::vector<std::filesystem::path> sourceDirectories,
        std::vector<std::filesystem::path> compareDirectories, FileEqualityAttributes equalityAttributes);

    // Required: the common keys, "sourceFolders", "compareFolders", "searchType".
    static outside::foundation::Result<std::shared_ptr<FileSystemDirectoryCommonFilesActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    FileSystemDirectoryCommonFilesActivity(Token, std::string activityId);
    FileSystemDirectoryCommonFilesActivity(Token, const ComparisonCommonFields& fields);

    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    const std::vector<std::filesystem::path>& sourceDirectories() const override { return sourceDirectories_; }
    const std::vector<std::filesystem::path>& compareDirectories() const override { return compareDirectories_; }
    DirectorySearchType searchType() const { return searchType_; }
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms() const { return checksumAlgorithms_; }
    const std::optional<FileEqualityAttributes>& comparisonAttributes() const { return comparisonAttributes_; }
    // Written by the run; read once it has finished.
    const std::optional<std::vector<FileComparisonAttributesGroupPtr>>& matchGroups() const { return matchGroups_; }

protected:
    void runComparisonWork() override;

private:
    std::vector<std::filesystem::path> sourceDirectories_;
    std::vector<std::filesystem::path> compareDirectories_;
    DirectorySearchType searchType_ = DirectorySearchType::commonFiles;
    std::optional<std::vector<ChecksumType>> checksumAlgorithms_;
    std::optional<FileEqualityAttributes> comparisonAttributes_;
    std::optional<std::vector<FileComparisonAttributesGroupPtr>> matchGroups_;
};

using FileSystemDirectoryCommonFilesActivityPtr = std::shared_ptr<FileSystemDirectoryCommonFilesActivity>;

}  // namespace sumwise

#pragma once
// Decides whether folders are equal: every pair of one source folder and one
// compare folder is paired by name into an association tree and given a
// level, by the folders' checksums or by their shared attributes. Writes no
// report; the pair trees are kept and saved with the activity.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "compare/FileSystemComparisonActivity.hpp"
#include "trees/FileSystemAssociationTree.hpp"

namespace sumwise {

// A map keyed by folder path that keeps its insertion order (saved forms list
// the entries in that order).
template <class Value>
using OrderedURLMap = std::vector<std::pair<std::filesystem::path, Value>>;
using TreeAssociationsByCompare = OrderedURLMap<FileSystemAssociationTreePtr>;
using TreeAssociations = OrderedURLMap<TreeAssociationsByCompare>;

class FileSystemDirectoryEqualsComparisonActivity : public FileSystemComparisonActivityBase,
                                                    public FileSystemDirectoryComparisonActivity {
    struct Token {};

public:
    static std::shared_ptr<FileSystemDirectoryEqualsComparisonActivity> create(
        std::string activityId, std::vector<std::filesystem::path> sourceDirectories,
        std::vector<std::filesystem::path> compareDirectories, std::vector<ChecksumType> checksumAlgorithms);
    static std::shared_ptr<FileSystemDirectoryEqualsComparisonActivity> create(
        std::string activityId, std::vector<std::filesystem::path> sourceDirectories,
        std::vector<std::filesystem::path> compareDirectories, FileEqualityAttributes equalityAttributes);

    // Required: the common keys, "sourceFolders", "compareFolders",
    // "searchType", "treeAssociations". A saved folder-containment comparison
    // reads as this class too, with its own searchType.
    static outside::foundation::Result<std::shared_ptr<FileSystemDirectoryEqualsComparisonActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Result<outside::foundation::Json> toJson() const;

    FileSystemDirectoryEqualsComparisonActivity(Token, std::string activityId);
    FileSystemDirectoryEqualsComparisonActivity(Token, const ComparisonCommonFields& fields);

    const std::vector<std::filesystem::path>& sourceDirectories() const override { return sourceDirectories_; }
    const std::vector<std::filesystem::path>& compareDirectories() const override { return compareDirectories_; }
    DirectorySearchType searchType() const { return searchType_; }
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms() const { return checksumAlgorithms_; }
    const std::optional<FileEqualityAttributes>& comparisonAttributes() const { return comparisonAttributes_; }
    // Written by the run on the comparison queue; read once it has finished.
    const TreeAssociations& sourceToTargetsTreeAssociations() const { return sourceToTargetsTreeAssociations_; }

    MatchLevel compareTreesByChecksum();
    MatchLevel compareTreesByAttributes();

protected:
    void runComparisonWork() override;

private:
    MatchLevel finalLevel(const std::vector<std::pair<std::size_t, std::size_t>>& countsPerSource) const;

    std::vector<std::filesystem::path> sourceDirectories_;
    std::vector<std::filesystem::path> compareDirectories_;
    DirectorySearchType searchType_ = DirectorySearchType::equals;
    std::optional<std::vector<ChecksumType>> checksumAlgorithms_;
    std::optional<FileEqualityAttributes> comparisonAttributes_;
    TreeAssociations sourceToTargetsTreeAssociations_;
};

using FileSystemDirectoryEqualsComparisonActivityPtr = std::shared_ptr<FileSystemDirectoryEqualsComparisonActivity>;

}  // namespace sumwise

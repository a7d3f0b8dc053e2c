#pragma once
// Finds source folders again inside compare folders: one criteria search over the
// compare folders for every item named like a source folder or one of its
// top-level items gives candidate folders, and each candidate's tree is compared
// with the source tree by checksums or by attributes. One association tree per
// pair; full when every source folder has a fully matching candidate.
//
// The comparison waits on the comparison queue for the search to end, whatever
// its final status, so a canceled search still lets the activity finish.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "compare/FileSystemComparisonActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "search/FileCriteriaSearchActivity.hpp"
#include "trees/FileSystemAssociationTree.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

class FileSystemDirectoryContainsDirectoryActivity : public FileSystemComparisonActivityBase,
                                                     public FileSystemDirectoryComparisonActivity,
                                                     public FileCriteriaSearchActivityDelegate {
public:
    static std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity> make(std::string activityId,
                                                                              std::vector<std::filesystem::path> sourceDirectories,
                                                                              std::vector<std::filesystem::path> compareDirectories,
                                                                              std::vector<ChecksumType> checksumAlgorithms);
    static std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity> make(std::string activityId,
                                                                              std::vector<std::filesystem::path> sourceDirectories,
                                                                              std::vector<std::filesystem::path> compareDirectories,
                                                                              FileEqualityAttributes equalityAttributes);
    // Reads a saved form whose "searchType" is 1 (contains); other kinds fail.
    static outside::foundation::Result<std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Result<outside::foundation::Json> toJson() const;

    void cancel(std::function<void()> completion) override;

    const std::vector<std::filesystem::path>& sourceDirectories() const override { return sourceDirectories_; }
    const std::vector<std::filesystem::path>& compareDirectories() const override { return compareDirectories_; }
    DirectorySearchType searchType() const { return DirectorySearchType::contains; }
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms() const { return checksumAlgorithms_; }
    const std::optional<FileEqualityAttributes>& comparisonAttributes() const { return comparisonAttributes_; }
    TreeAssociations sourceToTargetsTreeAssociations() const;
    std::shared_ptr<FileCriteriaSearchActivity> criteriaSearchActivity() const;
    std::vector<std::filesystem::path> spotlightMatches() const;

    // The inner search's reports.
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void searchActivity(const std::shared_ptr<FileCriteriaSearchActivity>& activity,
                        const std::vector<std::filesystem::path>& urls) override;

    // Makes the history reopen a saved folder-containment comparison as this
    // class (ahead of the directory-equals reader, which takes the same keys).
    static void registerCoder();

protected:
    void runComparisonWork() override;

private:
    FileSystemDirectoryContainsDirectoryActivity(std::string activityId, std::vector<std::filesystem::path> sources,
                                                 std::vector<std::filesystem::path> compares,
                                                 std::optional<std::vector<ChecksumType>> algorithms,
                                                 std::optional<FileEqualityAttributes> attributes);
    explicit FileSystemDirectoryContainsDirectoryActivity(const ComparisonCommonFields& fields);

    bool startCriteriaSearch();
    std::vector<std::filesystem::path> candidateFolders(const FileSystemTreeNodePtr& sourceRoot) const;
    MatchLevel runComparison();
    MatchLevel compareTreesByChecksum();
    MatchLevel compareTreesByAttributes();
    MatchLevel resultLevel(const OrderedURLMap<std::pair<std::size_t, std::size_t>>& counts) const;

    std::vector<std::filesystem::path> sourceDirectories_;
    std::vector<std::filesystem::path> compareDirectories_;
    std::optional<std::vector<ChecksumType>> checksumAlgorithms_;
    std::optional<FileEqualityAttributes> comparisonAttributes_;

    mutable std::mutex mutex_;
    std::condition_variable searchEnded_;
    bool searchDone_ = false;
    std::shared_ptr<FileCriteriaSearchActivity> criteriaSearchActivity_;
    std::vector<std::pair<std::string, std::shared_ptr<FileCriteriaSearchActivity>>> searchRegistry_;
    std::vector<std::filesystem::path> spotlightMatches_;
    OrderedURLMap<FileSystemTreeNodePtr> sourceTreeRegistry_;
    TreeAssociations sourceToTargetsTreeAssociations_;
};

}  // namespace sumwise

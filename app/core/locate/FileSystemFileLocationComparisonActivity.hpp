#pragma once
// Locates copies of dropped files inside folders: one metadata query per file to
// locate (its size, name and dates as the comparison asks) finds candidates, and
// each candidate is then confirmed by the attributes or by checksums. One group
// per located file; the level is full when every file was located.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "compare/FileComparisonAttributes.hpp"
#include "compare/FileComparisonAttributesGroup.hpp"
#include "compare/FileSystemComparisonActivity.hpp"
#include "search/FileMatcher.hpp"

namespace sumwise {

class FileSystemFileLocationComparisonActivity : public FileSystemComparisonActivityBase,
                                                 public SumwiseActivityReporter,
                                                 public FileMatchingTaskDelegate {
public:
    // Checksum form: compared by size and the checksums of the algorithms.
    static std::shared_ptr<FileSystemFileLocationComparisonActivity> make(std::string activityId,
                                                                          std::vector<std::filesystem::path> filesToLocate,
                                                                          std::vector<std::filesystem::path> directoriesToSearch,
                                                                          std::vector<ChecksumType> checksumAlgorithms);
    // Attribute form.
    static std::shared_ptr<FileSystemFileLocationComparisonActivity> make(std::string activityId,
                                                                          std::vector<std::filesystem::path> filesToLocate,
                                                                          std::vector<std::filesystem::path> directoriesToSearch,
                                                                          FileEqualityAttributes equalityAttributes);
    static outside::foundation::Result<std::shared_ptr<FileSystemFileLocationComparisonActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    void matchingTaskDidFind(const std::vector<std::filesystem::path>& urls) override;
    void matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>& task) override;

    const std::vector<std::filesystem::path>& filesToLocate() const { return filesToLocate_; }
    const std::vector<std::filesystem::path>& directoriesToSearch() const { return directoriesToSearch_; }
    FileEqualityAttributes comparisonAttributes() const { return comparisonAttributes_; }
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms() const { return checksumAlgorithms_; }
    std::vector<std::filesystem::path> matchingURLs() const;
    std::optional<std::vector<FileComparisonAttributesGroupPtr>> matchGroups() const;

    // Registers the saved form's decoder in the comparison decoders' file-location slot.
    static void registerDecoder();

protected:
    void runComparisonWork() override;

private:
    FileSystemFileLocationComparisonActivity(std::string activityId, std::vector<std::filesystem::path> filesToLocate,
                                             std::vector<std::filesystem::path> directoriesToSearch,
                                             FileEqualityAttributes attributes,
                                             std::optional<std::vector<ChecksumType>> algorithms);
    FileSystemFileLocationComparisonActivity(const ComparisonCommonFields& fields);

    // The comparison of the found URLs with the files to locate; answers the level.
    MatchLevel compareMatches(const std::vector<std::filesystem::path>& found);

    std::vector<std::filesystem::path> filesToLocate_;
    std::vector<std::filesystem::path> directoriesToSearch_;
    FileEqualityAttributes comparisonAttributes_{9};
    std::optional<std::vector<ChecksumType>> checksumAlgorithms_;

    mutable std::mutex mutex_;
    std::condition_variable matcherFinished_;
    bool matcherDone_ = false;
    std::shared_ptr<FileMatcher> matcher_;
    std::vector<std::filesystem::path> matchingURLs_;
    std::vector<FileComparisonAttributesPtr> fileMatcherItemsToBeMatched_;
    std::optional<std::vector<FileComparisonAttributesGroupPtr>> matchGroups_;

    std::atomic<std::uint64_t> totalBytes_{0};
    std::atomic<std::uint64_t> doneBytes_{0};
};

}  // namespace sumwise

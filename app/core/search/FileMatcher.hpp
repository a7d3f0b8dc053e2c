#pragma once
// Finds files below search locations through metadata queries: one task per
// query parameter, run strictly one after another, every found file handed to
// the delegate as soon as its query has gathered it.
//
// Threads: start() and the first task's start run on the caller's thread; each
// query starts on the main queue; results are delivered one path per call from
// the global queue; each later task starts on the main queue and the matcher's
// own finish arrives there too (or at once on the caller's thread when there is
// no task at all).

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "outside/metadata/MetadataQuery.hpp"
#include "outside/metadata/Predicate.hpp"

namespace sumwise {

class FileMatchingTask;

class FileMatchingTaskDelegate {
public:
    virtual ~FileMatchingTaskDelegate() = default;
    // Files just found (one per call).
    virtual void matchingTaskDidFind(const std::vector<std::filesystem::path>& urls) = 0;
    virtual void matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>& task) = 0;
};

class FileMatchingParameter {
public:
    virtual ~FileMatchingParameter() = default;
};

class SpotlightMetadataFileMatchingParameter : public FileMatchingParameter {
public:
    explicit SpotlightMetadataFileMatchingParameter(outside::metadata::Predicate predicate,
                                                    std::vector<std::string> scopes = {},
                                                    std::vector<outside::metadata::SortDescriptor> sortDescriptors = {})
        : metadataPredicate(std::move(predicate)),
          parameterScopes(std::move(scopes)),
          sortDescriptors(std::move(sortDescriptors)) {}
    outside::metadata::Predicate metadataPredicate;
    std::vector<std::string> parameterScopes;  // scope names, after the task's folders
    std::vector<outside::metadata::SortDescriptor> sortDescriptors;
};

using FileMatchingParameterPtr = std::shared_ptr<FileMatchingParameter>;

class FileMatchingTask {
public:
    virtual ~FileMatchingTask() = default;
    virtual const std::vector<std::filesystem::path>& searchLocations() const = 0;
    virtual std::shared_ptr<FileMatchingTaskDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<FileMatchingTaskDelegate> delegate) = 0;
    virtual RunStatus status() const = 0;
    virtual void start() = 0;
};

class FileMatcher : public FileMatchingTask,
                    public FileMatchingTaskDelegate,
                    public std::enable_shared_from_this<FileMatcher> {
public:
    // One task per query parameter, in order; other parameters are skipped.
    static std::shared_ptr<FileMatcher> make(std::vector<std::filesystem::path> searchLocations,
                                             const std::vector<FileMatchingParameterPtr>& parameters);

    const std::vector<std::filesystem::path>& searchLocations() const override { return searchLocations_; }
    std::shared_ptr<FileMatchingTaskDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<FileMatchingTaskDelegate> delegate) override;
    RunStatus status() const override { return status_.load(); }
    // The owner's plain write.
    void setStatus(RunStatus status) { status_.store(status); }
    // The owner's cancel: canceled only while yetToBegin, running or paused, so a
    // cancel that comes after the matcher completed does not hide its finish.
    bool cancelIfUnfinished();
    void start() override;

    const std::vector<std::shared_ptr<FileMatchingTask>>& tasks() const { return tasks_; }

    void matchingTaskDidFind(const std::vector<std::filesystem::path>& urls) override;
    void matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>& task) override;

private:
    explicit FileMatcher(std::vector<std::filesystem::path> searchLocations);
    void startNextTask();

    std::weak_ptr<FileMatchingTaskDelegate> delegate_;
    mutable std::mutex delegateMutex_;
    std::vector<std::filesystem::path> searchLocations_;
    std::atomic<RunStatus> status_{RunStatus::yetToBegin};
    std::vector<std::shared_ptr<FileMatchingTask>> tasks_;
};

// A query for the files equal to a given file in the given attributes (size,
// name, creation and modification date, joined by and); nothing when a needed
// size or date of the file cannot be read.
std::shared_ptr<SpotlightMetadataFileMatchingParameter> makeSpotlightParameter(
    const std::filesystem::path& file, FileEqualityAttributes equalityAttributes);

}  // namespace sumwise

#pragma once
// A search of root paths for items that one of a set of format utilities recognises.
// Each hit is reported through foundBlock as soon as it is found; a folder that no
// utility claims is walked one level at a time, so the search descends exactly as far as
// no utility claims a folder, and a claimed folder (a frame sequence, a card) is one
// item with nothing below it searched.
//
// The end of a search: every walk and every item discovery counts as outstanding work;
// when the last one ends, allFilesLocated is set and, with every located file analysed,
// searchCompleteBlock runs, exactly once. Cancellation stops the walks at their next
// step and keeps later completions from reporting; the completion block still runs when
// the work in flight has ended.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

class HDFFormatDiscoveryTask : public std::enable_shared_from_this<HDFFormatDiscoveryTask> {
public:
    // (a one-element list holding the utility, the item path, the playback level).
    using FoundBlock = std::function<void(const HDFUtilityList& utilities, const std::string& path, std::uint64_t level)>;
    using SearchCompleteBlock = std::function<void()>;

    static std::shared_ptr<HDFFormatDiscoveryTask> taskWithIdentifier(std::string taskIdentifier,
                                                                      std::vector<std::string> fileSystemPaths,
                                                                      HDFUtilityList utilities, FoundBlock formatFoundBlock,
                                                                      SearchCompleteBlock searchCompleteBlock);

    const std::string& taskIdentifier() const { return taskIdentifier_; }
    std::uint64_t filesLocated() const { return filesLocated_.load(); }
    std::uint64_t filesAnalyzed() const { return filesAnalyzed_.load(); }
    bool allFilesLocated() const { return allFilesLocated_.load(); }
    bool allFilesAnalyzed() const { return allFilesAnalyzed_.load(); }
    bool cancelRequested() const { return cancelRequested_.load(); }
    void setCancelRequested(bool cancel) { cancelRequested_.store(cancel); }
    const std::vector<std::string>& rootFileSystemPaths() const { return rootFileSystemPaths_; }
    const HDFUtilityList& utilitiesOfInterest() const { return utilitiesOfInterest_; }
    outside::foundation::SerialQueue& taskQueue() const { return *taskQueue_; }

    struct Key {};
    HDFFormatDiscoveryTask(Key, std::string taskIdentifier, std::vector<std::string> paths, HDFUtilityList utilities,
                           FoundBlock found, SearchCompleteBlock complete);
    ~HDFFormatDiscoveryTask();

private:
    friend class HDFFormatDiscoveryTaskManager;
    void beginWork() { outstanding_.fetch_add(1); }
    // Ends one piece of outstanding work; the last one completes the search.
    void endWork();
    void completeIfDone();

    std::string taskIdentifier_;
    std::atomic<std::uint64_t> filesLocated_{0};
    std::atomic<std::uint64_t> filesAnalyzed_{0};
    std::atomic<bool> allFilesLocated_{false};
    std::atomic<bool> allFilesAnalyzed_{true};
    std::atomic<bool> cancelRequested_{false};
    std::vector<std::string> rootFileSystemPaths_;
    HDFUtilityList utilitiesOfInterest_;
    std::shared_ptr<outside::foundation::SerialQueue> taskQueue_;
    FoundBlock foundBlock_;
    SearchCompleteBlock searchCompleteBlock_;
    std::atomic<std::uint64_t> outstanding_{0};
    std::once_flag completed_;
};

class HDFFormatDiscoveryTaskManager : public std::enable_shared_from_this<HDFFormatDiscoveryTaskManager> {
public:
    static std::shared_ptr<HDFFormatDiscoveryTaskManager> manager();
    static std::shared_ptr<HDFFormatDiscoveryTaskManager> sharedInstance();
    ~HDFFormatDiscoveryTaskManager();

    // Adds the task to the active tasks (on "cancel queue") and starts its root walk on
    // the global queue.
    void invokeFormatDiscoveryTask(const std::shared_ptr<HDFFormatDiscoveryTask>& task);
    // On "cancel queue": every active task of that identifier stops.
    void cancelTaskWithId(const std::string& identifier);
    std::vector<std::shared_ptr<HDFFormatDiscoveryTask>> activeTasks() const;

    void findFindHDFormatTypeForFileAtPath(const std::string& path, bool pathIsDirectory,
                                           const std::shared_ptr<HDFFormatDiscoveryTask>& task);
    void recursivelyFindHDFormatFileTypesAtNonVideoVolumeDirectory(const std::string& folder,
                                                                   const std::shared_ptr<HDFFormatDiscoveryTask>& task);
    outside::foundation::SerialQueue& cancelationQueue() const { return *cancelationQueue_; }

    struct Key {};
    explicit HDFFormatDiscoveryTaskManager(Key);

private:
    std::shared_ptr<outside::foundation::SerialQueue> cancelationQueue_;
    mutable std::mutex tasksMutex_;
    std::vector<std::shared_ptr<HDFFormatDiscoveryTask>> activeTasks_;
};

}  // namespace mediorb

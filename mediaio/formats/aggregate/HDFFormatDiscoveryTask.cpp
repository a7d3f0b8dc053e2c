/*
 * Runs a search over root paths, asking the shared format aggregate about one item at a time and
 * passing hits to the caller's block. The manager walks the roots on the global queue and hands
 * each path to the task's serial queue for discovery. A folder without a utility goes back to the
 * global queue, where its children take the same route. The task holds what these steps share:
 * atomic counters for files and open work, and the cancel flag. Each step must open its work
 * before the step that started it closes its own, or the search would end early.
 */
#include "formats/aggregate/HDFFormatDiscoveryTask.hpp"

#include "formats/aggregate/HDFTreeWalk.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

namespace {

// A queue cannot end its own worker: when the last reference goes on it, the global
// pool lets it go.
void releaseQueue(std::shared_ptr<fnd::SerialQueue>& queue) {
    // Moving the reference into a block on another queue delays the last release until that block
    // is done. Off the queue nothing happens here, and the member's own destructor drops the
    // reference.
    if (queue && queue->isCurrent()) fnd::globalQueue().async([keep = std::move(queue)] {});
}

}  // namespace

HDFFormatDiscoveryTask::HDFFormatDiscoveryTask(Key, std::string taskIdentifier, std::vector<std::string> paths,
                                               HDFUtilityList utilities, FoundBlock found, SearchCompleteBlock complete)
    : taskIdentifier_(std::move(taskIdentifier)),
      rootFileSystemPaths_(std::move(paths)),
      utilitiesOfInterest_(std::move(utilities)),
      taskQueue_(std::make_shared<fnd::SerialQueue>("task queue")),
      foundBlock_(std::move(found)),
      searchCompleteBlock_(std::move(complete)) {}

// Blocks on the task queue capture the task, so its last reference can go while that queue is
// running one of them.
HDFFormatDiscoveryTask::~HDFFormatDiscoveryTask() { releaseQueue(taskQueue_); }

std::shared_ptr<HDFFormatDiscoveryTask> HDFFormatDiscoveryTask::taskWithIdentifier(std::string taskIdentifier,
                                                                                   std::vector<std::string> fileSystemPaths,
                                                                                   HDFUtilityList utilities,
                                                                                   FoundBlock formatFoundBlock,
                                                                                   SearchCompleteBlock searchCompleteBlock) {
    return std::make_shared<HDFFormatDiscoveryTask>(Key{}, std::move(taskIdentifier), std::move(fileSystemPaths),
                                                    std::move(utilities), std::move(formatFoundBlock),
                                                    std::move(searchCompleteBlock));
}

void HDFFormatDiscoveryTask::endWork() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last piece. With
    // one root file the count goes to 2; the first endWork reads 2 and returns, the second reads 1
    // and completes.
    if (outstanding_.fetch_sub(1) != 1) return;
    allFilesLocated_.store(true);
    completeIfDone();
}

void HDFFormatDiscoveryTask::completeIfDone() {
    // With no usable root both counts are 0, which match, so an empty search completes too.
    if (!allFilesLocated_.load() || filesAnalyzed_.load() != filesLocated_.load()) return;
    allFilesAnalyzed_.store(true);
    // Both endWork and the discovery callback get here, so the once flag keeps the block from
    // running twice.
    std::call_once(completed_, [this] {
        if (searchCompleteBlock_) searchCompleteBlock_();
    });
}

HDFFormatDiscoveryTaskManager::HDFFormatDiscoveryTaskManager(Key)
    : cancelationQueue_(std::make_shared<fnd::SerialQueue>("cancel queue")) {}

HDFFormatDiscoveryTaskManager::~HDFFormatDiscoveryTaskManager() { releaseQueue(cancelationQueue_); }

std::shared_ptr<HDFFormatDiscoveryTaskManager> HDFFormatDiscoveryTaskManager::manager() {
    // Shared ownership is required, since the methods that queue work call shared_from_this to
    // keep the manager alive until their blocks have run.
    return std::make_shared<HDFFormatDiscoveryTaskManager>(Key{});
}

std::shared_ptr<HDFFormatDiscoveryTaskManager> HDFFormatDiscoveryTaskManager::sharedInstance() {
    static const std::shared_ptr<HDFFormatDiscoveryTaskManager> instance = manager();
    return instance;
}

std::vector<std::shared_ptr<HDFFormatDiscoveryTask>> HDFFormatDiscoveryTaskManager::activeTasks() const {
    // The caller gets a copy, so it can iterate without the lock while tasks are being added.
    std::lock_guard lock(tasksMutex_);
    return activeTasks_;
}

void HDFFormatDiscoveryTaskManager::invokeFormatDiscoveryTask(const std::shared_ptr<HDFFormatDiscoveryTask>& task) {
    if (!task) return;
    auto self = shared_from_this();
    // The queue is serial, so a cancel requested after this call finds the task already in the
    // list.
    cancelationQueue_->async([self, task] {
        std::lock_guard lock(self->tasksMutex_);
        self->activeTasks_.push_back(task);
    });
    // Opened before the block is queued and closed after the loop, this piece stops early
    // discoveries from ending the search while roots remain.
    task->beginWork();
    fnd::globalQueue().async([self, task] {
        for (const auto& path : task->rootFileSystemPaths()) {
            if (task->cancelRequested()) break;
            if (!HDFTreeWalk::exists(path)) continue;
            const bool folder = HDFTreeWalk::isFolder(path);
            // Counted before discovery is queued, so the analysed count cannot overtake the
            // located one. Folders are in neither count.
            if (!folder) task->filesLocated_.fetch_add(1);
            self->findFindHDFormatTypeForFileAtPath(path, folder, task);
        }
        task->endWork();
    });
}

void HDFFormatDiscoveryTaskManager::cancelTaskWithId(const std::string& identifier) {
    auto self = shared_from_this();
    cancelationQueue_->async([self, identifier] {
        std::lock_guard lock(self->tasksMutex_);
        // Tasks sharing the identifier are all flagged; an unknown identifier changes nothing.
        for (const auto& task : self->activeTasks_)
            if (task->taskIdentifier() == identifier) task->setCancelRequested(true);
    });
}

void HDFFormatDiscoveryTaskManager::findFindHDFormatTypeForFileAtPath(const std::string& path, bool pathIsDirectory,
                                                                      const std::shared_ptr<HDFFormatDiscoveryTask>& task) {
    if (!task || task->cancelRequested()) {
        // A located file that is never asked about still counts as dealt with.
        if (task && !pathIsDirectory) task->filesAnalyzed_.fetch_add(1);
        // No work has been opened yet at this point, so there is no endWork to match.
        return;
    }
    task->beginWork();
    auto self = shared_from_this();
    task->taskQueue_->async([self, task, path, pathIsDirectory] {
        // The block may have waited behind other items, so cancellation is checked again before
        // the aggregate is asked.
        if (task->cancelRequested()) {
            if (!pathIsDirectory) task->filesAnalyzed_.fetch_add(1);
            task->endWork();
            return;
        }
        HDFFormatAggregate::sharedInstance()->discoverFormatUtilityForItemAtURL(
            path, task->utilitiesOfInterest(),
            [self, task, path, pathIsDirectory](HDFUtilityPtr utility, const fs::path&, std::uint64_t level) {
                if (pathIsDirectory && !utility) {
                    // The folder walk opens its own work before returning, so the endWork below
                    // cannot bring the count to zero.
                    self->recursivelyFindHDFormatFileTypesAtNonVideoVolumeDirectory(path, task);
                    task->endWork();
                    return;
                }
                // Must come before endWork, whose completion check compares this count with the
                // located one.
                if (!pathIsDirectory) task->filesAnalyzed_.fetch_add(1);
                if (utility && !task->cancelRequested() && task->foundBlock_) task->foundBlock_({utility}, path, level);
                task->completeIfDone();
                task->endWork();
            });
    });
}

void HDFFormatDiscoveryTaskManager::recursivelyFindHDFormatFileTypesAtNonVideoVolumeDirectory(
    const std::string& folder, const std::shared_ptr<HDFFormatDiscoveryTask>& task) {
    if (!task) return;
    task->beginWork();
    auto self = shared_from_this();
    fnd::globalQueue().async([self, task, folder] {
        // The listing leaves out hidden names and links to folders, so the descent cannot loop
        // back up through a link.
        for (const auto& child : HDFTreeWalk::children(folder)) {
            if (task->cancelRequested()) break;
            if (!HDFTreeWalk::exists(child.path)) continue;
            if (!child.isFolder) task->filesLocated_.fetch_add(1);
            self->findFindHDFormatTypeForFileAtPath(child.path.string(), child.isFolder, task);
        }
        task->endWork();
    });
}

}  // namespace mediorb

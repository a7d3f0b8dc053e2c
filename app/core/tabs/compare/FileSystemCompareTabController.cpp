/*
 * Keeps the items waiting on the two sides of the compare tab, starts comparisons from them and
 * chooses what a finished one shows. Additions and removals pass through addURLs and removeURLs,
 * which keep the loaded lists current and refresh the delegate's begin state. A begun run is
 * remembered with its items, so that a canceled one can go back into the queue. Tasks posted to
 * the main queue hold the controller weakly, so it has to be owned by a shared pointer for them to
 * find it.
 */
#include "tabs/compare/FileSystemCompareTabController.hpp"

#include <algorithm>

#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "tabs/compare/ComparisonBuilder.hpp"

namespace sumwise {

namespace fs = std::filesystem;

namespace {

// Paths are compared as written, without looking at the disk: /a/b and /a/./b count as two items.
bool contains(const std::vector<fs::path>& list, const fs::path& url) {
    return std::find(list.begin(), list.end(), url) != list.end();
}

// The rule for a comparison that produced nothing to show: a failed run is an
// error, never "no matches"; a completed one found nothing; a canceled one
// says nothing.
ComparisonPresentation emptyResult(RunStatus status, bool permit) {
    // Permission comes first, so a failed run stays silent too when messages are not wanted.
    if (!permit) return ComparisonPresentation::nothing;
    if (status == RunStatus::errored) return ComparisonPresentation::unspecifiedErrorAlert;
    if (status == RunStatus::completed) return ComparisonPresentation::noMatchesAlert;
    return ComparisonPresentation::nothing;
}

}  // namespace

ComparisonPresentation comparisonPresentation(const std::shared_ptr<SumwiseActivity>& activity,
                                              bool permitMessageDisplay, bool* notComparison) {
    // The result nothing can mean a comparison with nothing to say or an activity that is no
    // comparison. This flag tells them apart, and clearing it first keeps an old true in the
    // caller's variable from surviving.
    if (notComparison != nullptr) *notComparison = false;
    if (!activity) {
        if (notComparison != nullptr) *notComparison = true;
        return ComparisonPresentation::nothing;
    }
    const RunStatus status = activity->status();
    // What a failed run left behind is no result.
    const bool failed = status == RunStatus::errored;
    if (auto single = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(activity)) {
        // Two files that differ end their run as errored, with both attribute
        // sets read: that is a result. Without them the run failed.
        if (single->firstFileAttributes() && single->secondFileAttributes())
            return ComparisonPresentation::twoFilesPane;
        return permitMessageDisplay ? ComparisonPresentation::unspecifiedErrorAlert : ComparisonPresentation::nothing;
    }
    auto groupsResult = [&](const auto& groups) {
        // An errored run gives the error alert even if it left groups behind, and a completed run
        // without groups gives the no-matches alert, both only if messages are permitted.
        if (!failed && groups) return ComparisonPresentation::twoFilesPane;
        return emptyResult(status, permitMessageDisplay);
    };
    if (auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(activity))
        return groupsResult(location->matchGroups());
    if (auto multi = std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(activity))
        return groupsResult(multi->matchGroups());
    if (auto common = std::dynamic_pointer_cast<FileSystemDirectoryCommonFilesActivity>(activity))
        return groupsResult(common->matchGroups());
    auto treesResult = [&](const TreeAssociations& associations) {
        // The folder kinds mark a missing result by an empty association list, where the file
        // kinds use an absent group list.
        if (!failed && !associations.empty()) return ComparisonPresentation::twoDirectoriesPane;
        return emptyResult(status, permitMessageDisplay);
    };
    if (auto equals = std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(activity))
        return treesResult(equals->sourceToTargetsTreeAssociations());
    if (auto within = std::dynamic_pointer_cast<FileSystemDirectoryContainsDirectoryActivity>(activity))
        return treesResult(within->sourceToTargetsTreeAssociations());
    if (notComparison != nullptr) *notComparison = true;
    return ComparisonPresentation::nothing;
}

// Callbacks name a grid by reference and are matched by address, so they have to pass the very
// models given here.
FileSystemCompareTabController::FileSystemCompareTabController(SumwiseCollectionModel& comparisonSourceItems,
                                                               SumwiseCollectionModel& comparisonTargetItems,
                                                               outside::foundation::Executor& mainQueue,
                                                               const outside::foundation::UserDefaults& defaults)
    : sources_(comparisonSourceItems), targets_(comparisonTargetItems), mainQueue_(mainQueue), defaults_(defaults) {}

void FileSystemCompareTabController::layoutLater() {
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf] {
        if (auto self = weakSelf.lock(); self && self->updateInterfaceLayout) self->updateInterfaceLayout();
    });
}

void FileSystemCompareTabController::addSourceURLs(const std::vector<fs::path>& urls,
                                                   const SumwiseCollectionModel* deliverer) {
    addURLs(urls, deliverer, true);
}

void FileSystemCompareTabController::addComparisonURLs(const std::vector<fs::path>& urls,
                                                       const SumwiseCollectionModel* deliverer) {
    addURLs(urls, deliverer, false);
}

void FileSystemCompareTabController::addURLs(const std::vector<fs::path>& urls, const SumwiseCollectionModel* deliverer,
                                             bool toSources) {
    // Both lists are checked, since an item may stand on one side only: with a already a source,
    // adding a, b and b to the comparison side leaves just b.
    std::vector<fs::path> fresh;
    for (const auto& url : urls) {
        // A URL repeated within the batch is taken once, so the grid never
        // shows (and the builder never compares) the same item twice.
        if (!contains(loadedSourceURLs_, url) && !contains(loadedComparisonURLs_, url) && !contains(fresh, url))
            fresh.push_back(url);
    }
    auto& list = toSources ? loadedSourceURLs_ : loadedComparisonURLs_;
    auto& grid = toSources ? sources_ : targets_;
    if (!fresh.empty()) {
        list.insert(list.end(), fresh.begin(), fresh.end());
        // A grid that delivered the items already shows them, and adding them again would repeat
        // them. With any other deliverer, such as the null from requeueCanceledRun, the grid is
        // filled here.
        if (deliverer != &grid) grid.addItems(fresh, std::nullopt);
    }
    // This runs even when nothing was fresh. Three sources without a comparison item can be
    // cleared but not begun.
    if (!list.empty()) {
        if (auto delegate = delegate_.lock()) {
            delegate->setItemsCanBeCleared(true);
            delegate->setItemCanBegin(!loadedSourceURLs_.empty() && !loadedComparisonURLs_.empty());
        }
    }
    layoutLater();
}

void FileSystemCompareTabController::removeSourceURLs(const std::vector<fs::path>& urls) { removeURLs(urls, true); }

void FileSystemCompareTabController::removeComparisonURLs(const std::vector<fs::path>& urls) { removeURLs(urls, false); }

void FileSystemCompareTabController::removeURLs(const std::vector<fs::path>& urls, bool fromSources) {
    auto& list = fromSources ? loadedSourceURLs_ : loadedComparisonURLs_;
    for (const auto& url : urls) {
        // Erasing the first hit is enough because addURLs never lets a path in twice. Only the
        // list changes here, not the grid.
        if (auto it = std::find(list.begin(), list.end(), url); it != list.end()) list.erase(it);
    }
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    // The state is worked out when the task runs, so after several removals in a row it reflects
    // the lists as they stand by then.
    mainQueue_.async([weakSelf] {
        if (auto self = weakSelf.lock()) self->updateQueueStateAfterRemoval();
    });
}

void FileSystemCompareTabController::updateQueueStateAfterRemoval() {
    if (auto delegate = delegate_.lock()) {
        // Two sources left against no comparison items turn the begin state off; only when both
        // lists are empty is the delegate told of a changed queue instead.
        if (loadedSourceURLs_.empty() && loadedComparisonURLs_.empty()) delegate->queueStateDidChange();
        else delegate->setItemCanBegin(!loadedSourceURLs_.empty() && !loadedComparisonURLs_.empty());
    }
    if (updateInterfaceLayout) updateInterfaceLayout();
}

void FileSystemCompareTabController::clearLoadedTaskQueue() {
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        // The lists are emptied before the grids, so a did-remove callback from a grid would find
        // nothing left to erase. The remembered run is left alone, which lets a canceled run bring
        // its items back after the queue was cleared.
        self->loadedSourceURLs_.clear();
        self->loadedComparisonURLs_.clear();
        self->targets_.removeEverything();
        self->sources_.removeEverything();
        if (self->updateInterfaceLayout) self->updateInterfaceLayout();
        if (auto delegate = self->delegate_.lock()) delegate->queueStateDidChange();
    });
}

void FileSystemCompareTabController::reportQueueState(QueueStateCompletion completion) {
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        if (!self || !completion) return;
        // The grids are asked, not the loaded lists, because beginLoadedTaskQueue takes its items
        // from them too.
        const bool canBegin = !self->sources_.allItemURLs().empty() && !self->targets_.allItemURLs().empty();
        completion(true, canBegin);
    });
}

void FileSystemCompareTabController::beginLoadedTaskQueue(BeginCompletion completion) {
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        // A null activity tells the receiver that nothing was begun, either because the controller
        // is gone or because no comparison could be built.
        if (!completion) return;
        if (!self) {
            completion(nullptr);
            return;
        }
        // Each grid's list is copied under its own lock, the sources first.
        const auto sources = self->sources_.allItemURLs();
        const auto targets = self->targets_.allItemURLs();
        const auto built = ComparisonBuilder(self->defaults_).buildComparisons(sources, targets);
        if (built.empty()) {
            completion(nullptr);
            return;
        }
        // The run is recorded before the first completion call, so the record is in place by the
        // time requeueCanceledRun looks for it. The completion is then called once for each
        // activity.
        self->lastRun_.assign(built.begin(), built.end());
        self->lastRunRequeued_ = false;
        self->lastRunSourceURLs_ = sources;
        self->lastRunComparisonURLs_ = targets;
        for (const auto& activity : built) completion(activity);
    });
}

bool FileSystemCompareTabController::requeueCanceledRun(const std::shared_ptr<SumwiseActivity>& activity) {
    // Returning true means the activity has been dealt with and shows nothing. The caller has
    // already ruled out null, which comparisonPresentation flags as no comparison.
    if (activity->status() != RunStatus::canceled) return false;
    // The match is by object, so an activity of an earlier run does not bring back the items of
    // the latest one.
    const bool ofLastRun = std::any_of(lastRun_.begin(), lastRun_.end(), [&](const std::weak_ptr<SumwiseActivity>& run) {
        return run.lock() == activity;
    });
    if (!ofLastRun) return false;
    // The run's other comparisons, canceled with it, show nothing either.
    if (lastRunRequeued_) return true;
    // Set before the check below, so the decision is made once per run. If three comparisons are
    // canceled, the first restores the items or leaves newer ones in place, and the other two
    // change nothing, even if the queue has been emptied since.
    lastRunRequeued_ = true;
    const auto sources = std::move(lastRunSourceURLs_);
    const auto targets = std::move(lastRunComparisonURLs_);
    // Items dropped since the run began are the queue now; the run's stay out.
    if (!loadedSourceURLs_.empty() || !loadedComparisonURLs_.empty()) return true;
    addURLs(sources, nullptr, true);
    addURLs(targets, nullptr, false);
    return true;
}

bool FileSystemCompareTabController::fileSystemViewControllerShouldAdd(SumwiseCollectionModel& grid, const fs::path& url) {
    if (&grid != &sources_ && &grid != &targets_) return false;
    // An item stays on one side only, so the grids and the loaded lists agree.
    return !contains(loadedSourceURLs_, url) && !contains(loadedComparisonURLs_, url);
}

void FileSystemCompareTabController::fileSystemViewControllerDidAdd(SumwiseCollectionModel& grid,
                                                                    const std::vector<fs::path>& urls) {
    // Passing the grid as deliverer keeps addURLs from adding the items to it a second time.
    if (&grid == &sources_) addSourceURLs(urls, &grid);
    else if (&grid == &targets_) addComparisonURLs(urls, &grid);
}

void FileSystemCompareTabController::fileSystemViewControllerDidRemove(SumwiseCollectionModel& grid,
                                                                       const std::vector<fs::path>& urls) {
    if (&grid == &sources_) removeSourceURLs(urls);
    else if (&grid == &targets_) removeComparisonURLs(urls);
}

void FileSystemCompareTabController::loadFinishedActivityIntoInterface(const std::shared_ptr<SumwiseActivity>& activity,
                                                                       bool permitMessageDisplay) {
    bool notComparison = false;
    // The presentation is settled before posting, while the check for a canceled run waits for the
    // main queue, where it can change the lists and grids.
    const auto presentation = comparisonPresentation(activity, permitMessageDisplay, &notComparison);
    if (notComparison) return;
    std::weak_ptr<FileSystemCompareTabController> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activity, presentation] {
        auto self = weakSelf.lock();
        if (!self) return;
        // A comparison stopped by the person is no result: its items are the
        // queue again, so Begin compares them once more.
        if (self->requeueCanceledRun(activity)) return;
        // A requeued run has returned above and so skips reportResultsShown, which would switch
        // off the begin state that requeueing had just refreshed.
        switch (presentation) {
        case ComparisonPresentation::twoFilesPane:
            if (self->showTwoFilesResults) self->showTwoFilesResults(activity);
            break;
        case ComparisonPresentation::twoDirectoriesPane:
            if (self->showTwoDirectoriesResults) self->showTwoDirectoriesResults(activity);
            break;
        case ComparisonPresentation::unspecifiedErrorAlert:
            if (self->presentCriticalAlert)
                self->presentCriticalAlert(kUnspecifiedComparisonErrorMessage, kUnspecifiedComparisonErrorInformation);
            break;
        case ComparisonPresentation::noMatchesAlert:
            if (self->presentCriticalAlert) self->presentCriticalAlert(kNoMatchesFoundMessage, kNoMatchesFoundInformation);
            break;
        case ComparisonPresentation::nothing:
            break;
        }
        self->reportResultsShown();
    });
}

void FileSystemCompareTabController::reportResultsShown() {
    if (auto delegate = delegate_.lock()) {
        // Begin stays off until items are added or removed, when addURLs or
        // updateQueueStateAfterRemoval works the state out anew.
        delegate->setItemCanBegin(false);
        delegate->setItemsCanBeCleared(true);
    }
}

}  // namespace sumwise

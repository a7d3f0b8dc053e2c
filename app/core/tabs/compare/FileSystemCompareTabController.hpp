#pragma once
// The compare tab without its window: the sources pane and the pane of items
// to compare against (each an icon grid), the URLs added through the tab, the
// clear and begin flags it tells the application delegate, the comparisons it
// builds on begin, and which result pane (or alert) a finished comparison
// gets. The window supplies the hooks that place views and raise alerts.
//
// Main queue only, except the grids' item lists, which are read and emptied
// under each grid's own lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/AppDelegate.hpp"
#include "shell/SumwiseCollectionModel.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise {

inline constexpr const char* kUnspecifiedComparisonErrorMessage = "Unspecified Comparison Error";
inline constexpr const char* kUnspecifiedComparisonErrorInformation =
    "An error occured while trying to compare the files.  Please try again";
inline constexpr const char* kNoMatchesFoundMessage = "No matches found";
inline constexpr const char* kNoMatchesFoundInformation = "No matches could be found from the supplied file paths.";

// How a finished comparison is presented.
enum class ComparisonPresentation { nothing, twoFilesPane, twoDirectoriesPane, unspecifiedErrorAlert, noMatchesAlert };

// The decision alone, for any activity; notComparison is set for an activity
// that is no comparison of a kind the tab shows.
ComparisonPresentation comparisonPresentation(const std::shared_ptr<SumwiseActivity>& activity,
                                              bool permitMessageDisplay, bool* notComparison = nullptr);

class FileSystemCompareTabController : public SumwiseQueueController,
                                       public SumwiseFileSystemViewControllerDelegate,
                                       public shell::TabResultHandlers,
                                       public std::enable_shared_from_this<FileSystemCompareTabController> {
public:
    FileSystemCompareTabController(SumwiseCollectionModel& comparisonSourceItems,
                                   SumwiseCollectionModel& comparisonTargetItems,
                                   outside::foundation::Executor& mainQueue,
                                   const outside::foundation::UserDefaults& defaults =
                                       outside::foundation::UserDefaults::standard());

    // Hooks of the window (main queue).
    std::function<void()> updateInterfaceLayout;
    std::function<void(const std::shared_ptr<SumwiseActivity>&)> showTwoFilesResults;
    std::function<void(const std::shared_ptr<SumwiseActivity>&)> showTwoDirectoriesResults;
    std::function<void(const std::string& message, const std::string& information)> presentCriticalAlert;

    // deliverer: the grid that reported the URLs, or null for a drop on a pane
    // (the URLs then go into the pane's grid too).
    void addSourceURLs(const std::vector<std::filesystem::path>& urls, const SumwiseCollectionModel* deliverer);
    void addComparisonURLs(const std::vector<std::filesystem::path>& urls, const SumwiseCollectionModel* deliverer);
    void removeSourceURLs(const std::vector<std::filesystem::path>& urls);
    void removeComparisonURLs(const std::vector<std::filesystem::path>& urls);
    void loadFinishedActivityIntoInterface(const std::shared_ptr<SumwiseActivity>& activity, bool permitMessageDisplay);

    const std::vector<std::filesystem::path>& loadedSourceURLs() const { return loadedSourceURLs_; }
    const std::vector<std::filesystem::path>& loadedComparisonURLs() const { return loadedComparisonURLs_; }

    // SumwiseQueueController.
    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>&) override {
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override;
    void reportQueueState(QueueStateCompletion completion) override;
    void beginLoadedTaskQueue(BeginCompletion completion) override;

    // SumwiseFileSystemViewControllerDelegate.
    bool fileSystemViewControllerShouldAdd(SumwiseCollectionModel& grid, const std::filesystem::path& url) override;
    void fileSystemViewControllerDidAdd(SumwiseCollectionModel& grid,
                                        const std::vector<std::filesystem::path>& urls) override;
    bool fileSystemViewControllerShouldRemove(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) override {
        return true;
    }
    void fileSystemViewControllerDidRemove(SumwiseCollectionModel& grid,
                                           const std::vector<std::filesystem::path>& urls) override;

    // shell::TabResultHandlers: finished comparisons reach the tab here.
    void loadFinishedComparison(const std::shared_ptr<SumwiseActivity>& activity, bool permitMessageDisplay) override {
        loadFinishedActivityIntoInterface(activity, permitMessageDisplay);
    }

private:
    void addURLs(const std::vector<std::filesystem::path>& urls, const SumwiseCollectionModel* deliverer, bool sources);
    void removeURLs(const std::vector<std::filesystem::path>& urls, bool sources);
    void updateQueueStateAfterRemoval();
    void reportResultsShown();
    void layoutLater();
    // True when the activity is a canceled one of the last begin; the first of them
    // puts the begin's items back.
    bool requeueCanceledRun(const std::shared_ptr<SumwiseActivity>& activity);

    SumwiseCollectionModel& sources_;
    SumwiseCollectionModel& targets_;
    outside::foundation::Executor& mainQueue_;
    const outside::foundation::UserDefaults& defaults_;
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
    std::vector<std::filesystem::path> loadedSourceURLs_;
    std::vector<std::filesystem::path> loadedComparisonURLs_;
    // The comparisons the last begin built and the items they compared: when
    // one of them is canceled the items are the queue again.
    std::vector<std::weak_ptr<SumwiseActivity>> lastRun_;
    std::vector<std::filesystem::path> lastRunSourceURLs_;
    std::vector<std::filesystem::path> lastRunComparisonURLs_;
    bool lastRunRequeued_ = false;
};

}  // namespace sumwise

#pragma once
// The application delegate of the window: it runs the launch sequence, keeps
// the tab buttons in step with the selected tab, turns a tab's loaded items
// into activities, and routes every activity's status, progress and end to
// the progress list, the tab that shows it and the history. The window, the
// outside layers and the dialogs are reached through ApplicationServices, so
// all of this runs (and is tested) without a window.
//
// Both activity dictionaries live on "App Delegate Activity Queue"; every call
// into a tab, a dialog or the two flags happens on the main queue.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "progress/ActivityInspector.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "progress/ProgressListController.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "shell/SumwiseTabs.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::shell {

inline constexpr const char* kAppDelegateActivityQueueLabel = "App Delegate Activity Queue";
inline constexpr const char* kInvalidOperationMessage = "Invalid Operation";
inline constexpr const char* kInvalidOperationInformative =
    "No activity could be constructed with the supplied parameters.  Please make a different selection and try again.";
inline constexpr const char* kTemporaryItemsFolderName = "Sumwise-TemporaryItems";

struct RollingLogSettings {
    long rollingFrequencySeconds = 604800;
    int maximumNumberOfLogFiles = 10;
    unsigned long long maximumFileSize = 15728640;
};

struct WarningAnswer {
    bool shouldStop = false;
    bool doNotAskAgain = false;
};

// Everything the delegate does to the window and to the layers outside.
class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;
    // Launch steps, in launch order.
    virtual void runLicenseAgreementIfRequired() = 0;
    virtual void startDiskArbiter() = 0;
    virtual void registerDefaults(const outside::foundation::DefaultsMap& defaults) = 0;
    virtual void addDefaultLogger() = 0;
    virtual void addRollingFileLogger(const RollingLogSettings& settings) = 0;
    virtual void embedViews() = 0;
    virtual bool hasUpdater() const = 0;
    virtual void setUpdaterSendsSystemProfile(bool value) = 0;
    virtual void loadCachedActivities() = 0;

    // The tab view and its buttons; a window without a tab view answers no tab.
    virtual bool hasTabView() const = 0;
    virtual std::optional<SumwiseTab> selectedTab() const = 0;
    virtual void selectTabItem(SumwiseTab tab) = 0;
    virtual void setTabButtonImage(SumwiseTab tab, const std::string& imageName) = 0;
    virtual void setQueueFlags(bool itemsCanBeCleared, bool itemCanBegin) = 0;

    // Dialogs (main thread).
    virtual void presentInvalidOperationAlert() = 0;
    virtual WarningAnswer runVerificationWarning() = 0;
    // A folder-or-file location chosen in a save panel; nothing when cancelled.
    virtual std::optional<std::filesystem::path> runReportSavePanel() = 0;

    // The history cache.
    virtual void cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& activity) = 0;
};

// The tab answers that carry results, beyond the tab contract. The tabs that
// carry no results yet answer nothing.
class TabResultHandlers {
public:
    virtual ~TabResultHandlers() = default;
    virtual void loadFinishedComparison(const std::shared_ptr<SumwiseActivity>&, bool /*permitMessageDisplay*/) {}
    virtual void presentNoMatchesFoundAlert() {}
    virtual void addSearchResults(const std::vector<std::filesystem::path>&, const std::shared_ptr<SumwiseActivity>&) {}
    virtual void loadVerificationResults(const std::shared_ptr<SumwiseActivity>&) {}
    virtual void checksumActivityDidUpdate(const std::shared_ptr<SumwiseActivity>&) {}
    virtual void setBailOnFirstError(bool) {}
    // The verify tab's live entries, as a verification reports them.
    virtual void addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>&) {}
    virtual void addErredEntry(const RPTVerificationFileEntryPtr&) {}
};

class AppDelegate : public SumwiseViewControllerDelegate,
                    public ChecksumActivityDelegate,
                    public FileVerificationActivityDelegate,
                    public ProgressViewControllerDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
    struct Token {};

public:
    using Controllers = std::array<std::shared_ptr<SumwiseQueueController>, 5>;

    static std::shared_ptr<AppDelegate> create(
        ApplicationServices& services, Controllers controllers, std::shared_ptr<ProgressListController> progress,
        outside::foundation::UserDefaults& defaults = outside::foundation::UserDefaults::standard(),
        outside::foundation::NotificationCenter& center = outside::foundation::NotificationCenter::defaultCenter(),
        std::filesystem::path temporaryItems = {});
    AppDelegate(Token, ApplicationServices& services, Controllers controllers,
                std::shared_ptr<ProgressListController> progress, outside::foundation::UserDefaults& defaults,
                outside::foundation::NotificationCenter& center, std::filesystem::path temporaryItems);
    ~AppDelegate() override;

    void setTabResultHandlers(std::shared_ptr<TabResultHandlers> handlers) { tabResults_ = std::move(handlers); }

    // Launch (main thread).
    void applicationDidFinishLaunching();
    void windowWillClose(const std::function<void()>& terminate) { terminate(); }

    // Tabs.
    std::shared_ptr<SumwiseQueueController> currentQueueController() const;
    const std::shared_ptr<SumwiseQueueController>& controller(SumwiseTab tab) const {
        return controllers_[static_cast<std::size_t>(tab)];
    }
    void updateTabButtonImages();
    void selectTab(SumwiseTab tab);
    bool itemsCanBeCleared() const { return itemsCanBeCleared_; }
    bool itemCanBegin() const { return itemCanBegin_; }

    // Window commands (main thread).
    void clearLoadedTaskQueue();
    void beginLoadedTaskQueue();

    // Adopts an activity read from the history; must run on the activity queue.
    void registerActivity(const std::shared_ptr<SumwiseActivity>& activity, bool showInTab);

    // SumwiseActivityDelegate.
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override;
    void checksumActivity(const std::shared_ptr<ChecksumActivity>& activity,
                          const ChecksumFileSystemTreeNodePtr& node) override;
    // Partial results reach their tab when the activity ends.
    void fileCriteriaSearchActivityDidFind(const std::shared_ptr<SumwiseActivity>&,
                                           const std::vector<std::filesystem::path>&) {}
    // FileVerificationActivityDelegate. Entries reach the verify tab as the
    // run reports them, for the most recent verification only, while
    // progressive loading is allowed.
    void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                              const RPTVerificationFileEntryPtr& didVerify) override;
    void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                              const RPTVerificationFileEntryPtr& didFail,
                              outside::Paperlyn::RPTVerificationFileError error) override;
    // Asks the user on the main thread (waits there from any other thread).
    // Once the user ticked "do not ask again" the stored setting answers "go
    // on" without a window.
    bool shouldStopVerificationAfterError() override;
    void setAllowProgressiveResultsLoading(bool value) { allowProgressiveResultsLoading_.store(value); }

    // SumwiseViewControllerDelegate.
    void queueStateDidChange() override;
    void setItemsCanBeCleared(bool value) override;
    void setItemCanBegin(bool value) override;

    // ProgressViewControllerDelegate.
    void cancelActivities(const std::vector<std::string>& ids) override;
    void showActivity(const std::string& id) override;
    void forgetActivities(const std::vector<std::string>& ids) override;
    void createReports(const std::vector<std::string>& ids) override;

    outside::foundation::SerialQueue& activityQueue() { return activityQueue_; }
    // Copies taken on the activity queue (for tests and the history window).
    std::vector<std::string> registeredActivityIds();
    std::optional<std::string> mostRecentActivityId(ActivityType type);

private:
    void recordActivity(const std::shared_ptr<SumwiseActivity>& activity);
    bool isMostRecent(const SumwiseActivity& activity) const;  // activity queue only
    void applyQueueState(bool itemsCanBeCleared, bool itemCanBegin);
    void refreshQueueState();
    void startBuiltActivity(const std::shared_ptr<SumwiseQueueController>& controller,
                            const std::shared_ptr<SumwiseActivity>& activity);
    void postStatus(const std::shared_ptr<SumwiseActivity>& activity);
    // Queues step for the verify tab while activity is the most recent verification.
    void forwardVerificationEntry(const std::shared_ptr<FileVerificationActivity>& activity,
                                  std::function<void(TabResultHandlers&)> step);

    ApplicationServices& services_;
    Controllers controllers_;
    std::shared_ptr<ProgressListController> progress_;
    outside::foundation::UserDefaults& defaults_;
    outside::foundation::NotificationCenter& center_;
    std::filesystem::path temporaryItems_;
    std::shared_ptr<TabResultHandlers> tabResults_;
    outside::foundation::MainQueue& mainQueue_;
    bool itemsCanBeCleared_ = false;
    bool itemCanBegin_ = false;
    std::atomic<bool> allowProgressiveResultsLoading_{true};

    // Owned by activityQueue_.
    std::map<std::string, std::shared_ptr<SumwiseActivity>> activityLookup_;
    std::map<ActivityType, std::shared_ptr<SumwiseActivity>> mostRecentActivityLookup_;
    outside::foundation::SerialQueue activityQueue_{kAppDelegateActivityQueueLabel};
};

}  // namespace sumwise::shell

/*
 * Drives the application shell: it starts the services, connects the tab controllers, launches
 * activities and routes their callbacks to the tabs. A launch goes from the visible tab's
 * controller through a completion callback to startBuiltActivity, which records the activity,
 * shows it and begins it. The two activity lookups belong to the activity queue, while alerts and
 * tab results are handled on the main queue, so many callbacks check the lookups first and then
 * hop to the main queue. Queued blocks hold the delegate weakly and do nothing once it is gone.
 * Results of a superseded run are dropped by comparing it with the most recent activity of its
 * type.
 */
#include "shell/AppDelegate.hpp"

#include "settings/SumwisePreferences.hpp"
#include "shell/TemporaryItems.hpp"
#include "outside/foundation/Executor.hpp"

namespace sumwise::shell {

namespace fnd = outside::foundation;

// The delegate has to be owned by a shared_ptr before its methods run, because they call
// shared_from_this and weak_from_this. On an unowned object the first throws and the second gives
// an empty pointer, which would turn the queued blocks into no-ops.
std::shared_ptr<AppDelegate> AppDelegate::create(ApplicationServices& services, Controllers controllers,
                                                 std::shared_ptr<ProgressListController> progress,
                                                 fnd::UserDefaults& defaults, fnd::NotificationCenter& center,
                                                 std::filesystem::path temporaryItems) {
    return std::make_shared<AppDelegate>(Token{}, services, std::move(controllers), std::move(progress), defaults,
                                         center, std::move(temporaryItems));
}

// An empty temporaryItems path selects the application's own temporary directory. Handing this
// object to the controllers as their delegate waits until applicationDidFinishLaunching, since
// shared_from_this is not usable during construction.
AppDelegate::AppDelegate(Token, ApplicationServices& services, Controllers controllers,
                         std::shared_ptr<ProgressListController> progress, fnd::UserDefaults& defaults,
                         fnd::NotificationCenter& center, std::filesystem::path temporaryItems)
    : services_(services),
      controllers_(std::move(controllers)),
      progress_(std::move(progress)),
      defaults_(defaults),
      center_(center),
      temporaryItems_(temporaryItems.empty() ? sumwiseTemporaryItemsDirectory() : std::move(temporaryItems)),
      mainQueue_(fnd::MainQueue::shared()) {}

AppDelegate::~AppDelegate() = default;

// The order counts: the licence step comes before all other services, the defaults are registered
// before the stored tab index is read, and the views are embedded before a tab is selected.
void AppDelegate::applicationDidFinishLaunching() {
    services_.runLicenseAgreementIfRequired();
    services_.startDiskArbiter();
    services_.registerDefaults(SumwisePreferences::defaultPreferences());
    services_.addDefaultLogger();
    services_.addRollingFileLogger(RollingLogSettings{});
    services_.embedViews();
    // Controllers get a weak reference, so this pointer doesn't add an owner to the delegate.
    std::weak_ptr<SumwiseViewControllerDelegate> asTabDelegate = std::static_pointer_cast<SumwiseViewControllerDelegate>(shared_from_this());
    for (const auto& c : controllers_) {
        if (c) c->setQueueControllerDelegate(asTabDelegate);
    }
    if (progress_) progress_->setDelegate(std::static_pointer_cast<ProgressViewControllerDelegate>(shared_from_this()));
    updateTabButtonImages();
    clearTempFolder(temporaryItems_);
    if (services_.hasTabView()) {
        services_.selectTabItem(tabForStoredIndex(defaults_.integerForKey(SumwisePreferences::kSelectedTabViewIndex)));
    }
    // Repeated because restoring the stored tab may have changed which button has to look
    // selected.
    updateTabButtonImages();
    refreshQueueState();
    if (services_.hasUpdater()) services_.setUpdaterSendsSystemProfile(true);
    services_.loadCachedActivities();
}

// Answers null when there is no tab view or no selected tab, so callers test the result before
// use.
std::shared_ptr<SumwiseQueueController> AppDelegate::currentQueueController() const {
    if (!services_.hasTabView()) return nullptr;
    auto tab = services_.selectedTab();
    if (!tab) return nullptr;
    return controller(*tab);
}

// Without a tab view, the images are computed for no selection. The numeric value of each tab
// indexes the image array, so the enum values and the array layout have to stay in step.
void AppDelegate::updateTabButtonImages() {
    const auto selected = services_.hasTabView() ? services_.selectedTab() : std::nullopt;
    const auto images = tabButtonImages(selected);
    for (const auto& d : sumwiseTabTable()) services_.setTabButtonImage(d.tab, images[static_cast<std::size_t>(d.tab)]);
}

// Both flags are remembered because the services take them as a pair, while setItemsCanBeCleared
// and setItemCanBegin each change one and resend the other.
void AppDelegate::applyQueueState(bool itemsCanBeCleared, bool itemCanBegin) {
    itemsCanBeCleared_ = itemsCanBeCleared;
    itemCanBegin_ = itemCanBegin;
    services_.setQueueFlags(itemsCanBeCleared_, itemCanBegin_);
}

// Asks the visible controller for its state and applies the answer when it calls back. With no
// current controller, the flags keep their last values.
void AppDelegate::refreshQueueState() {
    auto c = currentQueueController();
    if (!c) return;
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    c->reportQueueState([weakSelf](bool clear, bool begin) {
        if (auto self = weakSelf.lock()) self->applyQueueState(clear, begin);
    });
}

// The selection has to come first, because the two calls after it read the selected tab back from
// the services.
void AppDelegate::selectTab(SumwiseTab tab) {
    if (services_.hasTabView()) services_.selectTabItem(tab);
    updateTabButtonImages();
    refreshQueueState();
}

void AppDelegate::clearLoadedTaskQueue() {
    if (auto c = currentQueueController()) c->clearLoadedTaskQueue();
}

// Asks the visible controller to build an activity from its loaded items; the rest happens in the
// callback, which receives null when no activity could be built.
void AppDelegate::beginLoadedTaskQueue() {
    auto c = currentQueueController();
    if (!c) return;
    // Applies to the verify tab alone. The preference is inverted: when a full verification is
    // always wanted, bailing on the first error is switched off.
    if (c == controller(SumwiseTab::verify) && tabResults_) {
        tabResults_->setBailOnFirstError(!defaults_.boolForKey(SumwisePreferences::kMHLAlwaysRunFullMHLVerification));
    }
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    // Held weakly so that a controller keeping this callback would not own itself through it.
    std::weak_ptr<SumwiseQueueController> weakController = c;
    c->beginLoadedTaskQueue([weakSelf, weakController](std::shared_ptr<SumwiseActivity> activity) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!activity) {
            self->mainQueue_.async([weakSelf] {
                if (auto s = weakSelf.lock()) s->services_.presentInvalidOperationAlert();
            });
            return;
        }
        self->startBuiltActivity(weakController.lock(), activity);
    });
}

// The controller may be null if it went away before the callback; the activity is still recorded
// and begun. When present, its loaded queue is emptied before the running activity is loaded into
// it.
void AppDelegate::startBuiltActivity(const std::shared_ptr<SumwiseQueueController>& c,
                                     const std::shared_ptr<SumwiseActivity>& activity) {
    // Registered before it begins, so every later callback that goes through
    // the activity queue finds it.
    recordActivity(activity);
    if (c) {
        c->clearLoadedTaskQueue();
        (void)c->loadActivity(activity);
    }
    if (progress_) progress_->addActivity(activity);
    // Set before begin() so that the first callbacks of the run already have a receiver. The two
    // casts reach the SumwiseActivityDelegate base by way of SumwiseViewControllerDelegate.
    activity->setTaskDelegate(std::static_pointer_cast<SumwiseActivityDelegate>(
        std::static_pointer_cast<SumwiseViewControllerDelegate>(shared_from_this())));
    activity->begin();
}

// The id lookup keeps each recorded activity, while the type lookup keeps the latest. If search A
// is followed by search B, both can be found by id but only B counts as most recent.
void AppDelegate::recordActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->activityLookup_[activity->uniqueActivityId()] = activity;
        self->mostRecentActivityLookup_[activity->activityType()] = activity;
    });
}

// Reads and writes the lookup directly, so it must be called on the activity queue. An id that is
// already known is neither replaced nor added to the progress list again. The most recent lookup
// is left alone, so registering an activity doesn't displace the current run of its type.
void AppDelegate::registerActivity(const std::shared_ptr<SumwiseActivity>& activity, bool showInTab) {
    if (!activity) return;
    const std::string id = activity->uniqueActivityId();
    if (activityLookup_.count(id) == 0) {
        activityLookup_[id] = activity;
        if (progress_) progress_->addActivity(activity);
    }
    if (showInTab) showActivity(id);
}

// Must run on the activity queue. Compares ids and not object addresses, and answers false for a
// type that has no recorded activity.
bool AppDelegate::isMostRecent(const SumwiseActivity& activity) const {
    auto it = mostRecentActivityLookup_.find(activity.activityType());
    return it != mostRecentActivityLookup_.end() && it->second->uniqueActivityId() == activity.uniqueActivityId();
}

void AppDelegate::postStatus(const std::shared_ptr<SumwiseActivity>& activity) {
    center_.post(activityStatusDidUpdateNotification, static_cast<const void*>(activity.get()));
}

// The status is read when the main queue block runs, not when the change was reported, and is read
// once so that both tests below see the same value.
void AppDelegate::activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->postStatus(activity);
        const auto& inspector = ActivityInspector::shared();
        const RunStatus status = activity->status();
        if (inspector.search(*activity) && status == RunStatus::completed) {
            auto matches = inspector.searchMatches ? inspector.searchMatches(*activity) : std::nullopt;
            // An absent match list raises no alert; only a present but empty one does. Lists with
            // matches are delivered by activityDidFinish.
            if (matches && matches->empty()) {
                if (self->tabResults_) self->tabResults_->presentNoMatchesFoundAlert();
                return;
            }
        }
        if (inspector.comparison(*activity) && isFinalStatus(status) && self->tabResults_) {
            self->tabResults_->loadFinishedComparison(activity, true);
        }
    });
}

// The end date is set before caching so that the cached activity already carries it. Cancelled
// activities are cached too, but their results are not sent to a tab.
void AppDelegate::activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) {
    activity->setEndDate(Date::now());
    services_.cacheCompletedActivity(activity);
    if (activity->status() == RunStatus::canceled) return;
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self || !self->isMostRecent(*activity)) return;
        const auto& inspector = ActivityInspector::shared();
        auto results = self->tabResults_;
        if (!results) return;
        // Comparisons have no branch here because activityStatusDidChange loads them once their
        // status is final.
        if (inspector.verification(*activity)) {
            self->mainQueue_.async([results, activity] { results->loadVerificationResults(activity); });
        } else if (inspector.search(*activity)) {
            auto matches = inspector.searchMatches ? inspector.searchMatches(*activity) : std::nullopt;
            if (matches && !matches->empty()) {
                self->mainQueue_.async([results, activity, urls = *matches] { results->addSearchResults(urls, activity); });
            }
        }
    });
}

// Posted from the activity queue, so an observer that touches the interface has to move to the
// main queue itself.
void AppDelegate::activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, activity] {
        if (auto self = weakSelf.lock()) {
            self->center_.post(activityProgressDidUpdateNotification, static_cast<const void*>(activity.get()));
        }
    });
}

// The tab is handed the activity as a whole, not the node that changed. Updates from a checksum
// run that is no longer the most recent are dropped.
void AppDelegate::checksumActivity(const std::shared_ptr<ChecksumActivity>& activity,
                                   const ChecksumFileSystemTreeNodePtr&) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self || !self->isMostRecent(*activity) || !self->tabResults_) return;
        auto results = self->tabResults_;
        std::shared_ptr<SumwiseActivity> asActivity = activity;
        self->mainQueue_.async([results, asActivity] { results->checksumActivityDidUpdate(asActivity); });
    });
}

// Common path for passed and failed entries. The progressive loading switch is tested at the time
// of the call, so turning it off doesn't withdraw entries already queued. The most recent test
// keeps entries of an earlier verification from mixing into the list of a newer one.
void AppDelegate::forwardVerificationEntry(const std::shared_ptr<FileVerificationActivity>& activity,
                                           std::function<void(TabResultHandlers&)> step) {
    if (!allowProgressiveResultsLoading_.load() || !activity) return;
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    std::shared_ptr<SumwiseActivity> asActivity = activity;
    activityQueue_.async([weakSelf, asActivity, step = std::move(step)] {
        auto self = weakSelf.lock();
        if (!self || !self->isMostRecent(*asActivity) || !self->tabResults_) return;
        self->mainQueue_.async([results = self->tabResults_, step] { step(*results); });
    });
}

void AppDelegate::verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                       const RPTVerificationFileEntryPtr& didVerify) {
    if (!didVerify) return;
    forwardVerificationEntry(activity, [didVerify](TabResultHandlers& tab) { tab.addVerifiedEntries({didVerify}); });
}

// The entry alone travels to the tab; the error value isn't forwarded.
void AppDelegate::verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                       const RPTVerificationFileEntryPtr& didFail,
                                       outside::Paperlyn::RPTVerificationFileError) {
    if (!didFail) return;
    forwardVerificationEntry(activity, [didFail](TabResultHandlers& tab) { tab.addErredEntry(didFail); });
}

// Blocks the calling thread until the main queue has run the question. That wait is also what
// makes it valid for the block to write into the local answer by reference.
bool AppDelegate::shouldStopVerificationAfterError() {
    WarningAnswer answer;
    auto ask = [this, &answer] {
        // A tick in the box during this run (or an earlier one) means the
        // user no longer wants to be asked: the run goes on.
        if (defaults_.boolForKey(SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors)) return;
        answer = services_.runVerificationWarning();
        // Stored independently of the stop choice: a user who ticks the box and stops ends this
        // run, and later errors no longer ask.
        if (answer.doNotAskAgain) defaults_.setBool(true, SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors);
    };
    mainQueue_.sync(ask);
    return answer.shouldStop;
}

void AppDelegate::queueStateDidChange() { refreshQueueState(); }

// The other flag is read inside the block, on the main queue. Starting from false and false,
// setItemsCanBeCleared(true) followed by setItemCanBegin(true) therefore ends with both true;
// reading it at call time could bring back an outdated value.
void AppDelegate::setItemsCanBeCleared(bool value) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, value] {
        if (auto self = weakSelf.lock()) self->applyQueueState(value, self->itemCanBegin_);
    });
}

void AppDelegate::setItemCanBegin(bool value) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    mainQueue_.async([weakSelf, value] {
        if (auto self = weakSelf.lock()) self->applyQueueState(self->itemsCanBeCleared_, value);
    });
}

// Unknown ids are skipped, and so are activities that are neither waiting, running nor paused.
void AppDelegate::cancelActivities(const std::vector<std::string>& ids) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, ids] {
        auto self = weakSelf.lock();
        if (!self) return;
        for (const auto& id : ids) {
            auto it = self->activityLookup_.find(id);
            if (it == self->activityLookup_.end()) continue;
            auto activity = it->second;
            const RunStatus s = activity->status();
            if (s != RunStatus::yetToBegin && s != RunStatus::running && s != RunStatus::paused) continue;
            // The completion uses the centre without going through the delegate, so the status
            // update is posted even if the delegate has gone. The centre must outlive any pending
            // cancellation.
            fnd::NotificationCenter* center = &self->center_;
            activity->cancel([center, activity] {
                center->post(activityStatusDidUpdateNotification, static_cast<const void*>(activity.get()));
            });
        }
    });
}

// Looks the activity up on the activity queue, then fills and selects its tab on the main queue.
// Unknown ids and activities without a final status are ignored.
void AppDelegate::showActivity(const std::string& id) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    auto body = [weakSelf, id] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto it = self->activityLookup_.find(id);
        if (it == self->activityLookup_.end()) return;
        auto activity = it->second;
        if (!isFinalStatus(activity->status())) return;
        self->mainQueue_.async([weakSelf, activity] {
            auto s = weakSelf.lock();
            if (!s) return;
            const auto& inspector = ActivityInspector::shared();
            if (inspector.comparison(*activity)) {
                if (s->tabResults_) s->tabResults_->loadFinishedComparison(activity, true);
                s->selectTab(SumwiseTab::compare);
            } else if (inspector.checksum(*activity)) {
                auto c = s->controller(SumwiseTab::checksum);
                // The tab is switched only when the result of loadActivity tests false; otherwise
                // the user stays on the current tab. The search branch follows the same rule.
                if (c && !c->loadActivity(activity)) s->selectTab(SumwiseTab::checksum);
            } else if (inspector.verification(*activity)) {
                if (s->tabResults_) s->tabResults_->loadVerificationResults(activity);
                s->selectTab(SumwiseTab::verify);
            } else if (inspector.search(*activity)) {
                auto c = s->controller(SumwiseTab::search);
                if (c && !c->loadActivity(activity)) s->selectTab(SumwiseTab::search);
            }
        });
    };
    // registerActivity already runs on the activity queue.
    if (activityQueue_.isCurrent()) body();
    else activityQueue_.async(body);
}

// Erases from the id lookup alone. The latest activity of a type stays in the most recent lookup,
// so its queued results still pass isMostRecent.
void AppDelegate::forgetActivities(const std::vector<std::string>& ids) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, ids] {
        auto self = weakSelf.lock();
        if (!self) return;
        for (const auto& id : ids) self->activityLookup_.erase(id);
    });
}

// Crosses three queues: eligible activities are picked on the activity queue, the save panel runs
// on the main queue, and the files are written on the global queue so that writing doesn't hold up
// the other two. No panel appears when none of the ids can produce a report, and dismissing it
// writes nothing.
void AppDelegate::createReports(const std::vector<std::string>& ids) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    activityQueue_.async([weakSelf, ids] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::vector<std::shared_ptr<SumwiseActivity>> chosen;
        for (const auto& id : ids) {
            auto it = self->activityLookup_.find(id);
            if (it != self->activityLookup_.end() && ActivityInspector::canGenerateReports(*it->second)) {
                chosen.push_back(it->second);
            }
        }
        if (chosen.empty()) return;
        self->mainQueue_.async([weakSelf, chosen] {
            auto s = weakSelf.lock();
            if (!s) return;
            auto to = s->services_.runReportSavePanel();
            if (!to) return;
            // Each report is written under its own free name, so one chosen
            // location never makes one report replace another.
            fnd::globalQueue().async([chosen, path = *to] {
                for (const auto& a : chosen) {
                    // Activities that don't implement the reporter interface are skipped. The
                    // captured shared pointers keep the activities alive while writing, even if
                    // they are forgotten meanwhile.
                    if (auto* reporter = dynamic_cast<SumwiseActivityReporter*>(a.get())) (void)reporter->writeReport(path);
                }
            });
        });
    });
}

// Waits on the activity queue instead of reading the lookup directly, so a recording queued just
// before is included. The ids come in the lookup's order, not in starting order.
std::vector<std::string> AppDelegate::registeredActivityIds() {
    std::vector<std::string> ids;
    activityQueue_.sync([&] {
        for (const auto& [id, a] : activityLookup_) ids.push_back(id);
    });
    return ids;
}

// Empty when no activity of the type was started through startBuiltActivity; those added by
// registerActivity alone don't count.
std::optional<std::string> AppDelegate::mostRecentActivityId(ActivityType type) {
    std::optional<std::string> id;
    activityQueue_.sync([&] {
        auto it = mostRecentActivityLookup_.find(type);
        if (it != mostRecentActivityLookup_.end()) id = it->second->uniqueActivityId();
    });
    return id;
}

}  // namespace sumwise::shell

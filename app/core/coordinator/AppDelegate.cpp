/*
 * Starts activities, listens to them as their delegate and passes their events to notifications,
 * the history sink and the tab hooks. Status changes are posted through the main queue, while
 * progress and verified or failed entries go through the serial activity queue. One mutex guards
 * the rows, the most recent ids and the hooks; hooks are copied under it and called after it is
 * released, so a hook may call back into this object without a deadlock. The object must be owned
 * by a shared_ptr, because it hands out weak pointers to itself.
 */
#include "coordinator/AppDelegate.hpp"

#include <future>

#include "outside/foundation/MainQueue.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

// The center and the queue are kept as references, so both must outlive the delegate.
std::shared_ptr<AppDelegate> AppDelegate::create(fnd::NotificationCenter& center, fnd::Executor* mainQueue) {
    fnd::Executor& queue = mainQueue != nullptr ? *mainQueue : static_cast<fnd::Executor&>(fnd::MainQueue::shared());
    return std::make_shared<AppDelegate>(Token{}, center, queue);
}

AppDelegate::AppDelegate(Token, fnd::NotificationCenter& center, fnd::Executor& mainQueue)
    : center_(center), mainQueue_(mainQueue) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setHistorySink(HistorySink sink) {
    std::lock_guard lock(mutex_);
    historySink_ = std::move(sink);
}

void AppDelegate::setChecksumTabHook(ChecksumTabHook hook) {
    std::lock_guard lock(mutex_);
    checksumTabHook_ = std::move(hook);
}

void AppDelegate::startActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    if (!activity) return;
    {
        // The id is recorded before the activity begins; otherwise its first results would fail
        // the most-recent test and be dropped.
        std::lock_guard lock(mutex_);
        rows_.push_back(activity);
        if (activity->activityType() == ActivityType::checksum) {
            mostRecentChecksumActivityId_ = activity->uniqueActivityId();
        }
        if (activity->activityType() == ActivityType::verify) {
            mostRecentVerifyActivityId_ = activity->uniqueActivityId();
        }
    }
    // Both delegate protocols share one SumwiseActivityDelegate base each;
    // activities reach the other one by a cross cast.
    activity->setTaskDelegate(
        std::weak_ptr<SumwiseActivityDelegate>(std::static_pointer_cast<ChecksumActivityDelegate>(shared_from_this())));
    // Begins last and outside the lock, since delegate calls made from here take the same
    // non-recursive mutex.
    activity->begin();
}

void AppDelegate::cancelActivities(const std::vector<std::shared_ptr<SumwiseActivity>>& activities) {
    for (const auto& activity : activities) {
        if (!activity) continue;
        const RunStatus status = activity->status();
        // A run that has already ended is passed over, so it gets no further status notification
        // from here.
        if (status != RunStatus::yetToBegin && status != RunStatus::running && status != RunStatus::paused) continue;
        std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
        // The completion holds the activity strongly but this object weakly: if the delegate is
        // gone by then, nothing is posted.
        activity->cancel([weakSelf, activity] {
            if (auto self = weakSelf.lock()) self->postStatusNotification(activity);
        });
    }
}

std::vector<std::shared_ptr<SumwiseActivity>> AppDelegate::activities() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can go through the rows without the lock while others are
    // added.
    return rows_;
}

void AppDelegate::postStatusNotification(const std::shared_ptr<SumwiseActivity>& activity) {
    // The activity rides along so it outlives the notification it names.
    fnd::NotificationCenter* center = &center_;
    mainQueue_.async([center, activity] {
        center->post(activityStatusDidUpdateNotification, static_cast<const void*>(activity.get()));
    });
}

void AppDelegate::activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) {
    postStatusNotification(activity);
}

// Unlike status, progress is posted from the activity queue, which keeps frequent updates off the
// main queue.
void AppDelegate::activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) {
    fnd::NotificationCenter* center = &center_;
    activityQueue_.async([center, activity] {
        center->post(activityProgressDidUpdateNotification, static_cast<const void*>(activity.get()));
    });
}

void AppDelegate::activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) {
    // The end date is set before the sink is called, so the history receives an activity that
    // already carries it.
    activity->setEndDate(Date::now());
    HistorySink sink;
    {
        std::lock_guard lock(mutex_);
        sink = historySink_;
    }
    if (sink) sink(activity);
    // The follow-ups of searches and verifications belong to their tabs;
    // checksum and report runs have none.
}

void AppDelegate::checksumActivity(const std::shared_ptr<ChecksumActivity>& activity,
                                   const ChecksumFileSystemTreeNodePtr&) {
    ChecksumTabHook hook;
    {
        std::lock_guard lock(mutex_);
        // If run A is followed by run B, late updates from A stop here. The hook is copied under
        // the same lock, so no newer run can slip in between the test and the copy.
        if (activity->uniqueActivityId() != mostRecentChecksumActivityId_) return;
        hook = checksumTabHook_;
    }
    if (hook) hook(activity);
}

void AppDelegate::setVerifyTabHooks(VerifyTabHooks hooks, bool allowProgressiveResultsLoading) {
    std::lock_guard lock(mutex_);
    verifyTabHooks_ = std::move(hooks);
    allowProgressiveResultsLoading_ = allowProgressiveResultsLoading;
}

void AppDelegate::verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                       const RPTVerificationFileEntryPtr& didVerify) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        // Tested before queueing, so nothing piles up on the queue while progressive loading is
        // off.
        if (!allowProgressiveResultsLoading_) return;
    }
    activityQueue_.async([weakSelf, id = activity->uniqueActivityId(), didVerify] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::function<void(const std::vector<RPTVerificationFileEntryPtr>&)> hook;
        {
            std::lock_guard lock(self->mutex_);
            // The id is compared when the block runs, not when it was queued, so entries still
            // waiting when a newer verification starts are dropped.
            if (id != self->mostRecentVerifyActivityId_) return;
            hook = self->verifyTabHooks_.addVerifiedEntries;
        }
        if (hook) hook({didVerify});
    });
}

void AppDelegate::verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                       const RPTVerificationFileEntryPtr& didFail,
                                       outside::Paperlyn::RPTVerificationFileError) {
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        if (!allowProgressiveResultsLoading_) return;
    }
    // Uses the same serial queue as verified entries, so both kinds reach the tab in the order
    // they were queued. The hook receives the entry without the error value.
    activityQueue_.async([weakSelf, id = activity->uniqueActivityId(), didFail] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::function<void(const RPTVerificationFileEntryPtr&)> hook;
        {
            std::lock_guard lock(self->mutex_);
            if (id != self->mostRecentVerifyActivityId_) return;
            hook = self->verifyTabHooks_.addErredEntry;
        }
        if (hook) hook(didFail);
    });
}

bool AppDelegate::shouldStopVerificationAfterError() {
    std::function<bool()> ask;
    {
        std::lock_guard lock(mutex_);
        ask = verifyTabHooks_.askShouldStop;
    }
    // With no question set the verification goes on, and the main queue is not involved.
    if (!ask) return false;
    // The question is a window: it is asked on the main queue, and the
    // verification waits for the user's answer.
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    mainQueue_.async([ask, answer] { answer->set_value(ask()); });
    // Blocks the calling thread, so this must not be called on the main queue's own thread: it
    // would wait for a block queued behind itself.
    return result.get();
}

}  // namespace sumwise

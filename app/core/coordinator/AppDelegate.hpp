#pragma once
// The application delegate's side of the activities, without windows: it
// starts built activities, is their delegate, posts the notifications the
// progress list follows, stamps the end and hands finished activities to the
// history. The history cache and the checksum tab are injected as functions,
// so tests (and a program without windows) can drive it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sumwise {

inline constexpr const char* kAppDelegateActivityQueueLabel = "App Delegate Activity Queue";

class AppDelegate : public ChecksumActivityDelegate,
                    public FileVerificationActivityDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
    struct Token {};

public:
    // Takes every finished activity, whatever its status.
    using HistorySink = std::function<void(const std::shared_ptr<SumwiseActivity>& activity)>;
    // The checksum tab's activityDidUpdate: called with the activity (not the node).
    using ChecksumTabHook = std::function<void(const std::shared_ptr<SumwiseActivity>& activity)>;

    // Notifications go to center; status notifications are posted on mainQueue.
    static std::shared_ptr<AppDelegate> create(
        outside::foundation::NotificationCenter& center = outside::foundation::NotificationCenter::defaultCenter(),
        outside::foundation::Executor* mainQueue = nullptr);
    AppDelegate(Token, outside::foundation::NotificationCenter& center, outside::foundation::Executor& mainQueue);
    ~AppDelegate() override;

    void setHistorySink(HistorySink sink);
    void setChecksumTabHook(ChecksumTabHook hook);

    // The verify tab's side: verified and failed entries of the most recent
    // verification (only while progressive loading is allowed), and the
    // warning question after a failed file, asked on the main queue.
    struct VerifyTabHooks {
        std::function<void(const std::vector<RPTVerificationFileEntryPtr>& entries)> addVerifiedEntries;
        std::function<void(const RPTVerificationFileEntryPtr& entry)> addErredEntry;
        // Answers whether to stop; nothing set answers "go on".
        std::function<bool()> askShouldStop;
    };
    void setVerifyTabHooks(VerifyTabHooks hooks, bool allowProgressiveResultsLoading);

    // Adds the activity's progress row, becomes its delegate, then begins it.
    void startActivity(const std::shared_ptr<SumwiseActivity>& activity);
    // Cancels each activity that is waiting, running or paused; each completed
    // request posts "activityStatusDidUpdateNotification" for its activity.
    void cancelActivities(const std::vector<std::shared_ptr<SumwiseActivity>>& activities);
    // The progress list's rows, in the order they were added.
    std::vector<std::shared_ptr<SumwiseActivity>> activities() const;

    outside::foundation::SerialQueue& activityQueue() { return activityQueue_; }

    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override;
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override;
    void checksumActivity(const std::shared_ptr<ChecksumActivity>& activity,
                          const ChecksumFileSystemTreeNodePtr& node) override;

    void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                              const RPTVerificationFileEntryPtr& didVerify) override;
    void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                              const RPTVerificationFileEntryPtr& didFail,
                              outside::Paperlyn::RPTVerificationFileError error) override;
    bool shouldStopVerificationAfterError() override;

private:
    void postStatusNotification(const std::shared_ptr<SumwiseActivity>& activity);

    outside::foundation::NotificationCenter& center_;
    outside::foundation::Executor& mainQueue_;
    outside::foundation::SerialQueue activityQueue_{kAppDelegateActivityQueueLabel};

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SumwiseActivity>> rows_;
    std::string mostRecentChecksumActivityId_;
    HistorySink historySink_;
    ChecksumTabHook checksumTabHook_;
    std::string mostRecentVerifyActivityId_;
    VerifyTabHooks verifyTabHooks_;
    bool allowProgressiveResultsLoading_ = false;
};

}  // namespace sumwise

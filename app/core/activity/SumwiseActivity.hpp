#pragma once
// What every queued piece of work shares: the activity, its delegate and the two
// optional capabilities (writing a CSV report, having a match level).
//
// An activity is one shared object (the queue, the progress list and the history
// all hold the same instance), so activities live in std::shared_ptr and hand
// themselves to their delegate as one. The delegate is held weakly: the
// application delegate owns the activities' rows, not the other way round.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "activity/ActivityTypes.hpp"
#include "outside/foundation/Date.hpp"

namespace sumwise {

using Date = outside::foundation::Date;

class SumwiseActivity;

// Receives an activity's reports. Every call comes from the activity's status
// queue, never assume the main thread.
class SumwiseActivityDelegate {
public:
    virtual ~SumwiseActivityDelegate() = default;
    // The activity's status has just changed.
    virtual void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) = 0;
    // The activity has ended (completed, errored or canceled); called once.
    virtual void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) = 0;
    // The activity's progress has moved.
    virtual void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) = 0;
};

class SumwiseActivity : public std::enable_shared_from_this<SumwiseActivity> {
public:
    virtual ~SumwiseActivity() = default;

    // Empty when no delegate was set or it has gone away.
    virtual std::shared_ptr<SumwiseActivityDelegate> taskDelegate() const = 0;
    virtual void setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate> delegate) = 0;

    virtual RunStatus status() const = 0;
    // Fraction done, 0 when created and 1 when the work completed.
    virtual float progress() const = 0;
    virtual ActivityType activityType() const = 0;
    virtual const std::string& uniqueActivityId() const = 0;
    // Empty until the activity starts running.
    virtual std::optional<Date> beginDate() const = 0;
    // Empty until the application delegate stamps the finish.
    virtual std::optional<Date> endDate() const = 0;
    virtual void setEndDate(std::optional<Date> date) = 0;

    // Starts the work on the activity's own queues and returns at once.
    virtual void begin() = 0;
    // Asks the activity to stop; completion runs once the request is recorded
    // (at once on the caller's thread or later on the status queue).
    virtual void cancel(std::function<void()> completion) = 0;

protected:
    SumwiseActivity() = default;
    SumwiseActivity(const SumwiseActivity&) = delete;
    SumwiseActivity& operator=(const SumwiseActivity&) = delete;
};

// An activity that writes a CSV report.
class SumwiseActivityReporter {
public:
    virtual ~SumwiseActivityReporter() = default;
    // to: a base path without extension. Writes "<to>.csv", moved on to a free
    // "-N" name so that no existing file is replaced, and answers the path
    // written; nothing when the report could not be written.
    virtual std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) = 0;
};

// A search or comparison with an overall outcome.
class SumwiseMatchingActivity {
public:
    virtual ~SumwiseMatchingActivity() = default;
    virtual MatchLevel matchLevel() const = 0;
};

// Notifications by which windows follow activities (default centre, no user
// information). Each constant holds the notification's name.
inline constexpr const char* activityProgressDidUpdateNotification = "activityProgressDidUpdateNotification";
inline constexpr const char* activityStatusDidUpdateNotification = "activityStatusDidUpdateNotification";
inline constexpr const char* activityWasCachedToDisk = "activityWasCachedToDisk";
inline constexpr const char* FilePathWasDroppedNotification = "FilePathWasDroppedNotification";

}  // namespace sumwise

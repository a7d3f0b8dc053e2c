#pragma once
// The common part of the concrete activities (checksum, verification, report,
// comparison, search): the shared fields, kept safe across the work and status
// queues, the two serial queues, the reports to the delegate and the saved keys
// every activity has.
//
// Status and progress are atomics because the work queue writes them while the
// status queue, the main thread and the history read them; the dates sit under
// a mutex. Every delegate call is made from the status queue, in the order the
// helpers were called, and an activity without a delegate skips its reports and
// carries on.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "activity/SumwiseActivity.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sumwise {

// The saved keys that every activity shares.
inline constexpr const char* kEncodedStatusKey = "encodedStatus";
inline constexpr const char* kProgressKey = "progress";
inline constexpr const char* kActivityIdKey = "activityId";
inline constexpr const char* kBeginDateKey = "beginDate";
inline constexpr const char* kEndDateKey = "endDate";

// The shared fields as a saved form holds them.
struct SumwiseActivityCommonFields {
    RunStatus status = RunStatus::yetToBegin;
    float progress = 0.0f;
    std::string activityId;
    std::optional<Date> beginDate;
    std::optional<Date> endDate;
};

class SumwiseActivityBase : public SumwiseActivity {
public:
    ~SumwiseActivityBase() override;

    std::shared_ptr<SumwiseActivityDelegate> taskDelegate() const override;
    void setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate> delegate) override;

    RunStatus status() const override;
    float progress() const override;
    ActivityType activityType() const override;
    const std::string& uniqueActivityId() const override;
    std::optional<Date> beginDate() const override;
    std::optional<Date> endDate() const override;
    void setEndDate(std::optional<Date> date) override;

    // A fraction within [0, 1]: NaN gives 0, below 0 gives 0, above 1 gives 1.
    static float clampedProgress(double fraction);
    // done / total within [0, 1]; a total of zero (or less) counts as all done.
    static float progressFraction(double done, double total);

    // The shared fields in a saved form: "encodedStatus" (the status number),
    // "progress", "activityId", and the dates when they are set.
    void encodeCommonFields(outside::foundation::Json& object) const;
    // Reads the shared fields strictly: "activityId", "encodedStatus" and
    // "progress" required, the dates optional; a status number outside 0 to 6
    // fails the reader. Check reader.ok() afterwards.
    static SumwiseActivityCommonFields decodeCommonFields(outside::foundation::JsonReader& reader);
    // Building blocks for activities whose saved form differs.
    // "encodedStatus": nothing when absent; a number outside 0 to 6 fails the reader.
    static std::optional<RunStatus> decodeEncodedStatus(outside::foundation::JsonReader& reader,
                                                        bool required);
    // "progress", clamped into [0, 1].
    static float decodeProgress(outside::foundation::JsonReader& reader);

protected:
    // Fresh activity: yetToBegin, progress 0, no dates. The queue labels are the
    // activity's own ("Checksum Generation Queue", ...).
    SumwiseActivityBase(ActivityType type, std::string activityId, std::string workQueueLabel,
                        std::string statusQueueLabel);
    // Decoded activity: keeps the saved status, progress and dates.
    SumwiseActivityBase(ActivityType type, const SumwiseActivityCommonFields& fields,
                        std::string workQueueLabel, std::string statusQueueLabel);

    outside::foundation::SerialQueue& workQueue() const;
    outside::foundation::SerialQueue& statusQueue() const;

    // Plain stores; they report nothing.
    void setStatus(RunStatus status);
    // Clamped as clampedProgress; NaN leaves the progress as it was.
    void setProgress(double fraction);
    void setBeginDate(std::optional<Date> date);

    // Moves a fresh activity to running: stores running and the begin date and
    // reports the status change. Answers false, and changes nothing, when the
    // activity already ended (a cancel before begin must not be undone).
    bool startRunning();

    // Queue the matching delegate call on the status queue; skipped when there
    // is no delegate at the time the call runs.
    void reportStatusChange();
    void reportProgress();
    // Sets the progress (clamped) and reports it.
    void updateProgress(double fraction);
    // Sets the status and reports the change.
    void updateStatus(RunStatus status);

    // Ends the activity: stores the final status (completed also sets progress
    // to 1), reports the status change and then the finish. Only the first call
    // does anything; it answers whether this call was it.
    bool finish(RunStatus finalStatus);
    bool hasFinished() const { return finished_.load(); }

    // A cancel request, recorded for the work to see between steps.
    void requestCancel() { cancelRequested_.store(true); }
    bool isCancelRequested() const { return cancelRequested_.load(); }

private:
    using DelegateCall = void (SumwiseActivityDelegate::*)(const std::shared_ptr<SumwiseActivity>&);
    void queueDelegateCall(DelegateCall call);

    const ActivityType activityType_;
    const std::string activityId_;
    std::atomic<RunStatus> status_;
    std::atomic<float> progress_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelRequested_{false};

    mutable std::mutex mutex_;  // guards the dates and the delegate
    std::optional<Date> beginDate_;
    std::optional<Date> endDate_;
    std::weak_ptr<SumwiseActivityDelegate> delegate_;

    std::shared_ptr<outside::foundation::SerialQueue> workQueue_;
    std::shared_ptr<outside::foundation::SerialQueue> statusQueue_;
};

}  // namespace sumwise

/*
 * Tests the shared activity base through a small activity that does four steps on a work queue.
 * Its progress and status changes are reported to a delegate from a separate status queue, and a
 * recording delegate notes the order, the values and the queue of each call. With these two, the
 * tests follow an activity from waiting through running to its single finish, including a cancel
 * before the start, a missing delegate and destruction by the last queued report. The remaining
 * tests need no delegate: they check the limits on progress and the saving and loading of the
 * common fields.
 */
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activity/SumwiseActivityBase.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sumwise {
namespace {

namespace fnd = outside::foundation;
using namespace std::chrono_literals;

constexpr const char* kStatusQueueLabel = "Test Status Update Queue";

// A minimal activity: four progress steps on the work queue, then completed.
class StepActivity : public SumwiseActivityBase {
public:
    explicit StepActivity(std::string id)
        : SumwiseActivityBase(ActivityType::checksum, std::move(id), "Test Work Queue", kStatusQueueLabel) {}
    StepActivity(const SumwiseActivityCommonFields& fields)
        : SumwiseActivityBase(ActivityType::checksum, fields, "Test Work Queue", kStatusQueueLabel) {}

    void begin() override {
        // A refusal means that the activity may not start, for example because it was canceled
        // earlier; no work is queued then.
        if (!startRunning()) return;
        // The queued block holds this shared pointer, so the activity outlives its caller's
        // reference until the work has run. shared_from_this requires that a shared_ptr already
        // owns the object.
        auto self = std::static_pointer_cast<StepActivity>(shared_from_this());
        workQueue().async([self] {
            for (int step = 1; step <= 4; ++step) {
                // Cancellation is cooperative: the request is noticed only between steps, and the
                // loop itself then finishes the activity as canceled.
                if (self->isCancelRequested()) {
                    self->finish(RunStatus::canceled);
                    return;
                }
                // Dividing by 4.0 keeps the fraction, giving 0.25, 0.5, 0.75 and 1.0; an integer
                // division would give 0 until the last step.
                self->updateProgress(step / 4.0);
            }
            self->finish(RunStatus::completed);
        });
    }

    void cancel(std::function<void()> completion) override {
        requestCancel();
        auto self = std::static_pointer_cast<StepActivity>(shared_from_this());
        statusQueue().async([self, completion = std::move(completion)] {
            // A waiting activity has no loop that could notice the request, so it is finished
            // here. A running one is left to its loop, which means that the completion may be
            // called before that activity has finished.
            if (self->status() == RunStatus::yetToBegin) self->finish(RunStatus::canceled);
            if (completion) completion();
        });
    }

    // Waits until everything queued so far on both queues has run.
    void drain() {
        // The work queue goes first because its blocks add reports to the status queue; the other
        // way round, those reports could still be pending on return.
        workQueue().sync([] {});
        statusQueue().sync([] {});
    }

    using SumwiseActivityBase::finish;
    using SumwiseActivityBase::setProgress;
};

// The values as they were during the callback, copied because the activity goes on changing
// afterwards.
struct Event {
    std::string what;
    RunStatus status;
    float progress;
    std::string queue;
};

// Callbacks arrive on the status queue while the test thread reads the results, so the event list
// and the finished flag are guarded by the mutex.
class RecordingDelegate : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& a) override { record("status", *a); }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& a) override { record("progress", *a); }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& a) override {
        // Must come before the lock: record takes the same mutex, which is not recursive, and
        // would block forever if it were already held.
        record("finish", *a);
        std::lock_guard lock(mutex_);
        // A promise may be fulfilled only once and throws the second time. The flag lets an
        // unwanted second finish show up in the event list instead.
        if (!finished_) {
            finished_ = true;
            finishedPromise_.set_value();
        }
    }

    // The time limit turns a lost finish report into a failed test instead of a hang.
    bool waitForFinish() { return finishedFuture_.wait_for(60s) == std::future_status::ready; }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // events() locks and returns a copy, so this method must not hold the mutex itself.
        for (const auto& e : events()) out.push_back(e.what);
        return out;
    }

private:
    void record(const char* what, const SumwiseActivity& activity) {
        // Null when the caller is not on a serial queue; such a call is recorded as "(none)" and
        // fails the comparison with the status queue's label.
        auto* queue = fnd::SerialQueue::current();
        std::lock_guard lock(mutex_);
        events_.push_back({what, activity.status(), activity.progress(), queue ? queue->label() : "(none)"});
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    bool finished_ = false;
    // Has to be declared before the future, because members are initialized in the order of
    // declaration and the future is obtained from this promise.
    std::promise<void> finishedPromise_;
    std::future<void> finishedFuture_ = finishedPromise_.get_future();
};

TEST(SumwiseActivityBaseTest, ANewActivityWaitsWithNothingSet) {
    auto activity = std::make_shared<StepActivity>("ChecksumTask-1.000000");
    EXPECT_EQ(activity->status(), RunStatus::yetToBegin);
    EXPECT_EQ(activity->progress(), 0.0f);
    EXPECT_EQ(activity->activityType(), ActivityType::checksum);
    EXPECT_EQ(activity->uniqueActivityId(), "ChecksumTask-1.000000");
    EXPECT_FALSE(activity->beginDate());
    EXPECT_FALSE(activity->endDate());
    EXPECT_FALSE(activity->taskDelegate());
}

TEST(SumwiseActivityBaseTest, ReportsInOrderFromTheStatusQueueAndFinishesOnce) {
    auto activity = std::make_shared<StepActivity>("ChecksumTask-2.000000");
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    activity->finish(RunStatus::errored);  // a second finish is ignored
    // Gives a wrongly accepted second finish the chance to be reported before the events are
    // compared.
    activity->drain();

    // The first status is the change to running, then come the four steps, and the last status is
    // the change to completed, which must precede the finish call.
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"status", "progress", "progress", "progress",
                                                           "progress", "status", "finish"}));
    const auto events = delegate->events();
    for (const auto& e : events) EXPECT_EQ(e.queue, kStatusQueueLabel);
    float last = 0.0f;
    for (const auto& e : events) {
        // Progress may stay the same between two reports, as it does around the status changes,
        // but it must never go back.
        EXPECT_GE(e.progress, last);
        last = e.progress;
    }
    EXPECT_EQ(events.back().status, RunStatus::completed);
    EXPECT_EQ(activity->status(), RunStatus::completed);
    EXPECT_EQ(activity->progress(), 1.0f);
    ASSERT_TRUE(activity->beginDate());
    EXPECT_FALSE(activity->endDate());  // the application delegate stamps it
}

TEST(SumwiseActivityBaseTest, WithoutADelegateTheWorkStillCompletes) {
    // Covers an activity that never had a delegate and one whose delegate was destroyed before the
    // start. The second case relies on the activity not keeping its delegate alive.
    for (bool delegateGoneBeforeBegin : {false, true}) {
        auto activity = std::make_shared<StepActivity>("ChecksumTask-3.000000");
        if (delegateGoneBeforeBegin) {
            auto delegate = std::make_shared<RecordingDelegate>();
            activity->setTaskDelegate(delegate);
        }  // the delegate has gone away again here
        activity->begin();
        activity->drain();
        activity->drain();  // the work queue queued the final reports
        EXPECT_EQ(activity->status(), RunStatus::completed);
        EXPECT_EQ(activity->progress(), 1.0f);
    }
}

TEST(SumwiseActivityBaseTest, ACancelBeforeBeginIsNotUndoneByBegin) {
    auto activity = std::make_shared<StepActivity>("ChecksumTask-4.000000");
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    std::promise<void> cancelled;
    activity->cancel([&cancelled] { cancelled.set_value(); });
    // Waiting for the completion ensures that the cancel has been carried out on the status queue
    // before begin is tried.
    ASSERT_EQ(cancelled.get_future().wait_for(60s), std::future_status::ready);
    activity->begin();
    activity->drain();
    activity->drain();
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    // No begin date shows that startRunning refused before it changed anything, and the two events
    // below come from the cancel alone.
    EXPECT_FALSE(activity->beginDate());
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"status", "finish"}));
}

TEST(SumwiseActivityBaseTest, TheLastOwnerMayBeItsOwnReport) {
    // Only the queued reports keep the activity alive: it is destroyed on its
    // own status queue, which must neither hang nor crash.
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<StepActivity> watch;
    {
        auto activity = std::make_shared<StepActivity>("ChecksumTask-5.000000");
        // The weak pointer observes the destruction without delaying it.
        watch = activity;
        activity->setTaskDelegate(delegate);
        activity->begin();
    }
    ASSERT_TRUE(delegate->waitForFinish());
    // The finish signal is given from inside the delegate call, when the queue still holds the
    // activity, so its release is polled for up to 6000 times 10 ms, or 60 seconds.
    for (int i = 0; i < 6000 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
}

TEST(SumwiseActivityBaseTest, ProgressStaysWithinZeroAndOneAndNeverNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double fraction;
        float expected;
    } clamps[] = {{nan, 0.0f}, {-0.5, 0.0f}, {0.0, 0.0f}, {0.25, 0.25f}, {1.0, 1.0f}, {1.5, 1.0f},
                  {inf, 1.0f}, {-inf, 0.0f}};
    // Values outside the range go to the nearer end, infinities included, and NaN becomes 0.
    for (const auto& c : clamps) EXPECT_EQ(SumwiseActivityBase::clampedProgress(c.fraction), c.expected) << c.fraction;

    const struct {
        double done, total;
        float expected;
    } fractions[] = {{0, 0, 1.0f}, {5, 0, 1.0f}, {0, -3, 1.0f}, {1, 4, 0.25f}, {5, 4, 1.0f},
                     {-1, 4, 0.0f}, {nan, 4, 0.0f}, {1, nan, 1.0f}};
    // A total that is zero, negative or NaN counts as done and gives 1, even for 0 of -3.
    // Otherwise the quotient is clamped: 5 of 4 is 1.25 and becomes 1, and a NaN amount done gives
    // 0.
    for (const auto& c : fractions)
        EXPECT_EQ(SumwiseActivityBase::progressFraction(c.done, c.total), c.expected) << c.done << "/" << c.total;

    auto activity = std::make_shared<StepActivity>("ChecksumTask-6.000000");
    activity->setProgress(0.5);
    // This differs from clampedProgress, which would turn NaN into 0 and make the progress jump
    // back.
    activity->setProgress(nan);  // keeps the last good value
    EXPECT_EQ(activity->progress(), 0.5f);
    activity->setProgress(7.0);
    EXPECT_EQ(activity->progress(), 1.0f);
}

TEST(SumwiseActivityBaseTest, CommonFieldsRoundTripThroughJson) {
    SumwiseActivityCommonFields fields;
    fields.activityId = "ChecksumTask-7.000000";
    fields.status = RunStatus::errored;
    fields.progress = 0.75f;
    fields.beginDate = fnd::Date::fromReferenceSeconds(100.5);
    auto activity = std::make_shared<StepActivity>(fields);
    // The end date is set on the activity only and not in the fields, so the decoded value is
    // compared with the literal further down.
    activity->setEndDate(fnd::Date::fromReferenceSeconds(-2.25));

    fnd::Json json = fnd::Json::object();
    activity->encodeCommonFields(json);
    // The status is saved as its raw number, 6 for errored, and the dates as reference seconds,
    // which may be negative.
    EXPECT_EQ(json["encodedStatus"], 6);
    EXPECT_EQ(json["activityId"], "ChecksumTask-7.000000");
    EXPECT_DOUBLE_EQ(json["beginDate"].get<double>(), 100.5);
    EXPECT_DOUBLE_EQ(json["endDate"].get<double>(), -2.25);

    fnd::JsonReader reader(json, "StepActivity");
    const auto decoded = SumwiseActivityBase::decodeCommonFields(reader);
    // The reader collects failures instead of throwing them, so it has to be asked before the
    // decoded fields are used.
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(decoded.activityId, fields.activityId);
    EXPECT_EQ(decoded.status, RunStatus::errored);
    EXPECT_EQ(decoded.progress, 0.75f);
    EXPECT_EQ(decoded.beginDate, fields.beginDate);
    EXPECT_EQ(decoded.endDate, fnd::Date::fromReferenceSeconds(-2.25));

    // A decoded activity that had ended does not report a second finish.
    auto reopened = std::make_shared<StepActivity>(decoded);
    EXPECT_FALSE(reopened->finish(RunStatus::completed));
    EXPECT_EQ(reopened->status(), RunStatus::errored);

    // A fresh activity leaves its empty dates out.
    fnd::Json fresh = fnd::Json::object();
    std::make_shared<StepActivity>("x")->encodeCommonFields(fresh);
    EXPECT_FALSE(fresh.contains("beginDate"));
    EXPECT_FALSE(fresh.contains("endDate"));

    // Progress is saved in the float's shortest decimal form.
    auto tenth = std::make_shared<StepActivity>("y");
    // 0.1 is kept as a float, and widening that float to a double gives about 0.100000001, which
    // would not equal 0.1 after saving.
    tenth->setProgress(0.1);
    fnd::Json saved = fnd::Json::object();
    tenth->encodeCommonFields(saved);
    EXPECT_EQ(saved["progress"].get<double>(), 0.1);
}

TEST(SumwiseActivityBaseTest, DecodingRefusesBadCommonFields) {
    // There is no end date here although the object must decode, so that member is optional.
    const fnd::Json good = {{"encodedStatus", 5}, {"progress", 1.0}, {"activityId", "a"}, {"beginDate", 1.0}};
    const struct {
        const char* label;
        fnd::Json change;  // members replaced; null removes the member
    } cases[] = {
        {"status 7", {{"encodedStatus", 7}}},
        {"status -1", {{"encodedStatus", -1}}},
        {"status text", {{"encodedStatus", "5"}}},
        {"no status", {{"encodedStatus", nullptr}}},
        {"no id", {{"activityId", nullptr}}},
        {"no progress", {{"progress", nullptr}}},
        {"begin text", {{"beginDate", "yesterday"}}},
    };
    {
        // The unchanged object has to pass first; otherwise the refusals below could have a cause
        // other than the changed member.
        fnd::JsonReader reader(good, "StepActivity");
        (void)SumwiseActivityBase::decodeCommonFields(reader);
        EXPECT_TRUE(reader.ok());
    }
    for (const auto& c : cases) {
        fnd::Json json = good;
        for (const auto& [key, value] : c.change.items()) {
            // As a marker, null stands for a missing key, so "no status" tests absence and not a
            // stored null.
            if (value.is_null()) json.erase(key);
            else json[key] = value;
        }
        fnd::JsonReader reader(json, "StepActivity");
        (void)SumwiseActivityBase::decodeCommonFields(reader);
        EXPECT_FALSE(reader.ok()) << c.label;
    }
}

}  // namespace
}  // namespace sumwise

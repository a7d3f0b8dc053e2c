#include "activity/SumwiseActivityBase.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "outside/foundation/Executor.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

SumwiseActivityBase::SumwiseActivityBase(ActivityType type, std::string activityId,
                                         std::string workQueueLabel, std::string statusQueueLabel)
    : activityType_(type),
      activityId_(std::move(activityId)),
      status_(RunStatus::yetToBegin),
      progress_(0.0f),
      workQueue_(std::make_shared<fnd::SerialQueue>(std::move(workQueueLabel))),
      statusQueue_(std::make_shared<fnd::SerialQueue>(std::move(statusQueueLabel))) {}

SumwiseActivityBase::SumwiseActivityBase(ActivityType type, const SumwiseActivityCommonFields& fields,
                                         std::string workQueueLabel, std::string statusQueueLabel)
    : activityType_(type),
      activityId_(fields.activityId),
      status_(fields.status),
      progress_(clampedProgress(fields.progress)),
      finished_(isFinalStatus(fields.status)),
      beginDate_(fields.beginDate),
      endDate_(fields.endDate),
      workQueue_(std::make_shared<fnd::SerialQueue>(std::move(workQueueLabel))),
      statusQueue_(std::make_shared<fnd::SerialQueue>(std::move(statusQueueLabel))) {}

SumwiseActivityBase::~SumwiseActivityBase() {
    // The last owner may be a closure running on one of our own queues; a queue
    // cannot wait for its own worker, so such a queue is let go on the pool,
    // where it finishes the closure in hand and ends.
    for (auto* queue : {&workQueue_, &statusQueue_}) {
        if (*queue && (*queue)->isCurrent()) {
            fnd::globalQueue().async([q = std::move(*queue)]() mutable { q.reset(); });
        }
    }
}

std::shared_ptr<SumwiseActivityDelegate> SumwiseActivityBase::taskDelegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void SumwiseActivityBase::setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

RunStatus SumwiseActivityBase::status() const { return status_.load(); }
float SumwiseActivityBase::progress() const { return progress_.load(); }
ActivityType SumwiseActivityBase::activityType() const { return activityType_; }
const std::string& SumwiseActivityBase::uniqueActivityId() const { return activityId_; }

std::optional<Date> SumwiseActivityBase::beginDate() const {
    std::lock_guard lock(mutex_);
    return beginDate_;
}

std::optional<Date> SumwiseActivityBase::endDate() const {
    std::lock_guard lock(mutex_);
    return endDate_;
}

void SumwiseActivityBase::setEndDate(std::optional<Date> date) {
    std::lock_guard lock(mutex_);
    endDate_ = date;
}

float SumwiseActivityBase::clampedProgress(double fraction) {
    if (std::isnan(fraction) || fraction <= 0.0) return 0.0f;
    if (fraction >= 1.0) return 1.0f;
    return static_cast<float>(fraction);
}

float SumwiseActivityBase::progressFraction(double done, double total) {
    if (std::isnan(total) || total <= 0.0) return 1.0f;
    return clampedProgress(done / total);
}

namespace {

// The double nearest to the float's shortest decimal form, so 0.1f is saved as
// 0.1 rather than 0.10000000149011612.
double savedFloat(float value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    if (ec != std::errc()) return static_cast<double>(value);
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

}  // namespace

void SumwiseActivityBase::encodeCommonFields(fnd::Json& object) const {
    object[kEncodedStatusKey] = static_cast<std::int64_t>(rawValue(status()));
    object[kProgressKey] = savedFloat(progress());
    object[kActivityIdKey] = activityId_;
    const auto begin = beginDate();
    const auto end = endDate();
    if (begin) object[kBeginDateKey] = fnd::encodeDate(*begin);
    if (end) object[kEndDateKey] = fnd::encodeDate(*end);
}

std::optional<RunStatus> SumwiseActivityBase::decodeEncodedStatus(fnd::JsonReader& reader, bool required) {
    std::optional<std::int64_t> number;
    if (required) {
        const auto value = reader.required<std::int64_t>(kEncodedStatusKey);
        if (!reader.ok()) return std::nullopt;
        number = value;
    } else {
        number = reader.optional<std::int64_t>(kEncodedStatusKey);
        if (!reader.ok() || !number) return std::nullopt;
    }
    auto status = runStatusFromRawValue(*number);
    if (!status) reader.fail(kEncodedStatusKey, "not a run status: " + std::to_string(*number));
    return status;
}

float SumwiseActivityBase::decodeProgress(fnd::JsonReader& reader) {
    const double value = reader.required<double>(kProgressKey);
    return clampedProgress(value);
}

SumwiseActivityCommonFields SumwiseActivityBase::decodeCommonFields(fnd::JsonReader& reader) {
    SumwiseActivityCommonFields fields;
    fields.activityId = reader.required<std::string>(kActivityIdKey);
    if (auto status = decodeEncodedStatus(reader, true)) fields.status = *status;
    fields.progress = decodeProgress(reader);
    fields.beginDate = reader.optional<Date>(kBeginDateKey);
    fields.endDate = reader.optional<Date>(kEndDateKey);
    return fields;
}

fnd::SerialQueue& SumwiseActivityBase::workQueue() const { return *workQueue_; }
fnd::SerialQueue& SumwiseActivityBase::statusQueue() const { return *statusQueue_; }

void SumwiseActivityBase::setStatus(RunStatus status) { status_.store(status); }

void SumwiseActivityBase::setProgress(double fraction) {
    if (std::isnan(fraction)) return;
    progress_.store(clampedProgress(fraction));
}

void SumwiseActivityBase::setBeginDate(std::optional<Date> date) {
    std::lock_guard lock(mutex_);
    beginDate_ = date;
}

bool SumwiseActivityBase::startRunning() {
    RunStatus current = status_.load();
    do {
        if (isFinalStatus(current) || finished_.load()) return false;
    } while (!status_.compare_exchange_weak(current, RunStatus::running));
    setBeginDate(Date::now());
    reportStatusChange();
    return true;
}

void SumwiseActivityBase::queueDelegateCall(DelegateCall call) {
    // Keep the activity alive until its report has been made; an activity not
    // owned by a shared_ptr has nobody to report to.
    std::shared_ptr<SumwiseActivity> self = weak_from_this().lock();
    if (!self) return;
    statusQueue_->async([this, self = std::move(self), call]() {
        auto delegate = taskDelegate();
        if (!delegate) return;
        ((*delegate).*call)(self);
    });
}

void SumwiseActivityBase::reportStatusChange() {
    queueDelegateCall(&SumwiseActivityDelegate::activityStatusDidChange);
}

void SumwiseActivityBase::reportProgress() {
    queueDelegateCall(&SumwiseActivityDelegate::activityProgressDidChange);
}

void SumwiseActivityBase::updateProgress(double fraction) {
    setProgress(fraction);
    reportProgress();
}

void SumwiseActivityBase::updateStatus(RunStatus status) {
    setStatus(status);
    reportStatusChange();
}

bool SumwiseActivityBase::finish(RunStatus finalStatus) {
    if (finished_.exchange(true)) return false;
    if (finalStatus == RunStatus::completed) progress_.store(1.0f);
    status_.store(finalStatus);
    reportStatusChange();
    queueDelegateCall(&SumwiseActivityDelegate::activityDidFinish);
    return true;
}

}  // namespace sumwise

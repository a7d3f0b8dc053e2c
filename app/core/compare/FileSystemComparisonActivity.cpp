/*
 * Runs a file comparison on two queues: the comparison itself on the work queue, and the changes
 * of status, progress and match level on the status queue, where the delegate is told too. begin
 * queues both parts, the work reports back through queueProgress and queueCompletion, and cancel
 * queues its change the same way. Flags see to it that a run begins and finishes at most once. The
 * rest saves and restores the common fields and the path and algorithm lists as JSON.
 */
#include "compare/FileSystemComparisonActivity.hpp"

#include "activity/ActivityIdentifier.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using fnd::Json;

namespace {

bool isLiveStatus(RunStatus status) {
    return status == RunStatus::yetToBegin || status == RunStatus::running || status == RunStatus::paused;
}

}  // namespace

// The range is tested before the cast, so 3 or -1 gives nothing.
std::optional<DirectorySearchType> directorySearchTypeFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<DirectorySearchType>(rawValue);
}

FileSystemComparisonActivityBase::FileSystemComparisonActivityBase(std::string activityId, CancelForm form)
    : SumwiseActivityBase(ActivityType::compare, std::move(activityId), kFileComparisonQueueLabel,
                          kFileComparisonUpdateQueueLabel),
      cancelForm_(form) {}

FileSystemComparisonActivityBase::FileSystemComparisonActivityBase(const ComparisonCommonFields& fields,
                                                                   CancelForm form)
    : SumwiseActivityBase(ActivityType::compare, fields.fields, kFileComparisonQueueLabel,
                          kFileComparisonUpdateQueueLabel),
      cancelForm_(form),
      matchLevel_(fields.matchLevel) {}

std::string FileSystemComparisonActivityBase::makeComparisonIdentifier() {
    return makeActivityIdentifier(kComparisonTaskIdentifierPrefix);
}

// Only the first call can start the run, and an activity that already ended is not run again. Both
// tasks hold self, which keeps the object alive until they are done; the object must therefore be
// owned by a shared_ptr.
void FileSystemComparisonActivityBase::begin() {
    if (begun_.exchange(true) || isFinalStatus(status())) return;
    auto self = std::static_pointer_cast<FileSystemComparisonActivityBase>(shared_from_this());
    // Queued before the work, because queueCompletion marks a run completed only if its status is
    // already running.
    statusQueue().async([self] { self->beginStep(); });
    workQueue().async([self] {
        self->runComparisonWork();
        // A member that returned without its completion step still ends once.
        self->queueCompletion(MatchLevel::unmatched);
    });
}

void FileSystemComparisonActivityBase::beginStep() {
    // A cancel that came first stands: bringing the run back to running would
    // let a stopped comparison end as completed with a level it never earned.
    if (status() == RunStatus::canceled) {
        // A canceled run still gets a begin date, which decodeComparisonCommonFields reads as a
        // required value.
        if (!beginDate()) setBeginDate(Date::now());
        return;
    }
    setStatus(RunStatus::running);
    tellStatus();
    setBeginDate(Date::now());
}

void FileSystemComparisonActivityBase::queueCompletion(MatchLevel level) {
    auto self = std::static_pointer_cast<FileSystemComparisonActivityBase>(shared_from_this());
    statusQueue().async([self, level] {
        // The first completion wins. When the work reports a level itself, the unmatched one that
        // begin queues afterwards stops here. After a cancel the status and level stay as they are
        // and only the finish is told.
        if (self->finishReported_.exchange(true)) return;
        if (self->status() == RunStatus::running) {
            self->setStatus(RunStatus::completed);
            self->matchLevel_.store(level);
            self->setProgress(1.0);
            self->tellProgress();
            self->tellStatus();
        }
        self->tellFinish();
    });
}

void FileSystemComparisonActivityBase::queueProgress(double fraction, bool onlyWhileRunning) {
    auto self = std::static_pointer_cast<FileSystemComparisonActivityBase>(shared_from_this());
    statusQueue().async([self, fraction, onlyWhileRunning] {
        // Checked when the step runs, not when it is queued. Without onlyWhileRunning, a paused
        // run still takes progress.
        if (onlyWhileRunning && self->status() != RunStatus::running) return;
        // A step already on its way when the activity ended changes nothing.
        if (self->finishReported_.load() || self->status() == RunStatus::canceled) return;
        self->setProgress(fraction);
        self->tellProgress();
    });
}

void FileSystemComparisonActivityBase::tellProgress() {
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(shared_from_this());
}

void FileSystemComparisonActivityBase::tellStatus() {
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(shared_from_this());
}

void FileSystemComparisonActivityBase::tellFinish() {
    if (auto delegate = taskDelegate()) delegate->activityDidFinish(shared_from_this());
}

void FileSystemComparisonActivityBase::cancel(std::function<void()> completion) {
    auto self = std::static_pointer_cast<FileSystemComparisonActivityBase>(shared_from_this());
    // In this form the flag is raised on the caller's thread, before the status queue gets to the
    // change. A repeated call runs its completion at once, perhaps before the first cancel has
    // changed the status.
    if (cancelForm_ == CancelForm::flagFirst) {
        if (cancelOrderIssued_.exchange(true, std::memory_order_acq_rel)) {
            if (completion) completion();
            return;
        }
    }
    statusQueue().async([self, completion = std::move(completion)] {
        // An ended activity keeps its status, but completion still runs. The finish is not told
        // here; a canceled run reports it through queueCompletion when its work returns.
        if (isLiveStatus(self->status())) {
            self->cancelOrderIssued_.store(true, std::memory_order_release);
            self->setStatus(RunStatus::canceled);
            self->setProgress(1.0);
            self->tellProgress();
            self->tellStatus();
        }
        if (completion) completion();
    });
}

void FileSystemComparisonActivityBase::encodeComparisonCommonFields(Json& object) const {
    encodeCommonFields(object);
    const auto begin = beginDate();
    const auto end = endDate();
    object[kBeginDateKey] = begin ? fnd::encodeDate(*begin) : Json(nullptr);
    object[kEndDateKey] = end ? fnd::encodeDate(*end) : Json(nullptr);
    object[kMatchLevelKey] = rawValue(matchLevel());
}

ComparisonCommonFields FileSystemComparisonActivityBase::decodeComparisonCommonFields(fnd::JsonReader& reader,
                                                                                      const Json& json) {
    ComparisonCommonFields common;
    if (auto status = decodeEncodedStatus(reader, true)) common.fields.status = *status;
    common.fields.progress = decodeProgress(reader);
    common.fields.activityId = reader.required<std::string>(kActivityIdKey);
    common.fields.beginDate = reader.required<Date>(kBeginDateKey);
    common.fields.endDate = reader.required<Date>(kEndDateKey);
    // Unlike the required fields, the level may be absent: a missing, non-text or unknown one
    // leaves the default of ComparisonCommonFields.
    if (auto it = json.find(kMatchLevelKey); it != json.end() && it->is_string()) {
        if (auto level = matchLevelFromRawValue(it->get<std::string>())) common.matchLevel = *level;
    }
    return common;
}

Json encodeURLList(const std::vector<fs::path>& paths) {
    Json out = Json::array();
    for (const auto& path : paths) out.push_back(fnd::fileURLString(path));
    return out;
}

// One unreadable element gives no list at all, while an empty array gives an empty list, so
// callers can tell the two apart.
std::optional<std::vector<fs::path>> decodeURLList(const Json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<fs::path> paths;
    for (const auto& element : json) {
        auto path = fnd::jsonValueAs<fs::path>(element);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

Json encodeAlgorithms(const std::vector<ChecksumType>& algorithms) {
    Json out = Json::array();
    for (ChecksumType algorithm : algorithms) out.push_back(algorithm);
    return out;
}

std::optional<std::vector<ChecksumType>> decodeAlgorithms(const Json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<ChecksumType> algorithms;
    for (const auto& element : json) {
        auto number = fnd::jsonValueAs<std::uint64_t>(element);
        if (!number) return std::nullopt;
        // The number is taken as it is, without checking that it names a known algorithm.
        algorithms.push_back(*number);
    }
    return algorithms;
}

}  // namespace sumwise

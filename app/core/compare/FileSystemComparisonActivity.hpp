#pragma once
// What the comparison activities share: the marks by which the shell and the
// views recognise a comparison and a folder comparison, the kind of a folder
// comparison, and the base class with the common steps.
//
// Queues: the comparison runs on "File Comparison Queue"; status, progress,
// match level and every delegate call belong to "File Comparison Update Queue".
// The begin step is queued there before the run, and the run queues its
// completion step there when it ends, so the delegate hears of the start
// first, then any progress, then the end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "activity/SumwiseActivityBase.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

inline constexpr const char* kFileComparisonQueueLabel = "File Comparison Queue";
inline constexpr const char* kFileComparisonUpdateQueueLabel = "File Comparison Update Queue";
inline constexpr const char* kMatchLevelKey = "matchLevel";

// Saved as its number.
enum class DirectorySearchType : std::int8_t { equals = 0, contains = 1, commonFiles = 2 };
std::optional<DirectorySearchType> directorySearchTypeFromRawValue(std::int64_t rawValue);

// Marks a comparison; adds nothing anyone calls.
class FileSystemComparisonActivity : public SumwiseMatchingActivity {};

// A comparison of folders: its two folder lists.
class FileSystemDirectoryComparisonActivity {
public:
    virtual ~FileSystemDirectoryComparisonActivity() = default;
    virtual const std::vector<std::filesystem::path>& sourceDirectories() const = 0;
    virtual const std::vector<std::filesystem::path>& compareDirectories() const = 0;
};

// The common saved fields of a comparison.
struct ComparisonCommonFields {
    SumwiseActivityCommonFields fields;
    MatchLevel matchLevel = MatchLevel::unmatched;
};

class FileSystemComparisonActivityBase : public SumwiseActivityBase, public FileSystemComparisonActivity {
public:
    MatchLevel matchLevel() const override { return matchLevel_.load(); }

    // Queues the begin step and then the run. An activity runs once; one that
    // was canceled before it began stays canceled and only reports its end.
    void begin() override;
    void cancel(std::function<void()> completion) override;

    bool cancelOrderIssued() const { return cancelOrderIssued_.load(std::memory_order_acquire); }

    // Seconds since 2001-01-01 with six decimals: "ComparisonTask-<stamp>".
    static std::string makeComparisonIdentifier();

    // Common keys in order: "encodedStatus", "progress", "activityId",
    // "beginDate", "endDate" (null when absent), "matchLevel".
    void encodeComparisonCommonFields(outside::foundation::Json& object) const;
    // Strict: status, progress, id and both dates required (a null date fails);
    // a missing or unknown "matchLevel" reads as unmatched. Check reader.ok().
    static ComparisonCommonFields decodeComparisonCommonFields(outside::foundation::JsonReader& reader,
                                                               const outside::foundation::Json& json);

protected:
    enum class CancelForm { queued, flagFirst };

    FileSystemComparisonActivityBase(std::string activityId, CancelForm form);
    FileSystemComparisonActivityBase(const ComparisonCommonFields& fields, CancelForm form);

    // The member's work, on the comparison queue. It ends by calling
    // queueCompletion (or the base does it when it returns without).
    virtual void runComparisonWork() = 0;

    // The completion step: a running activity becomes completed with the level
    // and progress 1 (delegate: progress, status); in every case the delegate
    // then hears that the activity finished, once.
    void queueCompletion(MatchLevel level);
    // A progress step on the status queue; with onlyWhileRunning it does
    // nothing unless the activity is running.
    void queueProgress(double fraction, bool onlyWhileRunning);
    // Calls straight to the delegate; for steps that run on the status queue.
    void tellProgress();
    void tellStatus();
    void tellFinish();

    const std::atomic<bool>& cancelFlag() const { return cancelOrderIssued_; }

private:
    void beginStep();

    const CancelForm cancelForm_;
    std::atomic<bool> cancelOrderIssued_{false};
    std::atomic<bool> begun_{false};
    std::atomic<bool> finishReported_{false};
    std::atomic<MatchLevel> matchLevel_{MatchLevel::unmatched};
};

// URL lists in saved forms: arrays of absolute file URL strings.
outside::foundation::Json encodeURLList(const std::vector<std::filesystem::path>& paths);
std::optional<std::vector<std::filesystem::path>> decodeURLList(const outside::foundation::Json& json);
outside::foundation::Json encodeAlgorithms(const std::vector<ChecksumType>& algorithms);
std::optional<std::vector<ChecksumType>> decodeAlgorithms(const outside::foundation::Json& json);

}  // namespace sumwise

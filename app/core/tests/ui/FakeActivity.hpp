/*
 * Stands in for real activities where shell code only needs their state and results. A test builds
 * a fake, sets its status, progress and result fields, hands it to the code under test, and then
 * reads the counters to see what was asked of it. The two derived fakes add one extra interface
 * each, so code that probes for a capability finds it only on the matching class. Result fields
 * are reached through the shared inspector, so a test that needs them must keep an inspector scope
 * alive while the code runs.
 */
#pragma once
// Scriptable activities for the shell tests: status and progress are set by
// the test, begin and cancel are recorded, and the optional capabilities
// (reports, a match level) are chosen per class.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "progress/ActivityInspector.hpp"

namespace sumwise::testing {

// Status, progress and the counters are atomic, and the delegate and end date are guarded by the
// mutex, so these may be used from several threads. The public result fields have no such guard
// and should be filled before the activity is shared.
class FakeActivity : public SumwiseActivity {
public:
    FakeActivity(std::string id, ActivityType type, RunStatus status = RunStatus::yetToBegin)
        : id_(std::move(id)), type_(type), status_(status) {}

    std::shared_ptr<SumwiseActivityDelegate> taskDelegate() const override {
        std::lock_guard lock(mutex_);
        // The delegate is held weakly, so the fake does not keep it alive, and the result is null
        // once it is gone or if none was set.
        return delegate_.lock();
    }
    void setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    RunStatus status() const override { return status_.load(); }
    float progress() const override { return progress_.load(); }
    ActivityType activityType() const override { return type_; }
    const std::string& uniqueActivityId() const override { return id_; }
    // No begin date is ever reported, whatever the status, and there is no setter for one.
    std::optional<Date> beginDate() const override { return std::nullopt; }
    std::optional<Date> endDate() const override {
        std::lock_guard lock(mutex_);
        return endDate_;
    }
    void setEndDate(std::optional<Date> date) override {
        std::lock_guard lock(mutex_);
        endDate_ = date;
    }
    // Only counts. The status stays as it was until the test calls setStatus, so a test can look
    // at the moment between begin and running.
    void begin() override { ++beginCount; }
    void cancel(std::function<void()> completion) override {
        ++cancelCount;
        // Set before the completion runs, so the completion already sees the canceled status. It
        // runs inside this call on the caller's thread, and an empty one is allowed.
        status_ = RunStatus::canceled;
        if (completion) completion();
    }

    // Neither setter tells the delegate; a test that wants a notification has to send it itself.
    void setStatus(RunStatus s) { status_ = s; }
    void setProgress(float p) { progress_ = p; }

    std::atomic<int> beginCount{0};
    std::atomic<int> cancelCount{0};

    // Fields the inspector reads for the kinds that carry them.
    std::optional<std::vector<std::filesystem::path>> matches;
    std::optional<std::filesystem::path> verifyFile;
    std::vector<RPTReportType> reportTypes;
    std::map<RPTReportType, std::filesystem::path> writtenReports;
    std::optional<ComparisonRowDescription> comparison;

private:
    std::string id_;
    ActivityType type_;
    std::atomic<RunStatus> status_;
    std::atomic<float> progress_{0};
    // Mutable so that the const getters can lock it too.
    mutable std::mutex mutex_;
    std::weak_ptr<SumwiseActivityDelegate> delegate_;
    std::optional<Date> endDate_;
};

// Code that asks through a dynamic cast whether an activity has a match level finds one here and
// not on the plain fake.
class FakeMatchingActivity : public FakeActivity, public SumwiseMatchingActivity {
public:
    FakeMatchingActivity(std::string id, ActivityType type, MatchLevel level, RunStatus status = RunStatus::yetToBegin)
        : FakeActivity(std::move(id), type, status), level_(level) {}
    MatchLevel matchLevel() const override { return level_; }

private:
    MatchLevel level_;
};

class FakeReportingActivity : public FakeActivity, public SumwiseActivityReporter {
public:
    using FakeActivity::FakeActivity;
    // Writes no file. The target is recorded and handed back as if the report had been written
    // there, so a test must not expect to find it on disk.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override {
        std::lock_guard lock(reportMutex);
        reportsWrittenTo.push_back(to);
        return to;
    }
    // Public so that a test can hold it while reading the list, since reports may be requested
    // from another thread.
    std::mutex reportMutex;
    std::vector<std::filesystem::path> reportsWrittenTo;
};

// Points the shared inspector at the fake's fields for as long as it lives.
class FakeInspectorScope {
public:
    // The copy is taken before the hooks are replaced. Scopes may be nested, as each puts back
    // what it found when it ends.
    FakeInspectorScope() : saved_(ActivityInspector::shared()) {
        auto& i = ActivityInspector::shared();
        i.searchMatches = [](const SumwiseActivity& a) -> std::optional<std::vector<std::filesystem::path>> {
            // The pointer form of the cast gives null for another kind of activity, and the hook
            // then answers with nothing instead of throwing. The other hooks that read fields work
            // the same way.
            auto* f = dynamic_cast<const FakeActivity*>(&a);
            return f != nullptr ? f->matches : std::nullopt;
        };
        i.verifyFilePath = [](const SumwiseActivity& a) -> std::optional<std::filesystem::path> {
            auto* f = dynamic_cast<const FakeActivity*>(&a);
            return f != nullptr ? f->verifyFile : std::nullopt;
        };
        // One fixed name for every activity, even those that are not fakes.
        i.reportName = [](const SumwiseActivity&) -> std::optional<std::string> { return std::string("Day 3 Offload"); };
        i.reportTypesRequested = [](const SumwiseActivity& a) {
            auto* f = dynamic_cast<const FakeActivity*>(&a);
            return f != nullptr ? f->reportTypes : std::vector<RPTReportType>{};
        };
        i.generatedReportLookup = [](const SumwiseActivity& a) {
            auto* f = dynamic_cast<const FakeActivity*>(&a);
            return f != nullptr ? f->writtenReports : std::map<RPTReportType, std::filesystem::path>{};
        };
        i.comparisonDescription = [](const SumwiseActivity& a) -> std::optional<ComparisonRowDescription> {
            auto* f = dynamic_cast<const FakeActivity*>(&a);
            return f != nullptr ? f->comparison : std::nullopt;
        };
    }
    ~FakeInspectorScope() { ActivityInspector::shared() = saved_; }
    // A copy would put the saved inspector back a second time, possibly over hooks that a later
    // scope had set.
    FakeInspectorScope(const FakeInspectorScope&) = delete;
    FakeInspectorScope& operator=(const FakeInspectorScope&) = delete;

private:
    ActivityInspector saved_;
};

}  // namespace sumwise::testing

#pragma once
// The view models of the progress list's rows. A row is built once from its
// activity and afterwards follows the activity's status and progress through
// the list's updates; it holds no reference to the activity, except a report
// row, which needs it to find the reports it wrote. Main thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "progress/ActivityInspector.hpp"

namespace sumwise {

// The result level of a verification that checked every listed file and
// found files in the sealed folder that its list does not name: apart from a
// plain "Completed", and never a failure.
inline constexpr const char* kNewFilesResultText = "New Files";

// The status text, with the match level's text after " - " when there is one.
// A completed run that found new files reads "Completed - New Files (2)".
std::string statusDescription(std::optional<RunStatus> status, std::optional<MatchLevel> matchLevel,
                              std::int64_t newFiles = 0);
// The moniker of a row of this type ("Comparison", "File Search", ...).
const std::string& activityTypeMoniker(ActivityType type);
// "2 folders 1 file " and the like; each part ends in a blank.
std::string checksumItemCountText(std::size_t files, std::size_t folders);
// What a comparison compared, as a sentence of its own: "Compared names and
// sizes; contents not compared", or "Nothing compared" for a comparison
// without any attribute or checksum to compare.
std::string comparedSentence(const std::string& basis);

// Gray icons of requested reports and white icons of written ones.
const std::map<RPTReportType, std::string>& reportTypeGrayImageNameLookup();
const std::map<RPTReportType, std::string>& reportTypeWhiteImageNameLookup();

class ProgressViewModel {
public:
    virtual ~ProgressViewModel() = default;
    virtual const std::string& activityId() const = 0;
    virtual const std::optional<std::string>& activityInfo() const = 0;
    virtual void setActivityInfo(std::optional<std::string> info) = 0;
    virtual ActivityType activityType() const = 0;
    virtual RunStatus activityStatus() const = 0;
    virtual void setActivityStatus(RunStatus status) = 0;
    virtual std::optional<MatchLevel> activityMatchLevel() const = 0;
    virtual void setActivityMatchLevel(std::optional<MatchLevel> level) = 0;
    virtual float percentComplete() const = 0;
    virtual void setPercentComplete(float fraction) = 0;
    virtual bool canGenerateReports() const = 0;
    virtual void setCanGenerateReports(bool value) = 0;
};

class ActivityProgressViewModel : public ProgressViewModel {
public:
    ActivityProgressViewModel(const SumwiseActivity& activity, std::string moniker);

    const std::string& activityId() const override { return activityId_; }
    const std::optional<std::string>& activityInfo() const override { return activityInfo_; }
    void setActivityInfo(std::optional<std::string> info) override { activityInfo_ = std::move(info); }
    ActivityType activityType() const override { return activityType_; }
    RunStatus activityStatus() const override { return activityStatus_; }
    void setActivityStatus(RunStatus status) override;
    std::optional<MatchLevel> activityMatchLevel() const override { return activityMatchLevel_; }
    void setActivityMatchLevel(std::optional<MatchLevel> level) override { activityMatchLevel_ = level; }
    float percentComplete() const override { return percentComplete_; }
    // Kept within 0 and 1; a value that is no number counts as 0.
    void setPercentComplete(float fraction) override;
    bool canGenerateReports() const override { return canGenerateReports_; }
    void setCanGenerateReports(bool value) override { canGenerateReports_ = value; }

    const std::string& moniker() const { return moniker_; }
    void setMoniker(std::string moniker) { moniker_ = std::move(moniker); }
    const std::string& statusDescription() const { return statusDescription_; }
    // Files of a sealed folder that the finished verification's list does
    // not name (0 for any other row).
    std::int64_t newFileCount() const { return newFileCount_; }
    void setNewFileCount(std::int64_t count);
    bool showProgressIndicator() const { return showProgressIndicator_; }
    void setShowProgressIndicator(bool value) { showProgressIndicator_ = value; }

protected:
    void setStatusDescription(std::string text) { statusDescription_ = std::move(text); }
    void storeStatus(RunStatus status) { activityStatus_ = status; }

private:
    std::string activityId_;
    std::optional<std::string> activityInfo_;
    ActivityType activityType_;
    RunStatus activityStatus_;
    float percentComplete_ = 0;
    bool canGenerateReports_ = false;
    std::optional<MatchLevel> activityMatchLevel_;
    std::string moniker_;
    std::string statusDescription_;
    std::int64_t newFileCount_ = 0;
    bool showProgressIndicator_ = false;
};

class ReportProgressViewModel : public ActivityProgressViewModel {
public:
    struct Slot {
        std::optional<std::string> image;
        bool enabled = false;
        bool visible = false;
    };

    ReportProgressViewModel(std::shared_ptr<SumwiseActivity> activity, std::string moniker);

    // Every requested slot becomes pressable and shows its white icon.
    void markReportsAvailable();

    const std::array<Slot, 4>& reportSlots() const { return slots_; }
    const std::shared_ptr<SumwiseActivity>& activity() const { return activity_; }
    static const std::vector<RPTReportType>& orderedReportTypes();
    const std::vector<RPTReportType>& typesBeingGenerated() const { return typesBeingGenerated_; }
    // The file written for slot index (0 to 3), if any.
    std::optional<std::filesystem::path> reportFile(std::size_t index) const;

private:
    std::array<Slot, 4> slots_{};
    std::shared_ptr<SumwiseActivity> activity_;
    std::vector<RPTReportType> typesBeingGenerated_;
};

class ComparisonProgressViewModel : public ActivityProgressViewModel {
public:
    ComparisonProgressViewModel(const SumwiseActivity& activity, std::string moniker,
                                const ComparisonRowDescription& descriptions);
    const std::string& comparisonDescription() const { return comparisonDescription_; }

private:
    std::string comparisonDescription_;
};

class FileSearchProgressViewModel : public ActivityProgressViewModel {
public:
    FileSearchProgressViewModel(const SumwiseActivity& activity, std::string moniker);
    void setActivityStatus(RunStatus status) override;
    void refreshStatusPresentation();
    bool showResultsDescription() const { return showResultsDescription_; }
    // How many files the search found ("3 matches", "1 match", "No matches"),
    // the count its history entry gives too.
    const std::string& resultsDescription() const { return resultsDescription_; }
    void setMatchCount(std::size_t count);

private:
    bool showResultsDescription_ = false;
    std::string resultsDescription_;
};

// Chooses and fills the row's view model for the activity.
// A finished report run's second line: what it could not do ("1 problem:
// the PDF report ... could not be written"), then where each file went
// ("Wrote /card/A001.mhl; /out/Day 3.pdf"), so lists written into a card
// folder are not left unsaid; nothing before the end, nor when there is
// neither.
std::optional<std::string> reportRowInfo(const SumwiseActivity& a, const ActivityInspector& inspector);
// A verification row's second line (see ActivityInspector::verificationRowInfo).
std::optional<std::string> verificationRowInfo(const SumwiseActivity& a, const ActivityInspector& inspector);

// The new files a finished verification found (0 before its end, and for
// any other activity).
std::int64_t finishedNewFileCount(const SumwiseActivity& a, const ActivityInspector& inspector);
// How many files a finished search found; nothing before its end.
std::optional<std::size_t> finishedMatchCount(const SumwiseActivity& a, const ActivityInspector& inspector);

std::shared_ptr<ProgressViewModel> makeProgressViewModel(const std::shared_ptr<SumwiseActivity>& activity,
                                                         const ActivityInspector& inspector = ActivityInspector::shared());

}  // namespace sumwise

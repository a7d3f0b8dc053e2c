#include "progress/ProgressViewModel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sumwise {

std::string statusDescription(std::optional<RunStatus> status, std::optional<MatchLevel> matchLevel,
                              std::int64_t newFiles) {
    if (status == RunStatus::completed && newFiles > 0 && !matchLevel) {
        return runStatusDescriptionLookup().at(RunStatus::completed) + " - " + kNewFilesResultText + " (" +
               std::to_string(newFiles) + ")";
    }
    std::optional<std::string> statusText;
    std::optional<std::string> levelText;
    if (status) {
        const auto& table = runStatusDescriptionLookup();
        if (auto it = table.find(*status); it != table.end()) statusText = it->second;
    }
    if (matchLevel) {
        const auto& table = matchLevelDescriptionLookup();
        if (auto it = table.find(*matchLevel); it != table.end()) levelText = it->second;
    }
    if (statusText && levelText) return *statusText + " - " + *levelText;
    if (statusText) return *statusText;
    if (levelText) return *levelText;
    return {};
}

const std::string& activityTypeMoniker(ActivityType type) {
    static const std::map<ActivityType, std::string> monikers{
        {ActivityType::compare, "Comparison"},
        {ActivityType::report, "Report Generation"},
        {ActivityType::search, "File Search"},
        {ActivityType::checksum, "Checksum Generation"},
        {ActivityType::verify, "MHL Verification"},
    };
    return monikers.at(type);
}

std::string checksumItemCountText(std::size_t files, std::size_t folders) {
    std::string text;
    if (folders == 1) text += "1 folder ";
    else if (folders > 1) text += fmt::format("{} folders ", folders);
    if (files == 1) text += "1 file ";
    else if (files > 1) text += fmt::format("{} files ", files);
    return text;
}

std::string comparedSentence(const std::string& basis) {
    // The basis of a comparison given nothing to compare reads "nothing
    // compared"; after "Compared" it would say it twice.
    if (basis == "nothing compared") return "Nothing compared";
    return "Compared " + basis;
}

const std::map<RPTReportType, std::string>& reportTypeGrayImageNameLookup() {
    static const std::map<RPTReportType, std::string> lookup{
        {RPTReportType::CSV, "csv report icon gray-1"},
        {RPTReportType::MHL, "mhl report icon gray-1"},
        {RPTReportType::PDF, "PDF report icon gray-1"},
        {RPTReportType::TXT, "TXT report icon gray-1"},
    };
    return lookup;
}

const std::map<RPTReportType, std::string>& reportTypeWhiteImageNameLookup() {
    static const std::map<RPTReportType, std::string> lookup{
        {RPTReportType::CSV, "csv report icon white-1"},
        {RPTReportType::MHL, "mhl report icon white-1"},
        {RPTReportType::PDF, "PDF report icon white-1"},
        {RPTReportType::TXT, "TXT report icon white-1"},
    };
    return lookup;
}

ActivityProgressViewModel::ActivityProgressViewModel(const SumwiseActivity& activity, std::string moniker)
    : activityId_(activity.uniqueActivityId()),
      activityType_(activity.activityType()),
      activityStatus_(activity.status()),
      canGenerateReports_(ActivityInspector::canGenerateReports(activity)),
      moniker_(std::move(moniker)) {
    activityMatchLevel_ = ActivityInspector::finishedMatchLevel(activity);
    statusDescription_ = sumwise::statusDescription(activityStatus_, activityMatchLevel_);
}

void ActivityProgressViewModel::setActivityStatus(RunStatus status) {
    activityStatus_ = status;
    statusDescription_ = sumwise::statusDescription(activityStatus_, activityMatchLevel_, newFileCount_);
}

void ActivityProgressViewModel::setNewFileCount(std::int64_t count) {
    newFileCount_ = count;
    statusDescription_ = sumwise::statusDescription(activityStatus_, activityMatchLevel_, newFileCount_);
}

void ActivityProgressViewModel::setPercentComplete(float fraction) {
    if (std::isnan(fraction)) fraction = 0;
    percentComplete_ = std::clamp(fraction, 0.0F, 1.0F);
}

const std::vector<RPTReportType>& ReportProgressViewModel::orderedReportTypes() {
    static const std::vector<RPTReportType> order{RPTReportType::CSV, RPTReportType::MHL, RPTReportType::PDF,
                                                  RPTReportType::TXT};
    return order;
}

ReportProgressViewModel::ReportProgressViewModel(std::shared_ptr<SumwiseActivity> activity, std::string moniker)
    : ActivityProgressViewModel(*activity, std::move(moniker)), activity_(std::move(activity)) {
    const auto& inspector = ActivityInspector::shared();
    std::vector<RPTReportType> requested;
    if (inspector.reportTypesRequested) requested = inspector.reportTypesRequested(*activity_);
    for (RPTReportType type : orderedReportTypes()) {
        if (std::find(requested.begin(), requested.end(), type) != requested.end()) {
            typesBeingGenerated_.push_back(type);
        }
    }
    const auto& gray = reportTypeGrayImageNameLookup();
    for (std::size_t n = 0; n < typesBeingGenerated_.size() && n < slots_.size(); ++n) {
        if (auto it = gray.find(typesBeingGenerated_[n]); it != gray.end()) slots_[n].image = it->second;
        slots_[n].visible = true;
    }
}

void ReportProgressViewModel::markReportsAvailable() {
    const auto& white = reportTypeWhiteImageNameLookup();
    for (std::size_t n = 0; n < typesBeingGenerated_.size() && n < slots_.size(); ++n) {
        slots_[n].enabled = true;
        auto it = white.find(typesBeingGenerated_[n]);
        slots_[n].image = it != white.end() ? std::optional<std::string>(it->second) : std::nullopt;
    }
}

std::optional<std::filesystem::path> ReportProgressViewModel::reportFile(std::size_t index) const {
    if (index >= typesBeingGenerated_.size()) return std::nullopt;
    const auto& inspector = ActivityInspector::shared();
    if (!inspector.generatedReportLookup) return std::nullopt;
    const auto lookup = inspector.generatedReportLookup(*activity_);
    if (auto it = lookup.find(typesBeingGenerated_[index]); it != lookup.end()) return it->second;
    return std::nullopt;
}

ComparisonProgressViewModel::ComparisonProgressViewModel(const SumwiseActivity& activity, std::string moniker,
                                                         const ComparisonRowDescription& d)
    : ActivityProgressViewModel(activity, std::move(moniker)) {
    switch (d.kind) {
        case ComparisonRowKind::fileLocation:
            comparisonDescription_ = fmt::format("Find {} in {}", d.sourceDescription, d.compareDescription);
            break;
        case ComparisonRowKind::directoryEquals:
            comparisonDescription_ = fmt::format("Compare {} to {}", d.sourceDescription, d.compareDescription);
            break;
        case ComparisonRowKind::directoryContains:
            comparisonDescription_ = fmt::format("Locate {} in {}", d.sourceDescription, d.compareDescription);
            setShowProgressIndicator(true);
            break;
        case ComparisonRowKind::other:
            break;
    }
    // Every comparison row says what it compared: a match by names and sizes
    // is not a match of contents.
    if (!d.basis.empty()) {
        comparisonDescription_ += comparisonDescription_.empty() ? comparedSentence(d.basis) : " \u2014 " + d.basis;
    }
    if (comparisonDescription_.empty()) return;
    setActivityInfo(comparisonDescription_);
}

FileSearchProgressViewModel::FileSearchProgressViewModel(const SumwiseActivity& activity, std::string moniker)
    : ActivityProgressViewModel(activity, std::move(moniker)) {}

void FileSearchProgressViewModel::setActivityStatus(RunStatus status) {
    storeStatus(status);
    refreshStatusPresentation();
}

void FileSearchProgressViewModel::setMatchCount(std::size_t count) {
    resultsDescription_ = count == 0 ? "No matches" : count == 1 ? "1 match" : fmt::format("{} matches", count);
}

void FileSearchProgressViewModel::refreshStatusPresentation() {
    setStatusDescription(sumwise::statusDescription(activityStatus(), activityMatchLevel()));
    switch (activityStatus()) {
        case RunStatus::completed:
            showResultsDescription_ = true;
            setShowProgressIndicator(false);
            break;
        case RunStatus::running:
            setShowProgressIndicator(true);
            break;
        default:
            showResultsDescription_ = false;
            setShowProgressIndicator(false);
            break;
    }
}

std::optional<std::string> reportRowInfo(const SumwiseActivity& a, const ActivityInspector& inspector) {
    if (!isFinalStatus(a.status())) return std::nullopt;
    // What went wrong comes first: the tile cuts its text at its end.
    std::string text;
    if (inspector.reportFailureDescription) text = inspector.reportFailureDescription(a).value_or("");
    const auto files = inspector.reportFilesWritten ? inspector.reportFilesWritten(a) : std::vector<std::filesystem::path>{};
    if (!files.empty()) {
        text += text.empty() ? "Wrote " : " \u2014 Wrote ";
        for (std::size_t i = 0; i < files.size(); ++i) text += (i > 0 ? "; " : "") + files[i].string();
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> verificationRowInfo(const SumwiseActivity& a, const ActivityInspector& inspector) {
    if (inspector.verificationRowInfo) {
        if (auto info = inspector.verificationRowInfo(a)) return info;
    }
    if (inspector.verifyFilePath) {
        if (auto path = inspector.verifyFilePath(a)) return path->filename().string();
    }
    return std::nullopt;
}

std::optional<std::size_t> finishedMatchCount(const SumwiseActivity& a, const ActivityInspector& inspector) {
    if (!isFinalStatus(a.status()) || !inspector.searchMatches) return std::nullopt;
    auto matches = inspector.searchMatches(a);
    if (!matches) return std::nullopt;
    return matches->size();
}

std::int64_t finishedNewFileCount(const SumwiseActivity& a, const ActivityInspector& inspector) {
    if (!isFinalStatus(a.status()) || !inspector.newFileCount) return 0;
    return inspector.newFileCount(a);
}

std::shared_ptr<ProgressViewModel> makeProgressViewModel(const std::shared_ptr<SumwiseActivity>& activity,
                                                         const ActivityInspector& inspector) {
    const SumwiseActivity& a = *activity;
    if (inspector.reportGeneration(a)) {
        std::string name = inspector.reportName ? inspector.reportName(a).value_or("") : "";
        if (name.empty()) name = activityTypeMoniker(a.activityType());
        auto model = std::make_shared<ReportProgressViewModel>(activity, std::move(name));
        if (a.status() == RunStatus::completed) model->markReportsAvailable();
        if (auto info = reportRowInfo(a, inspector)) model->setActivityInfo(std::move(*info));
        return model;
    }
    if (inspector.comparison(a)) {
        ComparisonRowDescription d;
        if (inspector.comparisonDescription) d = inspector.comparisonDescription(a).value_or(d);
        return std::make_shared<ComparisonProgressViewModel>(a, "Comparison", d);
    }
    std::string moniker = activityTypeMoniker(a.activityType());
    if (inspector.search(a)) {
        auto model = std::make_shared<FileSearchProgressViewModel>(a, moniker);
        if (auto count = finishedMatchCount(a, inspector)) model->setMatchCount(*count);
        model->refreshStatusPresentation();
        return model;
    }
    if (inspector.verification(a) && inspector.verificationKindName) {
        if (auto kind = inspector.verificationKindName(a)) moniker = *kind;
    }
    auto model = std::make_shared<ActivityProgressViewModel>(a, moniker);
    if (inspector.verification(a)) {
        if (auto info = verificationRowInfo(a, inspector)) model->setActivityInfo(std::move(*info));
        model->setNewFileCount(finishedNewFileCount(a, inspector));
    } else if (inspector.checksum(a)) {
        auto counts = inspector.checksumItemCounts ? inspector.checksumItemCounts(a) : std::nullopt;
        model->setActivityInfo(counts ? checksumItemCountText(counts->first, counts->second) : std::string());
    }
    return model;
}

}  // namespace sumwise

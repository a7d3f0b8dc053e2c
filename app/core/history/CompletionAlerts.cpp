#include "history/CompletionAlerts.hpp"

#include "progress/ProgressViewModel.hpp"
#include "verify/FileVerificationActivity.hpp"

namespace sumwise {

std::string completionNotificationTitle(ActivityType type) {
    switch (type) {
        case ActivityType::compare: return "Comparison";
        case ActivityType::report: return "Report Generation";
        case ActivityType::search: return "File Search";
        case ActivityType::checksum: return "Checksum Generation";
        case ActivityType::verify: return "MHL Verification";
    }
    return {};
}

namespace {
// Files of a sealed folder that a completed verification's list does not name.
std::int64_t newFilesFound(const SumwiseActivity& activity) {
    const auto* verify = dynamic_cast<const FileVerificationActivity*>(&activity);
    return verify != nullptr && activity.status() == RunStatus::completed ? verify->newFileCount() : 0;
}
}  // namespace

std::string completionStatusWord(const SumwiseActivity& activity) {
    // New files are an outcome of their own, as the run's row says.
    if (const std::int64_t newFiles = newFilesFound(activity); newFiles > 0)
        return statusDescription(RunStatus::completed, std::nullopt, newFiles);
    if (const auto* matching = dynamic_cast<const SumwiseMatchingActivity*>(&activity)) {
        const auto& texts = matchLevelDescriptionLookup();
        auto found = texts.find(matching->matchLevel());
        return found == texts.end() ? std::string() : found->second;
    }
    const auto& texts = runStatusDescriptionLookup();
    auto found = texts.find(activity.status());
    return found == texts.end() ? std::string() : found->second;
}

std::string completionNotificationText(const SumwiseActivity& activity) {
    return completionNotificationTitle(activity.activityType()) + " ended with status '" +
           completionStatusWord(activity) + "'";
}

std::optional<std::string> completionSoundName(const SumwiseActivity& activity) {
    const auto* matching = dynamic_cast<const SumwiseMatchingActivity*>(&activity);
    if (matching && activity.status() == RunStatus::completed) {
        switch (matching->matchLevel()) {
            case MatchLevel::full: return "Glass";
            case MatchLevel::partial: return "Sosumi";
            case MatchLevel::unmatched: return "Basso";
        }
    }
    // Not the sound of a whole card: some files were never sealed.
    if (newFilesFound(activity) > 0) return "Sosumi";
    switch (activity.status()) {
        case RunStatus::completed: return "Glass";
        case RunStatus::canceled: return "Funk";
        case RunStatus::errored: return "Basso";
        default: return std::nullopt;
    }
}

}  // namespace sumwise

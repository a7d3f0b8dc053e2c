#include "history/CompletionAlerts.hpp"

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

std::string completionStatusWord(const SumwiseActivity& activity) {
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
    switch (activity.status()) {
        case RunStatus::completed: return "Glass";
        case RunStatus::canceled: return "Funk";
        case RunStatus::errored: return "Basso";
        default: return std::nullopt;
    }
}

}  // namespace sumwise

#include "progress/ActivityInspector.hpp"

#include "checksum/ChecksumActivity.hpp"

namespace sumwise {

ActivityInspector& ActivityInspector::shared() {
    static ActivityInspector inspector;
    return inspector;
}

ActivityInspector::ActivityInspector() {
    isComparison = [](const SumwiseActivity& a) { return a.activityType() == ActivityType::compare; };
    isSearch = [](const SumwiseActivity& a) { return a.activityType() == ActivityType::search; };
    isVerification = [](const SumwiseActivity& a) { return a.activityType() == ActivityType::verify; };
    isReportGeneration = [](const SumwiseActivity& a) { return a.activityType() == ActivityType::report; };
    isChecksum = [](const SumwiseActivity& a) { return dynamic_cast<const ChecksumActivity*>(&a) != nullptr; };
    checksumItemCounts = [](const SumwiseActivity& a) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const auto* run = dynamic_cast<const ChecksumActivity*>(&a);
        if (run == nullptr) return std::nullopt;
        const auto [files, folders] = run->itemCounts();
        return std::make_pair(files.size(), folders.size());
    };
}

bool ActivityInspector::canGenerateReports(const SumwiseActivity& a) {
    return dynamic_cast<const SumwiseActivityReporter*>(&a) != nullptr;
}

std::optional<MatchLevel> ActivityInspector::finishedMatchLevel(const SumwiseActivity& a) {
    if (!isFinalStatus(a.status())) return std::nullopt;
    const auto* matching = dynamic_cast<const SumwiseMatchingActivity*>(&a);
    if (matching == nullptr) return std::nullopt;
    return matching->matchLevel();
}

}  // namespace sumwise

#include "activity/ActivityTypes.hpp"

namespace sumwise {

namespace qs = outside::QuillonSecurity;

std::optional<RunStatus> runStatusFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 6) return std::nullopt;
    return static_cast<RunStatus>(rawValue);
}

std::optional<MatchLevel> matchLevelFromRawValue(std::string_view text) {
    if (text == "full") return MatchLevel::full;
    if (text == "partial") return MatchLevel::partial;
    if (text == "unmatched") return MatchLevel::unmatched;
    return std::nullopt;
}

const char* rawValue(MatchLevel level) {
    switch (level) {
        case MatchLevel::full: return "full";
        case MatchLevel::partial: return "partial";
        case MatchLevel::unmatched: return "unmatched";
    }
    return "unmatched";
}

std::optional<DateInterval> dateIntervalFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<DateInterval>(rawValue);
}

const std::map<RunStatus, std::string>& runStatusDescriptionLookup() {
    static const std::map<RunStatus, std::string> lookup{
        {RunStatus::indeterminate, "Indeterminate"},
        {RunStatus::yetToBegin, "Waiting"},
        {RunStatus::running, "Active"},
        {RunStatus::paused, "Paused"},
        {RunStatus::canceled, "Canceled"},
        {RunStatus::completed, "Completed"},
        {RunStatus::errored, "Error"},
    };
    return lookup;
}

const std::map<MatchLevel, std::string>& matchLevelDescriptionLookup() {
    static const std::map<MatchLevel, std::string> lookup{
        {MatchLevel::full, "Matches Found"},
        {MatchLevel::partial, "Partial Match"},
        {MatchLevel::unmatched, "No Matches Found"},
    };
    return lookup;
}

const std::map<ChecksumType, std::string>& checksumTypeNameLookup() {
    static const std::map<ChecksumType, std::string> lookup{
        {qs::kChecksumTypeMD5, "MD5"},
        {qs::kChecksumTypeXXHash64, "xxHash64"},
        {qs::kChecksumTypeSHA1, "SHA-1"},
        {qs::kChecksumTypeSHA256, "SHA-2 256"},
        {qs::kChecksumTypeSHA512, "SHA-2 512"},
    };
    return lookup;
}

std::optional<std::string> checksumTypeName(ChecksumType type) {
    const auto& lookup = checksumTypeNameLookup();
    auto it = lookup.find(type);
    if (it == lookup.end()) return std::nullopt;
    return it->second;
}

const std::vector<ChecksumType>& orderedChecksumTypes() {
    static const std::vector<ChecksumType> order{
        qs::kChecksumTypeXXHash64, qs::kChecksumTypeMD5, qs::kChecksumTypeSHA1,
        qs::kChecksumTypeSHA256, qs::kChecksumTypeSHA512,
    };
    return order;
}

const std::map<ActivityType, std::string>& activityTypeImageLookup() {
    static const std::map<ActivityType, std::string> lookup{
        {ActivityType::compare, "Compare gray-1"},
        {ActivityType::report, "Generate gray-1"},
        {ActivityType::search, "Search gray-1"},
        {ActivityType::checksum, "View gray-1"},
        {ActivityType::verify, "Verify gray-1"},
    };
    return lookup;
}

const std::map<ActivityType, std::string>& activityTypeSelectedImageLookup() {
    static const std::map<ActivityType, std::string> lookup{
        {ActivityType::compare, "Compare blue-1"},
        {ActivityType::report, "Generate blue-1"},
        {ActivityType::search, "Search blue-1"},
        {ActivityType::checksum, "View blue-1"},
        {ActivityType::verify, "Verify blue-1"},
    };
    return lookup;
}

const char* matchLevelImageName(MatchLevel level) {
    switch (level) {
        case MatchLevel::full: return fullMatchImageName;
        case MatchLevel::partial: return partialMatchImageName;
        case MatchLevel::unmatched: return unmatchedImageName;
    }
    return unmatchedImageName;
}

}  // namespace sumwise

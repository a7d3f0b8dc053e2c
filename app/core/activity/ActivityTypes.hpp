#pragma once
// The value types every activity shares: run status, activity kind, match level,
// the date-interval unit of searches, and the display texts and image names of
// each. Images are loaded by the interface; the core only knows their names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"

namespace sumwise {

using ChecksumType = outside::QuillonSecurity::ChecksumType;

// Saved as its number, so the numbers never change.
enum class RunStatus : std::int8_t {
    indeterminate = 0,
    yetToBegin = 1,
    running = 2,
    paused = 3,
    canceled = 4,
    completed = 5,
    errored = 6,
};

// Nothing for a number outside 0 to 6 (negative numbers included).
std::optional<RunStatus> runStatusFromRawValue(std::int64_t rawValue);
constexpr std::int8_t rawValue(RunStatus status) { return static_cast<std::int8_t>(status); }
// True for the statuses an activity ends in: canceled, completed, errored.
constexpr bool isFinalStatus(RunStatus status) {
    return status == RunStatus::canceled || status == RunStatus::completed ||
           status == RunStatus::errored;
}

// Never saved: each activity class fixes its own kind.
enum class ActivityType { compare, report, search, checksum, verify };

// Saved as its text ("full", "partial", "unmatched").
enum class MatchLevel { full, partial, unmatched };

// Only the three stored texts exactly (case matters, no trimming).
std::optional<MatchLevel> matchLevelFromRawValue(std::string_view text);
const char* rawValue(MatchLevel level);

// Saved as its number.
enum class DateInterval : std::int64_t { day = 0, week = 1, month = 2, year = 3 };

std::optional<DateInterval> dateIntervalFromRawValue(std::int64_t rawValue);
constexpr std::int64_t rawValue(DateInterval interval) { return static_cast<std::int64_t>(interval); }

// Display texts. Each table is built once, on first use, and never changes.
const std::map<RunStatus, std::string>& runStatusDescriptionLookup();
const std::map<MatchLevel, std::string>& matchLevelDescriptionLookup();
const std::map<ChecksumType, std::string>& checksumTypeNameLookup();

// The algorithm's display name; nothing for a number outside the table.
std::optional<std::string> checksumTypeName(ChecksumType type);
// Menu order of the algorithms: xxHash64, MD5, SHA-1, SHA-2 256, SHA-2 512.
const std::vector<ChecksumType>& orderedChecksumTypes();

// Button images of the history window per activity kind.
const std::map<ActivityType, std::string>& activityTypeImageLookup();
const std::map<ActivityType, std::string>& activityTypeSelectedImageLookup();

// Names of the match-level images in the application's resources.
inline constexpr const char* fullMatchImageName = "Green Checkmark2-1";
inline constexpr const char* partialMatchImageName = "Caution3-1";
inline constexpr const char* unmatchedImageName = "Red X2-1";
// The image name of a level.
const char* matchLevelImageName(MatchLevel level);

}  // namespace sumwise

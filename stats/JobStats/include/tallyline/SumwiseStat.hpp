/*
 * Turns one field table into a complete record class for a verification job. The table names each
 * field once, and the shared record body expands it twice: into the members of Fields and into the
 * read accessors. A caller fills a Fields value and hands it to the constructor; from then on it
 * can only be read, because the record holds it const. The upload code reaches the class through
 * modelType(), which it picks when the running application is a SumwiseApplication.
 */
#pragma once
// The statistics record of one verification job, made by Sumwise.
//
//   auto stat = std::make_shared<const tallyline::SumwiseStat>(tallyline::SumwiseStat::Fields{
//       .applicationName = "Sumwise", .applicationVersion = "1.0 (7)", .operatingSystem = "Debian 12",
//       .wasZenthIntegrationOn = false, .taskType = 4, .status = 5, .dateStarted = "2024-...",
//       .searchParameter = {}, .settings = {}});
//   tallyline::JobStatsManager::harvest(stat);
//
// Fields are given in table order; an optional field left out is absent.

#include <cstdint>
#include <string>
#include <utility>

#include "tallyline/QuillonJobStat.hpp"

namespace tallyline {

// The three parameters are themselves macros, so the same rows can produce different code. With
// the member macros, the taskType row becomes std::int64_t taskType{}, the checksumReportGenerated
// row a std::optional<bool> whose unset state differs from false, and the settings row a vector of
// NameVal that starts empty. A required field left out of an initialiser still compiles and holds
// 0, false or an empty string. Moving a row changes the order that initialisers must follow.
#define TALLYLINE_SUMWISE_STAT_FIELDS(REQUIRED, OPTIONAL, LIST)                          \
    REQUIRED(std::string, applicationName, "application_name")                          \
    REQUIRED(std::string, applicationVersion, "application_version")                    \
    REQUIRED(std::string, operatingSystem, "operating_system")                          \
    REQUIRED(bool, wasZenthIntegrationOn, "was_zenth_integration_on")                   \
    REQUIRED(std::int64_t, taskType, "task_type")                                       \
    REQUIRED(std::int64_t, status, "status")                                            \
    OPTIONAL(std::string, fid, "fid")                                                   \
    OPTIONAL(std::string, primaryHardDriveID, "primary_hard_drive_id")                  \
    OPTIONAL(std::string, internetConnectivity, "internet_connectivity")                \
    OPTIONAL(std::int64_t, averageFileSize, "average_file_size")                        \
    OPTIONAL(std::int64_t, bytesAtSource, "bytes_at_source")                            \
    OPTIONAL(std::int64_t, bytesCopied, "bytes_copied")                                 \
    OPTIONAL(std::int64_t, bytesVerified, "bytes_verified")                             \
    OPTIONAL(std::string, checksumType, "checksum_type")                                \
    OPTIONAL(std::int64_t, numberOfMediaItemsDetected, "number_of_media_items_detected") \
    OPTIONAL(std::string, dateStarted, "date_started")                                  \
    OPTIONAL(std::string, dateFinished, "date_finished")                                \
    OPTIONAL(std::int64_t, durationTotalMS, "duration_total_ms")                        \
    OPTIONAL(std::int64_t, durationThumbGenMS, "duration_thumb_gen_ms")                 \
    OPTIONAL(std::int64_t, durationReportingMS, "duration_reporting_ms")                \
    OPTIONAL(std::int64_t, durationPauseMS, "duration_pause_ms")                        \
    OPTIONAL(std::int64_t, comparisonParadigm, "comparison_paradigm")                   \
    OPTIONAL(std::int64_t, totalComparisonSize, "total_comparison_size")                \
    OPTIONAL(std::int64_t, directoryComparisonType, "directory_comparison_type")        \
    OPTIONAL(std::int64_t, comparisonCriteria, "comparison_criteria")                   \
    OPTIONAL(std::string, fileExtension, "file_extension")                              \
    OPTIONAL(std::int64_t, reportSizeBytes, "report_size_bytes")                        \
    OPTIONAL(std::int64_t, reportSizePages, "report_size_pages")                        \
    OPTIONAL(std::int64_t, reportTotalFileEntries, "report_total_file_entries")         \
    OPTIONAL(std::int64_t, reportMediaFileEntries, "report_media_file_entries")         \
    OPTIONAL(std::int64_t, searchJoinParameter, "search_join_parameter")                \
    OPTIONAL(bool, checksumReportGenerated, "checksum_report_generated")                \
    OPTIONAL(std::int64_t, mhlVerificationStatus, "mhl_verification_status")            \
    OPTIONAL(std::int64_t, mhlVerificationFailedCount, "mhl_verification_failed_count") \
    OPTIONAL(std::int64_t, mhlVerificationVerifiedCount, "mhl_verification_verified_count") \
    LIST(searchParameter, "search_parameter")                                           \
    LIST(settings, "settings")

// encodeStats tells the record classes apart with dynamic_cast and refuses a batch that mixes
// them.
class SumwiseStat final : public QuillonJobStat {
    // The body ends in a private section, so a public member added below it needs its own public
    // label.
    TALLYLINE_RECORD_BODY(SumwiseStat, TALLYLINE_SUMWISE_STAT_FIELDS)
};

}  // namespace tallyline

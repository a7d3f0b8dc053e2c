/*
 * Describes a copy job's statistics as one field list, from which the record class is generated.
 * The list is a macro that takes three other macros and applies one of them to each field, so
 * member, type and stored key are written down once. A shared record macro receives the class name
 * and the list and produces the class body, which sits on top of the common job record.
 */
#pragma once
// The statistics record of one copy job, made by the copy and tape applications.
// Fields are given in table order (see SumwiseStat.hpp for the form).

#include <cstdint>
#include <string>
#include <utility>

#include "tallyline/QuillonJobStat.hpp"

namespace tallyline {

// REQUIRED and OPTIONAL take type, member and key; LIST takes only member and key. The order of
// entries is the table order, so a new field belongs at its column's place. Every line but the
// last needs its closing backslash, and a line comment between entries would swallow the lines
// after it, because lines are joined before comments are removed. A type with a bare comma, such
// as a map, would be split into two arguments.
#define TALLYLINE_COPY_JOB_STAT_FIELDS(REQUIRED, OPTIONAL, LIST)                         \
    REQUIRED(std::string, applicationName, "application_name")                          \
    REQUIRED(std::string, applicationVersion, "application_version")                    \
    REQUIRED(std::int64_t, averageFileSize, "average_file_size")                        \
    REQUIRED(std::int64_t, averageLengthFileName, "average_length_file_name")           \
    REQUIRED(std::int64_t, averageLengthFolderName, "average_length_folder_name")       \
    REQUIRED(std::int64_t, bytesAtSource, "bytes_at_source")                            \
    REQUIRED(std::int64_t, bytesCopied, "bytes_copied")                                 \
    REQUIRED(std::int64_t, bytesVerified, "bytes_verified")                             \
    REQUIRED(std::string, checksumType, "checksum_type")                                \
    REQUIRED(std::int64_t, nodeCountFiles, "node_count_files")                          \
    REQUIRED(std::int64_t, nodeCountFolders, "node_count_folders")                      \
    REQUIRED(std::int64_t, nodeCountTotal, "node_count_total")                          \
    REQUIRED(std::int64_t, numberOfDestinations, "number_of_destinations")              \
    REQUIRED(std::int64_t, numberOfMediaItemsDetected, "number_of_media_items_detected") \
    REQUIRED(std::int64_t, numberOfPresetsUsed, "number_of_presets_used")               \
    REQUIRED(std::int64_t, numberOfSources, "number_of_sources")                        \
    REQUIRED(std::string, operatingSystem, "operating_system")                          \
    REQUIRED(std::string, status, "status")                                             \
    REQUIRED(bool, wasAnAdvancedPresetUsed, "was_an_advanced_preset_used")              \
    REQUIRED(bool, wasDefaultJobNameUsed, "was_default_job_name_used")                  \
    REQUIRED(bool, wasZenthIntegrationOn, "was_zenth_integration_on")                   \
    REQUIRED(bool, wasSimpleMode, "was_simple_mode")                                    \
    OPTIONAL(std::string, dateStarted, "date_started")                                  \
    OPTIONAL(std::string, dateFinished, "date_finished")                                \
    OPTIONAL(std::int64_t, durationCopyMS, "duration_copy_ms")                          \
    OPTIONAL(std::int64_t, durationVerifyMS, "duration_verify_ms")                      \
    OPTIONAL(std::int64_t, durationThumbGenMS, "duration_thumb_gen_ms")                 \
    OPTIONAL(std::int64_t, durationReportingMS, "duration_reporting_ms")                \
    OPTIONAL(std::int64_t, durationTotalMS, "duration_total_ms")                        \
    OPTIONAL(std::int64_t, durationPauseMS, "duration_pause_ms")                        \
    OPTIONAL(std::string, fid, "fid")                                                   \
    OPTIONAL(std::string, internetConnectivity, "internet_connectivity")                \
    OPTIONAL(std::string, primaryHardDriveID, "primary_hard_drive_id")                  \
    LIST(settings, "settings")

// The field list is passed by name, without parentheses, so it isn't expanded at this point; the
// record macro can apply it with its own REQUIRED, OPTIONAL and LIST. To change the fields, edit
// the list above and leave this class as it is.
class CopyJobStat final : public QuillonJobStat {
    TALLYLINE_RECORD_BODY(CopyJobStat, TALLYLINE_COPY_JOB_STAT_FIELDS)
};

}  // namespace tallyline

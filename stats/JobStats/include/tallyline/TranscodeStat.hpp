/*
 * Builds the record class for a transcode job from a single field table, in the same way as the
 * verification record. Most of what describes the job as a whole is required, while format details
 * and overlay choices are optional because they need not apply to a given job. A filled Fields
 * value goes into the constructor and stays const inside the record, so the accessors can hand out
 * references that are valid as long as the record lives. The upload code selects this class for a
 * ReelforgeApplication.
 */
#pragma once
// The statistics record of one transcode job, made by the transcoding application.
// Fields are given in table order (see SumwiseStat.hpp for the form).

#include <cstdint>
#include <string>
#include <utility>

#include "tallyline/QuillonJobStat.hpp"

namespace tallyline {

// Row order is part of the interface: dateFinished stands before dateStarted and
// numberOfDestinations before numberOfSources. The neighbours share a type, so a positional
// initialiser that swaps them compiles and stores the wrong values; designated initialisers avoid
// this. Types also differ from the verification record, so code cannot be carried over blindly:
// status is text here but an integer there, and outputIncludeAllAudioTracks is an integer although
// its neighbours on track layout and overlays are flags or text. There are no list rows, so the
// LIST argument goes unused.
#define TALLYLINE_TRANSCODE_STAT_FIELDS(REQUIRED, OPTIONAL, LIST)                          \
    REQUIRED(std::string, applicationName, "application_name")                            \
    REQUIRED(std::string, applicationVersion, "application_version")                      \
    REQUIRED(std::string, dateFinished, "date_finished")                                  \
    REQUIRED(std::string, dateStarted, "date_started")                                    \
    REQUIRED(std::int64_t, durationTotalMS, "duration_total_ms")                          \
    REQUIRED(std::int64_t, durationPauseMS, "duration_pause_ms")                          \
    REQUIRED(std::int64_t, inputBytes, "input_bytes")                                     \
    REQUIRED(std::string, internetConnectivity, "internet_connectivity")                  \
    REQUIRED(std::int64_t, numberOfDestinations, "number_of_destinations")                \
    REQUIRED(std::int64_t, numberOfSources, "number_of_sources")                          \
    REQUIRED(std::string, operatingSystem, "operating_system")                            \
    REQUIRED(bool, outputVideo, "output_video")                                           \
    REQUIRED(bool, outputAudio, "output_audio")                                           \
    REQUIRED(std::string, outputFileExtension, "output_file_extension")                   \
    REQUIRED(std::string, primaryHardDriveID, "primary_hard_drive_id")                    \
    REQUIRED(bool, settingMergeVolumes, "setting_merge_volumes")                          \
    REQUIRED(bool, settingMergeSpannedClips, "setting_merge_spanned_clips")               \
    REQUIRED(std::int64_t, settingConcurrentTranscodes, "setting_concurrent_transcodes")  \
    REQUIRED(std::string, status, "status")                                               \
    REQUIRED(bool, wasDefaultJobNameUsed, "was_default_job_name_used")                    \
    REQUIRED(bool, wasZenthIntegrationOn, "was_zenth_integration_on")                     \
    OPTIONAL(std::string, cloudFid, "cloud_fid")                                          \
    OPTIONAL(std::string, inputFormatVideo, "input_format_video")                         \
    OPTIONAL(std::string, inputFormatAudio, "input_format_audio")                         \
    OPTIONAL(std::string, outputVideoFormat, "output_video_format")                       \
    OPTIONAL(std::string, outputAudioFormat, "output_audio_format")                       \
    OPTIONAL(bool, outputPrepareForWeb, "output_prepare_for_web")                         \
    OPTIONAL(bool, outputUseGPU, "output_use_gpu")                                        \
    OPTIONAL(std::string, outputDimensions, "output_dimensions")                          \
    OPTIONAL(bool, outputRestrictVideoDataRate, "output_restrict_video_data_rate")        \
    OPTIONAL(std::int64_t, outputRestrictedVideoDataRate, "output_restricted_video_data_rate") \
    OPTIONAL(std::string, outputColorSpace, "output_color_space")                         \
    OPTIONAL(bool, outputUseKeyFrames, "output_use_key_frames")                           \
    OPTIONAL(std::int64_t, outputKeyFrameInterval, "output_key_frame_interval")           \
    OPTIONAL(std::string, outputProfileLevel, "output_profile_level")                     \
    OPTIONAL(std::int64_t, outputAudioSampleRate, "output_audio_sample_rate")             \
    OPTIONAL(bool, outputMergedAudioTrackLayout, "output_merged_audio_track_layout")      \
    OPTIONAL(std::string, outputAudioChannelLayout, "output_audio_channel_layout")        \
    OPTIONAL(std::int64_t, outputIncludeAllAudioTracks, "output_include_all_audio_tracks") \
    OPTIONAL(bool, overlayInsertTimecodeTrack, "overlay_insert_timecode_track")           \
    OPTIONAL(bool, overlayTimecodeTrack, "overlay_timecode_track")                        \
    OPTIONAL(bool, overlayMergedTimecodeContinue, "overlay_merged_timecode_continue")     \
    OPTIONAL(bool, overlayInsertWatermarkImage, "overlay_insert_watermark_image")         \
    OPTIONAL(bool, overlayInsertWatermarkText, "overlay_insert_watermark_text")

// The class adds nothing of its own to the shared body; a new field needs only a new row in the
// table.
class TranscodeStat final : public QuillonJobStat {
    // A field name becomes both a member of Fields and an accessor of the class, so a row must not
    // reuse a name the body already takes, such as fields, jsonData or modelType.
    TALLYLINE_RECORD_BODY(TranscodeStat, TALLYLINE_TRANSCODE_STAT_FIELDS)
};

}  // namespace tallyline

/*
 * The universal labels the MXF reader knows, each an exported constant record
 * named mxf_key_<name>, and the key-matching rule.
 *
 * Records whose label bytes are not known here (camera-maker labels that are
 * not published, and a few registry rows) carry an all-zero key and the text
 * "(key bytes unknown)" in their name; mxf_check_key never matches them.
 */
#ifndef RAWBENCH_MXF_MXF_KEYS_H
#define RAWBENCH_MXF_MXF_KEYS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the label records that KLV keys and local items are matched against, and the calls that
   do the matching. A record pairs 16 label bytes with a mask, so one record can cover a family of
   labels: mxf_check_key masks the candidate, compares it with the stored key and tells a wrong
   prefix from a wrong remainder. The record also carries the local tag used when a primer pack
   supplies no other. mxf_key_table exposes the records as an array of pointers, so code can walk
   them as well as name them. */
typedef struct mxf_match_key {
    /* Bytes the mask clears have to be 0 because mxf_check_key masks only the candidate and then
       compares all 16 bytes; a 01 here under a mask of 00 would make the record unmatchable. */
    uint8_t key[16];          /* the label; bytes the mask clears are 0 */
    /* A cleared byte makes the record accept variants. The header partition record, for instance,
       takes both 01 and 04 in byte 14, the status byte. */
    uint8_t mask[16];         /* ANDed with a candidate before comparison */
    /* mxf_get_local_tag starts from this tag and replaces it only when the primer lists a matching
       label. File byte order lets it be compared byte by byte with the start of an item. */
    uint8_t local_tag[2];     /* default local tag in file byte order; 00 00 or FF FF = none */
    /* The lookups in mxf_klv.c do not consult this field; mxf_get_fixed_item takes the required
       length from its caller, so a change here does not tighten those checks. */
    uint32_t expected_length; /* value length of a local item; MXF_ANY_LENGTH = any */
    uint32_t value_type;      /* MXF_VT_... classification, informational */
    /* Has to be unique within the table: the label table test collects the names in a set and
       expects as many as there are records. */
    const char* name;
    const void* reserved;
} mxf_match_key_t;

/* The largest 32-bit value, chosen from the end of the range so that ordinary item lengths stay
   usable as exact values, 0 included. */
#define MXF_ANY_LENGTH 0xFFFFFFFFu

/* Value-type classification of an item's value. */
enum {
    /* Being 0, this is also the class of a record whose initializer leaves value_type out. The
       values have gaps, so they cannot serve as array indexes. */
    MXF_VT_INTEGER = 0x0,
    MXF_VT_UID = 0x1,
    MXF_VT_VARIABLE = 0x8,
    MXF_VT_UTF16 = 0x28,
    MXF_VT_VERSION = 0x40,
    MXF_VT_TIMESTAMP = 0x80,
    MXF_VT_LABEL = 0x100,
    MXF_VT_BOOLEAN = 0x200,
    MXF_VT_ENUM8 = 0x10000,
    MXF_VT_RATIONAL = 0x20000,
    MXF_VT_UID_BATCH = 0x800010,
    MXF_VT_RDD18 = 0x1000000
};

/* Has to change together with the table. The tests also expect the literal 130 and the package UID
   record at index 129. */
enum { MXF_KEY_COUNT = 130 };

/*
 * 0 when the masked candidate (16 bytes) equals the record's key; -7 when its
 * first 4 masked bytes differ from the key's (or the record's bytes are not
 * known); -6 for any other difference.
 */
int mxf_check_key(const uint8_t* candidate, const mxf_match_key_t* key);

/* 1 when the record carries real label bytes, 0 for a placeholder. */
int mxf_key_bytes_known(const mxf_match_key_t* key);

/* All records in table order; *count receives MXF_KEY_COUNT. */
const mxf_match_key_t* const* mxf_key_table(size_t* count);

/* Matches on byte 13 being 02, so a pack with 03 there is refused even though the generic
   partition record accepts it. */
extern const mxf_match_key_t mxf_key_header_partition_pack;
/* Wider than the header record: byte 13 may be 03 or 04 as well. It still refuses 10 there, which
   is what an index table segment carries. */
extern const mxf_match_key_t mxf_key_generic_partition_pack;
/* The generation search looks this item up in a candidate set and compares its 16 bytes with
   file->this_generation_uid. A set without the item becomes the fallback. */
extern const mxf_match_key_t mxf_key_generation_uid;
/* Byte 7 is masked, so key[7] is 0 although a primer pack in a file may hold 01 there. Code that
   rebuilds a real key from this record has to fill that byte in. */
extern const mxf_match_key_t mxf_key_primer_pack;
extern const mxf_match_key_t mxf_key_preface_set;
extern const mxf_match_key_t mxf_key_this_generation_uid;
extern const mxf_match_key_t mxf_key_identifications;
extern const mxf_match_key_t mxf_key_content_storage;
extern const mxf_match_key_t mxf_key_identification_set;
extern const mxf_match_key_t mxf_key_instance_uid;
/* Overlaps with the records of single structural sets: a preface key satisfies both this record
   and mxf_key_preface_set. A search with this one returns the first structural set in the range,
   whatever its kind. */
extern const mxf_match_key_t mxf_key_generic_structural_metadata;
extern const mxf_match_key_t mxf_key_index_table;
extern const mxf_match_key_t mxf_key_random_index_pack;
extern const mxf_match_key_t mxf_key_system_metadata_pack;
/* A placeholder without label bytes, so a search for it finds nothing and mxf_get_local_tag
   returns its default tag without consulting the primer. */
extern const mxf_match_key_t mxf_key_system_metadata_set;
extern const mxf_match_key_t mxf_key_package_metadata_set;
extern const mxf_match_key_t mxf_key_picture_metadata_set;
extern const mxf_match_key_t mxf_key_delta_entry_array;
extern const mxf_match_key_t mxf_key_index_entry_array;
extern const mxf_match_key_t mxf_key_index_edit_rate;
extern const mxf_match_key_t mxf_key_index_start_position;
extern const mxf_match_key_t mxf_key_index_duration;
extern const mxf_match_key_t mxf_key_edit_unit_byte_count;
extern const mxf_match_key_t mxf_key_index_sid;
extern const mxf_match_key_t mxf_key_body_sid;
extern const mxf_match_key_t mxf_key_slice_count;
extern const mxf_match_key_t mxf_key_pos_table_count;
/* This label is looked for among the essence containers of the partition pack; the element keys in
   the body are matched with mxf_key_aes_audio_frame_wrapping instead. The ARRIRAW and MPEG records
   come in the same kind of pair. */
extern const mxf_match_key_t mxf_key_aes_audio_frame_wrapped_container;
extern const mxf_match_key_t mxf_key_smpte_generic_essence_multiple_mappings_container;
extern const mxf_match_key_t mxf_key_aes_audio_frame_wrapping;
extern const mxf_match_key_t mxf_key_last_modified_date;
extern const mxf_match_key_t mxf_key_operational_pattern;
extern const mxf_match_key_t mxf_key_essence_containers;
extern const mxf_match_key_t mxf_key_company_name;
extern const mxf_match_key_t mxf_key_product_name;
extern const mxf_match_key_t mxf_key_product_version;
extern const mxf_match_key_t mxf_key_version_string;
extern const mxf_match_key_t mxf_key_product_uid;
extern const mxf_match_key_t mxf_key_modification_date;
extern const mxf_match_key_t mxf_key_arriraw_dnxhd_binary_metadata;
extern const mxf_match_key_t mxf_key_rdd18_lens_unit_metadata_set;
extern const mxf_match_key_t mxf_key_rdd18_camera_unit_metadata_set;
extern const mxf_match_key_t mxf_key_amwa_xml_metadata;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_descriptor;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_frame_wrapping;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_coding_descriptor;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_container;
extern const mxf_match_key_t mxf_key_arriraw_bayer_pattern_descriptor;
extern const mxf_match_key_t mxf_key_arriraw_binary_metadata_wrapping;
extern const mxf_match_key_t mxf_key_arriraw_dynamic_binary_metadata_wrapping;
extern const mxf_match_key_t mxf_key_arriraw_color_processing_metadata_set;
extern const mxf_match_key_t mxf_key_arriraw_asc_cdl;
extern const mxf_match_key_t mxf_key_arri_look_lut_design_data;
/* Byte 15, the LUT index, is masked, so a primer lookup settles on the first LUT listed. To ask
   for one index, copy the record, set key[15] to the index and mask[15] to FF. */
extern const mxf_match_key_t mxf_key_arri_look_3d_lut_data;
extern const mxf_match_key_t mxf_key_arri_look_video_parameters_v2;
extern const mxf_match_key_t mxf_key_arri_look_user_lut;
extern const mxf_match_key_t mxf_key_arri_look_lut_name;
extern const mxf_match_key_t mxf_key_arri_look_information;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_crc;
extern const mxf_match_key_t mxf_key_rdd18_lens_iris;
extern const mxf_match_key_t mxf_key_rdd18_lens_focus_position_image_plane;
extern const mxf_match_key_t mxf_key_rdd18_lens_focus_position_front_lens_vertex;
extern const mxf_match_key_t mxf_key_rdd18_lens_macro_setting;
extern const mxf_match_key_t mxf_key_rdd18_lens_lens_zoom_35mm_equivalent;
extern const mxf_match_key_t mxf_key_rdd18_lens_lens_zoom_actual_focal_length;
extern const mxf_match_key_t mxf_key_rdd18_lens_optical_extender_magnification;
extern const mxf_match_key_t mxf_key_rdd18_lens_lens_description;
extern const mxf_match_key_t mxf_key_rdd18_camera_auto_exposure_mode;
extern const mxf_match_key_t mxf_key_rdd18_camera_auto_focus_sensing_area_setting;
extern const mxf_match_key_t mxf_key_rdd18_camera_color_correction_filter_wheel_setting;
extern const mxf_match_key_t mxf_key_rdd18_camera_nd_filter_wheel_setting;
extern const mxf_match_key_t mxf_key_rdd18_camera_imager_dimension_effective_width;
extern const mxf_match_key_t mxf_key_rdd18_camera_imager_dimension_effective_height;
extern const mxf_match_key_t mxf_key_rdd18_camera_frame_rate;
extern const mxf_match_key_t mxf_key_rdd18_camera_imager_readout_mode;
extern const mxf_match_key_t mxf_key_rdd18_camera_shutter_speed_angle;
extern const mxf_match_key_t mxf_key_rdd18_camera_shutter_speed_time;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_master_gain_adjustment;
extern const mxf_match_key_t mxf_key_rdd18_camera_iso_speed;
extern const mxf_match_key_t mxf_key_rdd18_camera_electrical_extender_magnification;
extern const mxf_match_key_t mxf_key_rdd18_camera_auto_white_balance_mode;
extern const mxf_match_key_t mxf_key_rdd18_camera_white_balance;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_master_black_level;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_knee_point;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_knee_slope;
/* The spelling is part of the exported symbol, so correcting it would break code that links
   against this name. */
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_luminance_dznamic_range;
extern const mxf_match_key_t mxf_key_rdd18_camera_capture_gamma_equation;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_setting_file_uri;
extern const mxf_match_key_t mxf_key_rdd18_camera_camera_description;
extern const mxf_match_key_t mxf_key_picture_essence_signal_standard;
extern const mxf_match_key_t mxf_key_picture_essence_frame_layout;
extern const mxf_match_key_t mxf_key_picture_essence_stored_width;
extern const mxf_match_key_t mxf_key_picture_essence_stored_height;
extern const mxf_match_key_t mxf_key_picture_essence_stored_f2_offset;
extern const mxf_match_key_t mxf_key_picture_essence_sampled_width;
extern const mxf_match_key_t mxf_key_picture_essence_sampled_height;
extern const mxf_match_key_t mxf_key_picture_essence_sampled_x_offset;
extern const mxf_match_key_t mxf_key_picture_essence_sampled_y_offset;
extern const mxf_match_key_t mxf_key_picture_essence_display_height;
extern const mxf_match_key_t mxf_key_picture_essence_display_width;
extern const mxf_match_key_t mxf_key_picture_essence_display_x_offset;
extern const mxf_match_key_t mxf_key_picture_essence_display_y_offset;
extern const mxf_match_key_t mxf_key_picture_essence_display_f2_offset;
extern const mxf_match_key_t mxf_key_picture_essence_aspect_ratio;
extern const mxf_match_key_t mxf_key_picture_essence_active_format_descriptor;
extern const mxf_match_key_t mxf_key_picture_essence_video_line_map;
extern const mxf_match_key_t mxf_key_picture_essence_alpha_transparency;
extern const mxf_match_key_t mxf_key_picture_essence_transfer_characteristic;
extern const mxf_match_key_t mxf_key_picture_essence_image_alignment_offset;
extern const mxf_match_key_t mxf_key_picture_essence_image_start_offset;
extern const mxf_match_key_t mxf_key_picture_essence_image_end_offset;
extern const mxf_match_key_t mxf_key_picture_essence_field_dominance;
extern const mxf_match_key_t mxf_key_picture_essence_coding;
extern const mxf_match_key_t mxf_key_picture_essence_coding_equations;
extern const mxf_match_key_t mxf_key_picture_essence_color_primaries;
extern const mxf_match_key_t mxf_key_aes3_sound_essence_descriptor;
extern const mxf_match_key_t mxf_key_file_descriptor_sample_rate;
extern const mxf_match_key_t mxf_key_generic_sound_essence_quantization_bits;
/* Searches need no special case for fill: mxf_find_section steps over a fill item by its length,
   like any other KLV that does not match. */
extern const mxf_match_key_t mxf_key_fill_item;
extern const mxf_match_key_t mxf_key_structural_metadata_timecode_component;
extern const mxf_match_key_t mxf_key_timecode_component_start_timecode;
extern const mxf_match_key_t mxf_key_timecode_component_rounded_timecode_base;
extern const mxf_match_key_t mxf_key_timecode_component_drop_frame_flag;
extern const mxf_match_key_t mxf_key_structural_component_duration;
extern const mxf_match_key_t mxf_key_picture_essence_container_mpeg;
extern const mxf_match_key_t mxf_key_mpeg_picture_essence_wrapping;
extern const mxf_match_key_t mxf_key_mpeg_picture_essence_descriptor;
extern const mxf_match_key_t mxf_key_mpeg_video_maximum_gop_size;
extern const mxf_match_key_t mxf_key_structural_metadata_material_package;
extern const mxf_match_key_t mxf_key_package_uid;

#ifdef __cplusplus
}
#endif

#endif

/*
 * The ARRI layer of the MXF reader: opening an ARRIRAW MXF clip (mxf_open), the
 * clip-wide ARRI records of the colour-processing set (the 4096-byte ARRI file
 * header, up to four 3D look LUTs, the look video parameters, the LUT design data
 * and the look file information), the look block in the "ARILUT3D" layout built
 * from them, the per-frame dynamic metadata laid over a copy of the file header
 * with the frame's timecode, a WAV header for the clip's sound, and MD5.
 *
 * Every function returns 0 or a negative MXF_E... code and logs through mxf_log.
 * Records handed out point into the state and stay valid until mxf_close.
 *
 * Items whose declared contents run past the item (a cube or descriptor longer
 * than its LUT item, name or user-data lengths beyond the look information) are
 * skipped with a warning; nothing is ever read outside an item.
 */
#ifndef RAWBENCH_ARRI_ARRI_MXF_H
#define RAWBENCH_ARRI_ARRI_MXF_H

#include <stddef.h>
#include <stdint.h>

#include "mxf/mxf.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MXF_ARRI_LUT_COUNT = 4,
    MXF_ARRI_LOOK_BLOCK_LIMIT = 1048576,
    MXF_ARRI_LOOK_HEADER_SIZE = 192,
    MXF_ARRI_DYNAMIC_BLOCK_SIZE = 256,
    MXF_ARRI_VIDEO_PARAM_COUNT = 19,
    MXF_ARRI_WAV_HEADER_SIZE = 44
};

/*
 * Offsets in the 4096-byte ARRI file header (little-endian fields) of what the MXF
 * layer writes. They are the layout of the ARRI raw decoder layer of this system.
 */
enum {
    ARRI_HDR_IMAGE_DATA_OFFSET = 68,
    ARRI_HDR_IMAGE_DATA_SIZE = 72,
    ARRI_HDR_IMAGE_DATA_CHECKSUM_TYPE = 76,
    ARRI_HDR_IMAGE_DATA_CHECKSUM = 80,
    ARRI_HDR_WHITE_BALANCE_FACTOR_R = 100,
    ARRI_HDR_WHITE_BALANCE_FACTOR_B = 104,
    ARRI_HDR_LOOK_LUT_MODE = 236,
    ARRI_HDR_LOOK_LUT_OFFSET = 240,
    ARRI_HDR_LOOK_LUT_SIZE = 244,
    ARRI_HDR_EXPOSURE_TIME = 412,
    ARRI_HDR_PROJECT_FPS = 420,
    ARRI_HDR_MASTER_TC_TIMECODE = 424,
    ARRI_HDR_MASTER_TC_FRAME_COUNTER = 428,
    ARRI_HDR_MASTER_TC_TIMEBASE = 432,
    ARRI_HDR_FOCUS_DISTANCE = 900,
    ARRI_HDR_FOCAL_LENGTH = 904,
    ARRI_HDR_APERTURE = 908,
    ARRI_HDR_LDS_LAG_TYPE = 912,
    ARRI_HDR_LDS_LAG_VALUE = 913
};

/* The MD5 message digest (RFC 1321) over bytes fed in pieces. */
typedef struct md5_context {
    uint64_t count;        /* bytes hashed so far, pending ones included */
    uint32_t pending_count;
    uint8_t pending[64];
    uint32_t state[4];
} md5_context_t;

void md5_reset(md5_context_t* context);
void md5_add(md5_context_t* context, const void* bytes, size_t length);
void md5_get_hash_bytes(md5_context_t* context, uint8_t digest[16]);

/* ---- Opening ------------------------------------------------------------- */

/*
 * Opens a clip over the callback. *status: 0 opened, 1 opened with duration 0 in
 * the file (the clip needs recovery), negative: the failed step's code (NULL then).
 */
mxf_file_t* mxf_open(mxf_read_callback_t read_callback, void* user_data, int* status);
/* mxf_release and frees the record; NULL is ignored. */
void mxf_close(mxf_file_t* file);
int mxf_read_arri_metadata(mxf_file_t* file);

/* Single records, from the value of the colour-processing set (`len_size` its items' length field). */
int mxf_read_arriraw_header(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size);
int mxf_read_arri_lut_data(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size);
int mxf_read_arri_video_params(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size);
int mxf_read_arri_lut_design_data(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size);
int mxf_read_arri_look_file_information(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size);
/* Assembles the clip's look block from LUT 2, else LUT 0 (none without either). */
int mxf_get_arriraw_look_info(mxf_file_t* file);

/* ---- Accessors ----------------------------------------------------------- */

int mxf_get_clip_metadata(mxf_file_t* file, uint8_t* header_out /* 4096 bytes */);
/*
 * The LUT record of index 0-3 (converted to host order); with `look_template`
 * (192 bytes) the look-block header fields a caller needs to build a block itself.
 */
int mxf_get_clip_lut(mxf_file_t* file, unsigned lut_index, const uint8_t** lut, uint64_t* lut_size,
                     uint8_t* look_template);
/* Offset of the cube data in a LUT record (0 for NULL). */
uint32_t mxf_arriraw_get_lut_data_offset(const uint8_t* lut);
int mxf_get_clip_video_params(mxf_file_t* file, const uint32_t** params /* 19 values */);
int mxf_get_clip_lut_design_data(mxf_file_t* file, const uint8_t** bytes, uint64_t* length);
int mxf_get_clip_look_information(mxf_file_t* file, const uint8_t** information, uint64_t* length);
int mxf_get_look_meta_buffer(mxf_file_t* file, const uint8_t** bytes, uint64_t* length);

/*
 * Builds a look block into `out` (`capacity` bytes) from a LUT record, the look
 * information and the video parameters (both may be NULL); *size gets its size.
 * MXF_E_TOO_SMALL when it does not fit, MXF_E_MALFORMED for a damaged record.
 */
int mxf_arri_build_look_block(const uint8_t* lut, uint64_t lut_size, const uint8_t* look_information,
                              uint64_t look_information_size, const uint32_t* video_params, uint8_t* out,
                              uint64_t capacity, uint64_t* size);

/* ---- Frames -------------------------------------------------------------- */

int mxf_get_frame_dyn_metadata(mxf_file_t* file, uint64_t frame, uint8_t* dynamic_out /* 256 bytes */);
int overlay_dynamic_metadata(uint8_t* header /* 4096 bytes */, const uint8_t* dynamic /* 256 bytes */);

/*
 * The RDD 18 acquisition items of a frame (lens unit and camera unit sets in its
 * picture metadata set): `visit` gets each item present with the table record that
 * names it and its value bytes (valid only during the call). An item is found under
 * the local tag the primer gives its label, else under its fixed RDD 18 tag.
 * MXF_E_NOT_FOUND when the frame carries neither set.
 */
typedef void (*mxf_acquisition_item_fn)(const mxf_match_key_t* record, const uint8_t* value, uint64_t size,
                                        void* user);
int mxf_get_frame_acquisition_items(mxf_file_t* file, uint64_t frame, mxf_acquisition_item_fn visit, void* user);
int mxf_get_frame_metadata(mxf_file_t* file, uint64_t frame, uint8_t* header_out /* 4096 bytes */);

/*
 * The BCD timecode word of a frame counter at a project rate (frames per second x
 * 1000). Drop-frame counting applies to the 30 and 60 nominal rates (2 and 4 frame
 * numbers skipped a minute, except every tenth); other rates count every frame.
 */
uint32_t mxf_arri_bcd_timecode(uint32_t project_fps, int drop_frame, uint64_t frame_counter);

/* ---- Sound --------------------------------------------------------------- */

/* A malloc'ed 44-byte mono PCM WAV header at the clip's sample rate and depth. */
int mxf_audio_build_wav_header(uint8_t** header, uint64_t* length, mxf_file_t* file);
int mxf_audio_update_wav_sample_count(uint8_t* header, uint64_t length, uint64_t sample_count);

#ifdef __cplusplus
}
#endif

#endif

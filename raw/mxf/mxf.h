/*
 * The MXF reader of Rawbench: a small C library over a read callback that
 * opens frame-wrapped ARRIRAW clips (KLV coding, partitions, header metadata,
 * the first index table segment) and then locates every frame's picture and
 * audio bytes arithmetically, without walking the file.
 *
 * Every function returns 0 or one of the negative MXF_E... codes below unless
 * it says otherwise, and reports details through mxf_log.
 *
 * Bounds: every length, offset and count read from the file is checked
 * against the bytes actually held before it is used, so damaged or hostile
 * files end in an error code, never in a read outside a buffer.
 */
#ifndef RAWBENCH_MXF_MXF_H
#define RAWBENCH_MXF_MXF_H

#include <stddef.h>
#include <stdint.h>

#include "mxf/mxf_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    MXF_OK = 0,
    MXF_E_ARGUMENT = -1,      /* NULL argument, no callback, header not in buffer, UMID mismatch */
    MXF_E_RANGE = -2,         /* frame, index or channel out of range, unknown edit rate */
    MXF_E_ALLOC = -3,         /* allocation failed */
    MXF_E_READ = -4,          /* read error from the callback */
    MXF_E_NO_PARTITION = -5,  /* no header partition pack in the first 65560 bytes */
    MXF_E_NOT_FOUND = -6,     /* key mismatch, search range exhausted, local tag absent */
    MXF_E_SMPTE_HEADER = -7,  /* first 4 bytes of a key are not the record's SMPTE prefix */
    MXF_E_MALFORMED = -9,     /* bad BER length, wrong item or entry size, inconsistent data */
    MXF_E_NOT_INIT = -10,     /* no index, layout, scratch buffer or audio layout */
    MXF_E_UNAVAILABLE = -11,  /* duration unknown, no audio, index not in memory, metadata absent */
    MXF_E_TOO_SMALL = -12,    /* a fixed-size buffer is too small */
    MXF_E_ESSENCE = -13       /* no picture essence this parser handles */
};

/* Open flags. */
enum {
    MXF_OPEN_CHECK_KEYS = 2,  /* check system item and element keys on every frame span */
    MXF_OPEN_MPEG = 4,        /* accept MPEG picture essence */
    MXF_OPEN_STATIC = 8       /* accepted for compatibility; buffers are always per record */
};

/* State flags. */
enum {
    MXF_STATE_DURATION_UNKNOWN = 1, /* duration 0 in the file: the clip needs recovery */
    MXF_STATE_INDEX_IN_BUFFER = 4,  /* index data lies in the caller's buffer */
    MXF_STATE_INDEX_ENTRIES = 8     /* the index carries an index entry array */
};

/* Sizes the library works with. */
enum {
    MXF_SCRATCH_SIZE = 131072,
    MXF_SYNC_READ_SIZE = 65560,
    MXF_PARTITION_READ_SIZE = 160,
    MXF_LAYOUT_READ_SIZE = 512,
    MXF_CHECK_READ_SIZE = 24,
    MXF_AUDIO_ELEMENT_HEADER_SIZE = 20,
    MXF_UMID_SIZE = 32,
    MXF_ARRI_HEADER_SIZE = 4096
};

/*
 * Reads `size` bytes at absolute `offset` into `dst`. Returns the number of
 * bytes delivered, 0 when nothing could be delivered (end of data), or a
 * negative value with errno set on error.
 */
typedef int64_t (*mxf_read_callback_t)(void* dst, uint64_t offset, uint64_t size, void* user);

/* A handler receives every message at or below the current level. */
typedef void (*mxf_log_handler_t)(const char* text, int level);

/* A byte range: search ranges and found item values. */
typedef struct buffer_spec {
    const uint8_t* data;
    uint64_t len;
} buffer_spec_t;

/*
 * A batch as stored in the file: item count (u32 BE), item length (u32 BE),
 * then the items. Pointers of this type always point at such bytes.
 */
typedef uint8_t mxf_batch;

typedef struct mxf_file {
    void* user_data;
    mxf_read_callback_t read_callback;
    uint32_t open_flags;
    uint32_t state_flags;
    int64_t position;
    uint64_t header_partition_offset;
    uint8_t* scratch_buffer;
    uint32_t scratch_size;
    uint32_t header_kag_size;
    uint8_t header_partition_status;
    uint64_t footer_partition_offset;
    const mxf_match_key_t* picture_wrapping_key;
    const mxf_match_key_t* sound_wrapping_key;
    const mxf_match_key_t* picture_descriptor_key;
    const mxf_match_key_t* sound_descriptor_key;
    uint8_t* header_metadata;
    uint64_t header_metadata_len;
    const uint8_t* index_data;
    uint64_t index_data_len;
    uint64_t index_duration;
    uint32_t segment_stride;
    uint32_t entry_array_offset;
    uint64_t header_byte_count;
    const mxf_batch* primer_pack;
    uint64_t primer_pack_len;           /* bytes of the primer batch */
    const mxf_batch* identifications;
    uint64_t identifications_len;       /* bytes of the identifications batch */
    const uint8_t* identification_set;
    uint64_t identification_set_len;
    const uint8_t* this_generation_uid; /* 16 bytes */
    uint32_t index_in_header;
    uint64_t edit_unit_byte_count;
    /* Content package layout (filled on the first frame query). */
    uint32_t body_kag_size;
    uint64_t body_index_byte_count;
    uint64_t body_partition_offset;     /* where the body partition pack's key begins */
    mxf_batch* delta_entry_array;
    uint64_t delta_entry_array_len;
    uint64_t duration;
    uint64_t start_timecode;
    uint32_t layout_ready;
    uint8_t material_package_umid[32];
    uint32_t edit_rate_num;
    uint32_t edit_rate_den;
    uint32_t video_offset;
    uint32_t picture_data_offset;
    uint32_t stored_width;
    uint32_t stored_height;
    uint32_t audio_present;
    uint32_t audio_element_header_size;
    uint32_t audio_sample_rate;
    uint32_t quantization_bits;
    uint32_t audio_channel_count;
    uint32_t samples_per_frame;
    uint32_t cadence_length;
    uint32_t cadence_pattern;
    /* Internal: whether header_metadata was allocated by the parser. */
    uint32_t header_metadata_owned;
    /*
     * ARRI records, filled by the ARRI metadata layer. Every buffer here is
     * allocated with malloc and freed by mxf_release; the item pointer points
     * into the header metadata and is not freed.
     */
    uint8_t* arri_header;               /* copy of the 4096-byte ARRI file header */
    uint64_t arri_header_size;
    const uint8_t* arri_header_item;    /* the header item inside the header metadata */
    uint64_t arri_header_item_size;
    uint8_t* lut_buffer[4];
    uint64_t lut_size[4];
    uint8_t* video_params;
    uint64_t video_params_size;
    uint8_t* lut_design_data;
    uint64_t lut_design_data_size;
    uint8_t* look_file_information;
    uint64_t look_file_information_size;
    uint8_t* look_buffer;
    uint64_t look_buffer_size;
    /* Anything further the ARRI layer keeps; released through arri_extra_free. */
    void* arri_extra;
    void (*arri_extra_free)(void* extra);
} mxf_file_t;

/* The outcome of a frame count, to apply to a freshly opened state. */
typedef struct mxf_recovery {
    uint8_t umid[32];
    uint64_t frames;
} mxf_recovery_t;

/* ---- Low-level KLV access ---------------------------------------------- */

/*
 * Reads a length field from `bytes`, of which `available` may be read.
 * *size in: 0 = BER coded, 1..8 = fixed big-endian field of that size.
 * Out: *value, and for BER the field's total size in *size. A field that does
 * not fit in `available` bytes gives MXF_E_MALFORMED.
 */
int mxf_parse_length(const uint8_t* bytes, uint64_t available, uint64_t* value, uint32_t* size);

/* First KLV in `range` whose key matches; *found points at its key. */
int mxf_find_section(mxf_file_t* file, const uint8_t** found, const buffer_spec_t* range,
                     const mxf_match_key_t* key);

/* As mxf_find_section; *value = the KLV's value, *len_size = its BER field size. */
int mxf_find_section_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* len_size,
                              const buffer_spec_t* range, const mxf_match_key_t* key);

/*
 * The set matching `key` whose Generation UID equals the selected This
 * Generation UID; else the last matching set without a Generation UID.
 * *len_size = the set's item length-field size (0 = BER) from its key byte 5.
 */
int mxf_find_section_of_generation_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* len_size,
                                            const buffer_spec_t* range, const mxf_match_key_t* key);

/* The 2-byte local tag for a label: from the primer pack when asked and known. */
int mxf_get_local_tag(mxf_file_t* file, uint8_t tag[2], const mxf_match_key_t* key, int use_primer);

/* The item with `tag` inside a set's value; *item points at the item's tag. */
int mxf_find_local_tag(mxf_file_t* file, const uint8_t** item, const buffer_spec_t* set,
                       const uint8_t tag[2], uint32_t len_size);

/*
 * mxf_get_local_tag + mxf_find_local_tag, then parses the item's length:
 * *value = the item's value. *len_size in: the items' length-field size
 * (0 = BER); out: the size of this item's length field.
 */
int mxf_find_local_tag_via_key(mxf_file_t* file, buffer_spec_t* value, const buffer_spec_t* set,
                               const mxf_match_key_t* key, uint32_t* len_size, int use_primer);

/* Item count and item length of a batch; 0 when the batch is shorter than 8 bytes. */
uint32_t mxf_batch_count(const mxf_batch* batch, uint64_t len);
uint32_t mxf_batch_item_length(const mxf_batch* batch, uint64_t len);

/* Big-endian readers. */
uint16_t mxf_read_be16(const uint8_t* p);
uint32_t mxf_read_be32(const uint8_t* p);
uint64_t mxf_read_be64(const uint8_t* p);

/* ---- Opening and header metadata --------------------------------------- */

/* Clears the record, stores the flags, allocates the scratch buffer. */
int mxf_file_init(mxf_file_t* file, uint32_t open_flags);

/* Finds the header partition pack in the first 65560 bytes. */
int mxf_synchronize(mxf_file_t* file, int record_offset);

/* Reads and checks the header partition pack, then reads and parses the header metadata. */
int mxf_read_init_header(mxf_file_t* file);

int _mxf_parse_header_partition_pack(mxf_file_t* file);
int mxf_parse_header(mxf_file_t* file);
int mxf_find_primer_pack(mxf_file_t* file);
int mxf_parse_preface(mxf_file_t* file);
int mxf_find_generation_uid_by_index(mxf_file_t* file, int64_t index);

/* The same from a caller's buffer starting with the header partition pack. */
int mxf_init_header_from_buffer(mxf_file_t* file, const uint8_t* buffer, uint64_t length);

/* Reads the first index table segment. */
int mxf_init_index_access(mxf_file_t* file);

/* Frees everything the record owns; the record itself stays with the caller. */
int mxf_release(mxf_file_t* file);

/* ---- Support ------------------------------------------------------------ */

/*
 * Reads `size` bytes at `offset`, retrying empty deliveries. Returns `size`,
 * 0 when the data ended before all bytes arrived, or a negative code.
 */
int64_t mxf_file_read(mxf_file_t* file, void* buffer, uint64_t offset, uint64_t size);

enum { MXF_LOG_ERROR = 0, MXF_LOG_WARNING = 2, MXF_LOG_PROGRESS = 4, MXF_LOG_HEX = 5, MXF_LOG_TRACE = 6 };

void mxf_log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void mxf_log_init(int level, mxf_log_handler_t handler);
int mxf_log_level(void);

void _dump_hex(const uint8_t* bytes, uint64_t length, int with_address, uint64_t start_address);
void util_dump_hex(const uint8_t* bytes, uint64_t length);
void util_dump_hex_address(const uint8_t* bytes, uint64_t length, uint64_t start_address);

/*
 * First occurrence of `needle` in `haystack`, or NULL when an input is NULL
 * or the needle is longer than the haystack. (Not named memmem, so that the
 * C library's function stays the one the process uses.)
 */
const uint8_t* mxf_memmem(const uint8_t* haystack, uint64_t haystack_len, const uint8_t* needle,
                          uint64_t needle_len);

/* ---- Frame location and recovery ---------------------------------------- */

int _mxf_init_cp_internals(mxf_file_t* file);
int mxf_prepare_index_entry(mxf_file_t* file);
int mxf_get_content_package_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset);
int mxf_get_content_package_length(mxf_file_t* file, uint64_t frame, uint32_t* length);
int mxf_get_video_frame_span(mxf_file_t* file, uint64_t frame, uint64_t* offset, uint64_t* length);
int mxf_get_audio_frame_span(mxf_file_t* file, uint64_t frame, unsigned channel, uint64_t* offset,
                             uint64_t* length);
int mxf_get_video_relative_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset);
int mxf_get_audio_relative_offset(mxf_file_t* file, uint64_t frame, unsigned channel, uint64_t* offset);
int mxf_get_duration(mxf_file_t* file, uint64_t* frames);
int mxf_get_audio_samples(mxf_file_t* file, uint64_t frame, uint32_t* samples);
int mxf_get_number_of_audio_channels(mxf_file_t* file, unsigned* count);
int mxf_setup_audio_sample_sequence_from_rate(mxf_file_t* file);
int mxf_check_smp_cont_count(mxf_file_t* file, uint64_t frame, const buffer_spec_t* range);
int mxf_check_video_frame_complete(mxf_file_t* file, uint64_t frame);
int mxf_check_audio_frame_complete(mxf_file_t* file, uint64_t frame, unsigned channel);
int mxf_count_frames(mxf_file_t* file, uint64_t* count);
int mxf_attempt_recovery(mxf_file_t* file, mxf_recovery_t* recovery);
int mxf_apply_recovery(mxf_file_t* file, const mxf_recovery_t* recovery);

#ifdef __cplusplus
}
#endif

#endif

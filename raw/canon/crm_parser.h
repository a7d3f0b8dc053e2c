#ifndef RAWBENCH_CANON_CRM_PARSER_H
#define RAWBENCH_CANON_CRM_PARSER_H
/*
 * Canon RAW movie (.crm) parser. A movie is an ISO base media file: the parser walks the
 * box tree once, keeps the Canon metadata box, the video track's "CRAW" sample entry and
 * the offset and size of every compressed frame and every timed-metadata record, and then
 * reads single frames and records straight from the file by index.
 *
 * Every sample it hands out lies inside the file and is smaller than 2^31 bytes; tables
 * are never larger than the file could describe, so hostile counts cannot make it
 * allocate without bound.
 */

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of crm_movie_load and of the box parser. */
#define CRM_RESULT_SUCCESS 0
#define CRM_RESULT_INVALID_PARAMETER ((int32_t)0x80000021u)
#define CRM_RESULT_OUT_OF_MEMORY ((int32_t)0x80000003u)
#define CRM_RESULT_INVALID_FORMAT ((int32_t)0x80000051u)
#define CRM_RESULT_BOX_SIZE_MISMATCH ((int32_t)0x80000025u)

typedef enum eCrmMediaType {
    kCrmMediaType_Video = 0,
    kCrmMediaType_Meta = 1,
    kCrmMediaType_Num = 2,
    kCrmMediaType_None = 3
} eCrmMediaType;

typedef struct tagCRM_INDEX_ENTRY {
    uint64_t offset; /* absolute file offset of the sample */
    int32_t size;    /* byte count, 0 <= size < 2^31 */
} CRM_INDEX_ENTRY;

typedef struct tagCRM_MOVIE_REF {
    CRM_INDEX_ENTRY* indexTable[kCrmMediaType_Num];
    uint64_t indexTableCount[kCrmMediaType_Num];
    uint8_t* canon_metadata_box;
    int32_t canon_metadata_box_size;
    uint8_t* craw_entry;
    int32_t craw_entry_size;
    FILE* file;
    /* The video track's timing from its media header and time-to-sample table: the time
     * scale (units a second), the duration of every sample in those units (0 when the
     * samples differ) and the sum of the sample durations. All 0 when the boxes are absent. */
    uint32_t video_time_scale;
    uint32_t video_sample_delta;
    uint64_t video_duration;
    /* Loading state: the byte size of the file, the media type of the track in hand and the
     * time scale of its media header (read before its handler says what the track is). */
    uint64_t file_size;
    eCrmMediaType current_media_type;
    uint32_t current_time_scale;
} CRM_MOVIE_REF;

/* Loads the movie at the UTF-8 path; *ref receives a new reference on success and is left
 * unchanged on failure. */
int32_t crm_movie_load(CRM_MOVIE_REF** ref, const char* filepath);
/* Closes the file and frees everything; a null reference is accepted. Returns 0. */
int32_t crm_movie_close(CRM_MOVIE_REF* ref);

/* With a null buffer: the size of the kept box or entry; else copies it when buffer_size
 * is large enough and returns the size. 0 on failure. */
int32_t crm_movie_read_canon_metadata_box(CRM_MOVIE_REF* ref, uint8_t* buffer, int32_t buffer_size);
int32_t crm_movie_read_craw_entry(CRM_MOVIE_REF* ref, uint8_t* buffer, int32_t buffer_size);

/* The video track's frame rate as a fraction: time scale / sample delta. Answers 0 when the
 * movie's boxes give no constant frame duration (or for a null reference). */
int crm_movie_get_frame_rate(CRM_MOVIE_REF* ref, uint32_t* time_scale, uint32_t* sample_delta);

/* The number of compressed frames; 0 for a null reference. */
uint64_t crm_movie_get_frame_count(CRM_MOVIE_REF* ref);

/* With a null buffer: the size of frame/record frameNo; else reads it into buf (which must
 * hold bufSize >= that size bytes) and returns the size. 0 on failure. */
int32_t crm_movie_read_compressed_frame(CRM_MOVIE_REF* ref, uint64_t frameNo, uint8_t* buf, int32_t bufSize);
int32_t crm_movie_read_timed_meta(CRM_MOVIE_REF* ref, uint64_t frameNo, uint8_t* buf, int32_t bufSize);

/* The extended type of the Canon metadata box: 85c0b687-820f-11e0-8111-f4ce462b6a48. */
extern const uint8_t crm_canon_metadata_uuid[16];

#ifdef __cplusplus
}
#endif

#endif

#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include "crm_parser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

const uint8_t crm_canon_metadata_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

#define FOURCC(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

enum {
    kBox_moov = FOURCC('m', 'o', 'o', 'v'),
    kBox_ftyp = FOURCC('f', 't', 'y', 'p'),
    kBox_trak = FOURCC('t', 'r', 'a', 'k'),
    kBox_mdia = FOURCC('m', 'd', 'i', 'a'),
    kBox_minf = FOURCC('m', 'i', 'n', 'f'),
    kBox_hdlr = FOURCC('h', 'd', 'l', 'r'),
    kBox_stbl = FOURCC('s', 't', 'b', 'l'),
    kBox_stsd = FOURCC('s', 't', 's', 'd'),
    kBox_stsc = FOURCC('s', 't', 's', 'c'),
    kBox_stsz = FOURCC('s', 't', 's', 'z'),
    kBox_stts = FOURCC('s', 't', 't', 's'),
    kBox_mdhd = FOURCC('m', 'd', 'h', 'd'),
    kBox_co64 = FOURCC('c', 'o', '6', '4'),
    kBox_uuid = FOURCC('u', 'u', 'i', 'd'),
    kHandler_vide = FOURCC('v', 'i', 'd', 'e'),
    kHandler_meta = FOURCC('m', 'e', 't', 'a'),
    kFormat_CRAW = FOURCC('C', 'R', 'A', 'W'),
    kBrand_crx = FOURCC('c', 'r', 'x', ' ')
};

static uint32_t be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static uint64_t be64(const uint8_t* p) { return ((uint64_t)be32(p) << 32) | (uint64_t)be32(p + 4); }

/* The three tables of one sample table while it is parsed. */
typedef struct {
    const uint8_t* stsc; /* entries of 12 bytes */
    uint32_t stsc_count;
    const uint8_t* stsz_sizes; /* NULL for a constant size */
    uint32_t stsz_constant;
    uint32_t stsz_sample_count;
    int has_stsz;
    const uint8_t* co64; /* entries of 8 bytes */
    uint32_t co64_count;
    const uint8_t* stts; /* entries of 8 bytes: sample count, sample delta */
    uint32_t stts_count;
} crm_sample_tables;

/* The time scale of a media header box (version 0 or 1); 0 when it is too short. */
static uint32_t crm_mdhd_time_scale(const uint8_t* box, uint32_t size) {
    if (size < 12) return 0;
    const uint32_t at = box[8] == 1 ? 28 : 20;
    return size >= at + 4 ? be32(box + at) : 0;
}

/* Keeps the video track's timing: its time scale and, from the time-to-sample table, the
 * one duration all its samples share (0 when they differ) and their summed duration. */
static void crm_movie_keep_timing(CRM_MOVIE_REF* movie_ref, const crm_sample_tables* t) {
    if (movie_ref->current_media_type != kCrmMediaType_Video || !t->stts || movie_ref->current_time_scale == 0) return;
    uint64_t duration = 0;
    uint32_t delta = 0;
    int constant = 1;
    for (uint32_t i = 0; i < t->stts_count; ++i) {
        const uint32_t count = be32(t->stts + 8 * i);
        const uint32_t d = be32(t->stts + 8 * i + 4);
        if (count == 0) continue;
        if (delta == 0) delta = d;
        else if (d != delta) constant = 0;
        duration += (uint64_t)count * d;
    }
    movie_ref->video_time_scale = movie_ref->current_time_scale;
    movie_ref->video_sample_delta = constant ? delta : 0;
    movie_ref->video_duration = duration;
}

static int32_t crm_movie_parse_box(CRM_MOVIE_REF* movie_ref, uint32_t curComponentType, const uint8_t* box_data,
                                   int64_t box_data_size);

static int crm_copy(uint8_t** target, int32_t* target_size, const uint8_t* data, uint32_t size) {
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    if (!copy) {
        fprintf(stderr, "malloc Error : %d.\n", errno);
        return -1;
    }
    memcpy(copy, data, size);
    free(*target);
    *target = copy;
    *target_size = (int32_t)size;
    return 0;
}

static int32_t crm_movie_parse_uuid(CRM_MOVIE_REF* movie_ref, const uint8_t* data, uint32_t size) {
    if (size < 24) {
        fprintf(stderr, "crm_movie_parse_uuid Error.\n");
        return CRM_RESULT_INVALID_FORMAT;
    }
    if (memcmp(data + 8, crm_canon_metadata_uuid, 16) != 0) return CRM_RESULT_SUCCESS;
    if (crm_copy(&movie_ref->canon_metadata_box, &movie_ref->canon_metadata_box_size, data, size) != 0) {
        fprintf(stderr, "crm_movie_parse_uuid Error.\n");
        return CRM_RESULT_INVALID_FORMAT;
    }
    return CRM_RESULT_SUCCESS;
}

/* Walks the entries of an stsd box; a video track keeps its CRAW entry. Answers -1 when an
 * entry does not lie inside the box. */
static int crm_movie_parse_stsd_entry(CRM_MOVIE_REF* movie_ref, const uint8_t* data, uint32_t size) {
    const int32_t count = (int32_t)be32(data + 12);
    if (count <= 0 || size == 16) return 0;
    uint32_t offset = 16;
    for (int32_t i = 0; i < count && offset < size; ++i) {
        if (size - offset < 8) return -1;
        const uint32_t entry_size = be32(data + offset);
        if (entry_size < 8 || entry_size > size - offset) {
            fprintf(stderr, "invalid stsd format Error : size = %d.\n", (int)size);
            return -1;
        }
        if (movie_ref->current_media_type == kCrmMediaType_Video && be32(data + offset + 4) == kFormat_CRAW) {
            if (crm_copy(&movie_ref->craw_entry, &movie_ref->craw_entry_size, data + offset, entry_size) != 0) {
                fprintf(stderr, "crm_movie_parse_stsd_entry Error.\n");
                return 0; /* the walk ends; the table goes on */
            }
        }
        offset += entry_size;
    }
    return 0;
}

/* Builds the index of the current track from its three tables. */
static int crm_movie_make_index_table(CRM_MOVIE_REF* movie_ref, const crm_sample_tables* t) {
    const eCrmMediaType kind = movie_ref->current_media_type;
    if (movie_ref->indexTable[kind]) {
        fprintf(stderr, "invalid parameter : \"movie_ref->indexTable[currentComponentType]\".\n");
        return -1;
    }
    const uint32_t sample_count = t->stsz_sample_count;
    const uint32_t size_entry_count = t->stsz_sizes ? sample_count : 1;
    if (sample_count < 1 || (size_entry_count != 1 && size_entry_count != sample_count)) {
        fprintf(stderr, "invalid stsc format Error : size_entry_count = %d, stsz_sample_count = %d.\n",
                (int)size_entry_count, (int)sample_count);
        return -1;
    }
    /* A file cannot hold more samples than bytes (nor, at a constant size, more than fit in it). */
    const uint64_t room = t->stsz_sizes || t->stsz_constant == 0 ? movie_ref->file_size
                                                                 : movie_ref->file_size / t->stsz_constant;
    if ((uint64_t)sample_count > room) {
        fprintf(stderr, "invalid stsz format Error : sample_count = %u exceeds the file.\n", sample_count);
        return -1;
    }
    CRM_INDEX_ENTRY* table = (CRM_INDEX_ENTRY*)calloc(sample_count, sizeof(CRM_INDEX_ENTRY));
    if (!table) {
        fprintf(stderr, "malloc Error : %d.\n", errno);
        return -1;
    }
    uint32_t current = 0;
    uint64_t sample = 0;
    for (uint32_t chunk = 0; chunk < t->co64_count; ++chunk) {
        if (current + 1 < t->stsc_count && (uint64_t)chunk + 1 >= be32(t->stsc + 12 * (current + 1))) ++current;
        const int32_t per_chunk = (int32_t)be32(t->stsc + 12 * current + 4);
        uint64_t offset = be64(t->co64 + 8 * chunk);
        for (int32_t s = 0; s < per_chunk; ++s) {
            if (sample >= sample_count) {
                fprintf(stderr, "invalid stsc format Error : stsz_sample_count = %d, sample_counter = %d.\n",
                        (int)sample_count, (int)sample);
                free(table);
                return -1;
            }
            const uint32_t size = t->stsz_sizes ? be32(t->stsz_sizes + 4 * sample) : t->stsz_constant;
            /* Sizes of 2^31 and more, and samples that leave the file, are damage. */
            if (size > (uint32_t)INT32_MAX || offset > movie_ref->file_size ||
                size > movie_ref->file_size - offset) {
                fprintf(stderr, "invalid stsz format Error : sample %llu at %llu of size %u lies outside the file.\n",
                        (unsigned long long)sample, (unsigned long long)offset, size);
                free(table);
                return -1;
            }
            table[sample].offset = offset;
            table[sample].size = (int32_t)size;
            offset += size;
            ++sample;
        }
    }
    movie_ref->indexTable[kind] = table;
    movie_ref->indexTableCount[kind] = sample_count;
    return 0;
}

/* The entries of an stsc or co64 box: a count at byte 12 (at least 1) and entries of
 * entry_size bytes from byte 16, all inside the box. NULL when they are not. */
static const uint8_t* crm_counted_table(const uint8_t* box, uint32_t size, const char* name, uint32_t entry_size,
                                        uint32_t* count) {
    if (size < 16) {
        fprintf(stderr, "invalid %s format Error : size = %d.\n", name, (int)size);
        return NULL;
    }
    *count = be32(box + 12);
    if ((int32_t)*count < 1 || (uint64_t)*count * entry_size + 16 > size) {
        fprintf(stderr, "invalid %s format Error : size = %d, entry_count = %d.\n", name, (int)size, (int)*count);
        return NULL;
    }
    return box + 16;
}

static int32_t crm_movie_parse_stbl(CRM_MOVIE_REF* movie_ref, const uint8_t* data, uint32_t stbl_data_size) {
    crm_sample_tables t;
    memset(&t, 0, sizeof t);
    int failed = stbl_data_size <= 8;
    uint32_t read_offset = 8;
    while (!failed && stbl_data_size - read_offset >= 8) {
        const uint8_t* box = data + read_offset;
        const uint32_t size = be32(box);
        if (size < 8 || size > stbl_data_size - read_offset) {
            fprintf(stderr, "invalid format Error : size = %d, stbl_data_size = %d, read_offset = %d.\n", (int)size,
                    (int)stbl_data_size, (int)read_offset);
            failed = 1;
            break;
        }
        switch (be32(box + 4)) {
        case kBox_stsd:
            if (size < 16) {
                fprintf(stderr, "invalid stsd format Error : size = %d.\n", (int)size);
                failed = 1;
            } else if (crm_movie_parse_stsd_entry(movie_ref, box, size) != 0) {
                failed = 1;
            }
            break;
        case kBox_stsc:
            t.stsc = crm_counted_table(box, size, "stsc", 12, &t.stsc_count);
            failed = t.stsc == NULL;
            break;
        case kBox_stsz: {
            if (size < 20) {
                fprintf(stderr, "invalid stsz format Error : size = %d.\n", (int)size);
                failed = 1;
                break;
            }
            t.stsz_constant = be32(box + 12);
            t.stsz_sample_count = be32(box + 16);
            t.stsz_sizes = NULL;
            if (t.stsz_constant == 0) {
                if ((uint64_t)t.stsz_sample_count * 4 + 20 > size) {
                    fprintf(stderr, "invalid stsz format Error : size = %d, sample_count = %u.\n", (int)size,
                            t.stsz_sample_count);
                    failed = 1;
                    break;
                }
                t.stsz_sizes = box + 20;
            }
            t.has_stsz = 1;
            break;
        }
        case kBox_co64:
            t.co64 = crm_counted_table(box, size, "co64", 8, &t.co64_count);
            failed = t.co64 == NULL;
            break;
        case kBox_stts:
            /* Only the timing is read from it; a damaged table leaves the timing unknown. */
            if (size >= 16) {
                uint32_t count = be32(box + 12);
                if ((uint64_t)count * 8 + 16 <= size) {
                    t.stts = box + 16;
                    t.stts_count = count;
                }
            }
            break;
        default:
            break;
        }
        read_offset += size;
    }
    if (!failed && (!t.stsc || !t.has_stsz || !t.co64)) failed = 1;
    if (!failed && crm_movie_make_index_table(movie_ref, &t) != 0) {
        fprintf(stderr, "crm_movie_make_index_table Error.\n");
        failed = 1;
    }
    if (!failed) crm_movie_keep_timing(movie_ref, &t);
    movie_ref->current_media_type = kCrmMediaType_None;
    if (failed) {
        fprintf(stderr, "crm_movie_parse_stbl Error.\n");
        return CRM_RESULT_INVALID_FORMAT;
    }
    return CRM_RESULT_SUCCESS;
}

static int32_t crm_movie_parse_box(CRM_MOVIE_REF* movie_ref, uint32_t curComponentType, const uint8_t* box_data,
                                   int64_t box_data_size) {
    if (box_data_size < 8) {
        fprintf(stderr, "internal Error : box_data_size = %d.\n", (int)box_data_size);
        return CRM_RESULT_BOX_SIZE_MISMATCH;
    }
    const uint32_t this_box_size = be32(box_data);
    if ((int64_t)this_box_size != box_data_size) {
        fprintf(stderr, "internal Error : box_data_size = %d, this_box_size = %d.\n", (int)box_data_size,
                (int)this_box_size);
        return CRM_RESULT_BOX_SIZE_MISMATCH;
    }
    uint32_t read_offset = 8;
    while (this_box_size - read_offset >= 8) {
        const uint8_t* child = box_data + read_offset;
        const uint32_t size = be32(child);
        if (size < 8 || size > this_box_size - read_offset) {
            fprintf(stderr, "invalid format Error : size = %d, box_data_size = %d, read_offset = %d.\n", (int)size,
                    (int)this_box_size, (int)read_offset);
            return CRM_RESULT_INVALID_FORMAT;
        }
        const uint32_t type = be32(child + 4);
        int32_t result = CRM_RESULT_SUCCESS;
        if ((curComponentType == kBox_moov && type == kBox_trak) ||
            (curComponentType == kBox_trak && type == kBox_mdia) ||
            (curComponentType == kBox_mdia && type == kBox_minf)) {
            result = crm_movie_parse_box(movie_ref, type, child, size);
        } else if (curComponentType == kBox_mdia && type == kBox_mdhd) {
            movie_ref->current_time_scale = crm_mdhd_time_scale(child, size);
        } else if (curComponentType == kBox_mdia && type == kBox_hdlr) {
            if (size < 20) {
                fprintf(stderr, "invalid hdlr format Error : size = %d.\n", (int)size);
                result = CRM_RESULT_INVALID_FORMAT;
            } else {
                const uint32_t handler = be32(child + 16);
                movie_ref->current_media_type = handler == kHandler_vide   ? kCrmMediaType_Video
                                                : handler == kHandler_meta ? kCrmMediaType_Meta
                                                                           : kCrmMediaType_None;
            }
        } else if (curComponentType == kBox_minf && type == kBox_stbl) {
            if (movie_ref->current_media_type == kCrmMediaType_Video ||
                movie_ref->current_media_type == kCrmMediaType_Meta)
                result = crm_movie_parse_stbl(movie_ref, child, size);
        } else if (curComponentType == kBox_moov && type == kBox_uuid) {
            result = crm_movie_parse_uuid(movie_ref, child, size);
        }
        if (result != CRM_RESULT_SUCCESS) {
            fprintf(stderr, "crm_movie_parse_box Error.\n");
            return CRM_RESULT_INVALID_FORMAT;
        }
        read_offset += size;
    }
    if (read_offset != this_box_size) {
        fprintf(stderr, "invalid format Error : box_data_size = %d, read_offset = %d.\n", (int)this_box_size,
                (int)read_offset);
        return CRM_RESULT_BOX_SIZE_MISMATCH;
    }
    return CRM_RESULT_SUCCESS;
}

static void crm_movie_free(CRM_MOVIE_REF* ref) {
    if (!ref) return;
    if (ref->file) fclose(ref->file);
    free(ref->canon_metadata_box);
    free(ref->craw_entry);
    for (int i = 0; i < kCrmMediaType_Num; ++i) free(ref->indexTable[i]);
    free(ref);
}

/* Scans the top-level boxes; answers 0 when the scan reached the end of the file. */
static int crm_movie_scan(CRM_MOVIE_REF* movie, FILE* file) {
    uint8_t header[8];
    for (;;) {
        const off_t start = ftello(file);
        if (start < 0 || fread(header, 1, 8, file) != 8) return 0;
        const uint32_t size = be32(header);
        const uint32_t type = be32(header + 4);
        const uint64_t left = movie->file_size - (uint64_t)start;
        if (size == 0) return 0; /* the box runs to the end of the file */
        if (type == kBox_moov) {
            if (size < 8 || size > left) {
                fprintf(stderr, "crm_movie_load : moov fread Error : %d.\n", EINVAL);
                return -1;
            }
            uint8_t* moov = (uint8_t*)malloc(size);
            if (!moov) {
                fprintf(stderr, "crm_movie_load : malloc Error : %d.\n", errno);
                return -1;
            }
            memcpy(moov, header, 8);
            if (fread(moov + 8, 1, size - 8, file) != size - 8) {
                fprintf(stderr, "crm_movie_load : moov fread Error : %d.\n", errno);
                free(moov);
                return -1;
            }
            const int32_t result = crm_movie_parse_box(movie, kBox_moov, moov, size);
            free(moov);
            if (result != CRM_RESULT_SUCCESS) {
                fprintf(stderr, "crm_movie_load : crm_movie_parse_box Error.\n");
                return -1;
            }
        } else if (type == kBox_ftyp) {
            uint8_t brand[4];
            if (size < 12 || fread(brand, 1, 4, file) != 4) {
                fprintf(stderr, "crm_movie_load : ftyp fread Error : %d.\n", errno);
                return -1;
            }
            if (be32(brand) != kBrand_crx) {
                fprintf(stderr, "crm_movie_load : unknown brand Error : %08X.\n", be32(brand));
                return -1;
            }
            if (fseeko(file, (off_t)size - 12, SEEK_CUR) != 0) {
                fprintf(stderr, "crm_movie_load : fseeko Error : %d.\n", errno);
                return -1;
            }
        } else {
            uint64_t box_size = size;
            if (size == 1) { /* a 64-bit size follows the header */
                uint8_t large[8];
                if (fread(large, 1, 8, file) != 8) return 0;
                box_size = be64(large);
                if (box_size < 16) return 0;
            } else if (size < 8) {
                return 0; /* no box is smaller than its header: the scan cannot go on */
            }
            if (box_size > left) return 0;
            if (fseeko(file, start + (off_t)box_size, SEEK_SET) != 0) return 0;
        }
    }
}

int32_t crm_movie_load(CRM_MOVIE_REF** ref, const char* filepath) {
    if (!ref || !filepath) {
        fprintf(stderr, "crm_movie_load : invalid parameter : \"ref\" or \"filepath\".\n");
        return CRM_RESULT_INVALID_PARAMETER;
    }
    FILE* file = fopen(filepath, "rb");
    if (!file) {
        fprintf(stderr, "crm_movie_load : fopen Error : %d.\n", errno);
        return CRM_RESULT_INVALID_PARAMETER;
    }
    CRM_MOVIE_REF* movie = (CRM_MOVIE_REF*)calloc(1, sizeof(CRM_MOVIE_REF));
    if (!movie) {
        fprintf(stderr, "crm_movie_load : malloc Error : %d.\n", errno);
        fclose(file);
        return CRM_RESULT_OUT_OF_MEMORY;
    }
    movie->current_media_type = kCrmMediaType_None;
    off_t end = -1;
    if (fseeko(file, 0, SEEK_END) == 0) end = ftello(file);
    int ok = end >= 0 && fseeko(file, 0, SEEK_SET) == 0;
    if (ok) {
        movie->file_size = (uint64_t)end;
        ok = crm_movie_scan(movie, file) == 0;
    }
    ok = ok && movie->craw_entry && movie->canon_metadata_box && movie->indexTable[kCrmMediaType_Video] &&
         movie->indexTable[kCrmMediaType_Meta] &&
         movie->indexTableCount[kCrmMediaType_Video] == movie->indexTableCount[kCrmMediaType_Meta];
    if (!ok) {
        fprintf(stderr, "crm_movie_load : invalid format Error.\n");
        fclose(file);
        crm_movie_free(movie);
        return CRM_RESULT_INVALID_FORMAT;
    }
    movie->file = file;
    *ref = movie;
    return CRM_RESULT_SUCCESS;
}

int32_t crm_movie_close(CRM_MOVIE_REF* ref) {
    crm_movie_free(ref);
    return 0;
}

static int32_t crm_movie_read_kept(CRM_MOVIE_REF* ref, int metadata_box, uint8_t* buffer, int32_t buffer_size) {
    if (!ref) {
        fprintf(stderr, "invalid parameter : \"ref\".\n");
        return 0;
    }
    const uint8_t* data = metadata_box ? ref->canon_metadata_box : ref->craw_entry;
    const int32_t size = metadata_box ? ref->canon_metadata_box_size : ref->craw_entry_size;
    if (!data || size <= 0) {
        fprintf(stderr, metadata_box ? "canon_metadata_box error.\n" : "craw_entry error.\n");
        return 0;
    }
    if (!buffer) return size;
    if (buffer_size < size) {
        fprintf(stderr, "buffer size is too small.\n");
        return 0;
    }
    memcpy(buffer, data, (size_t)size);
    return size;
}

int32_t crm_movie_read_canon_metadata_box(CRM_MOVIE_REF* ref, uint8_t* buffer, int32_t buffer_size) {
    return crm_movie_read_kept(ref, 1, buffer, buffer_size);
}

int32_t crm_movie_read_craw_entry(CRM_MOVIE_REF* ref, uint8_t* buffer, int32_t buffer_size) {
    return crm_movie_read_kept(ref, 0, buffer, buffer_size);
}

int crm_movie_get_frame_rate(CRM_MOVIE_REF* ref, uint32_t* time_scale, uint32_t* sample_delta) {
    if (!ref || ref->video_time_scale == 0 || ref->video_sample_delta == 0) return 0;
    if (time_scale) *time_scale = ref->video_time_scale;
    if (sample_delta) *sample_delta = ref->video_sample_delta;
    return 1;
}

uint64_t crm_movie_get_frame_count(CRM_MOVIE_REF* ref) {
    if (!ref) {
        fprintf(stderr, "invalid parameter : \"ref\".\n");
        return 0;
    }
    return ref->indexTableCount[kCrmMediaType_Video];
}

static int32_t crm_movie_read_handler(eCrmMediaType componentType, CRM_MOVIE_REF* ref, uint64_t frameNo, uint8_t* buf,
                                      int32_t bufSize) {
    if (!ref) {
        fprintf(stderr, "invalid parameter : \"ref\".\n");
        return 0;
    }
    if (!ref->file) {
        fprintf(stderr, "FILE handle error.\n");
        return 0;
    }
    if (frameNo >= ref->indexTableCount[componentType]) {
        fprintf(stderr, "invalid parameter : movie_ref->indexTableCount[componentType] = %llu, frameNo = %llu.\n",
                (unsigned long long)ref->indexTableCount[componentType], (unsigned long long)frameNo);
        return 0;
    }
    const CRM_INDEX_ENTRY* entry = &ref->indexTable[componentType][frameNo];
    if (!buf) return entry->size;
    if (bufSize < entry->size) {
        fprintf(stderr, "internal Error : index_entry->size = %d, bufSize = %d.\n", (int)entry->size, (int)bufSize);
        return 0;
    }
    if (fseeko(ref->file, (off_t)entry->offset, SEEK_SET) != 0) {
        fprintf(stderr, "fseeko Error : %d.\n", errno);
        return 0;
    }
    /* A short read (a file cut after loading) is a failure, not a partial frame. */
    if (entry->size == 0 || fread(buf, 1, (size_t)entry->size, ref->file) != (size_t)entry->size) {
        fprintf(stderr, "fread Error : %d.\n", errno);
        return 0;
    }
    return entry->size;
}

int32_t crm_movie_read_compressed_frame(CRM_MOVIE_REF* ref, uint64_t frameNo, uint8_t* buf, int32_t bufSize) {
    return crm_movie_read_handler(kCrmMediaType_Video, ref, frameNo, buf, bufSize);
}

int32_t crm_movie_read_timed_meta(CRM_MOVIE_REF* ref, uint64_t frameNo, uint8_t* buf, int32_t bufSize) {
    return crm_movie_read_handler(kCrmMediaType_Meta, ref, frameNo, buf, bufSize);
}

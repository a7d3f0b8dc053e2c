/*
 * Reads ARRIRAW metadata out of an MXF file and builds frame headers, a look block and WAV headers
 * from it. mxf_open runs the parsing steps and copies the clip-wide items, turning the big-endian
 * fields of LUTs, video parameters and look information into host order once; the look block is
 * then assembled from those copies. Getters for these items lend pointers to buffers the file
 * owns. Per-frame calls read a content package into the file's one scratch buffer, so pointers
 * into it last until the next such read, and calls on one file must not overlap.
 */
#include "arri/arri_mxf.h"

#include <stdlib.h>
#include <string.h>

/* ---- Little helpers ------------------------------------------------------ */

static void put_le16(uint8_t* p, uint32_t v) {
    /* Writing byte by byte gives the same result on any host and needs no alignment. */
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static uint32_t get_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t get_le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Big-endian words of a copied record turned into host order, in place. */
static void be16_to_host(uint8_t* p) {
    /* Must run exactly once per field: on a little-endian host a second call would swap the bytes
       back. The memcpy allows unaligned fields. */
    uint16_t v = mxf_read_be16(p);
    memcpy(p, &v, 2);
}

static void be32_to_host(uint8_t* p) {
    uint32_t v = mxf_read_be32(p);
    memcpy(p, &v, 4);
}

static uint16_t host16(const uint8_t* p) {
    /* Reads a field that be16_to_host has already converted; on raw item bytes it would give the
       wrong order on a little-endian host. */
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static uint32_t host32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static void reverse4(uint8_t* dst, const uint8_t* src) {
    /* Source and destination must not overlap, since bytes are written before all of the source
       has been read. */
    dst[0] = src[3];
    dst[1] = src[2];
    dst[2] = src[1];
    dst[3] = src[0];
}

/* ---- MD5 (RFC 1321) ------------------------------------------------------ */

static uint32_t rotl(uint32_t x, unsigned c) { return (x << c) | (x >> (32 - c)); }

static void md5_block(uint32_t state[4], const uint8_t block[64]) {
    /* The additive constants and, below, the shift counts are those RFC 1321 fixes; a single
       changed entry alters every digest. */
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const unsigned r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    /* MD5 takes its message words as little-endian, whatever the host. */
    for (int i = 0; i < 16; ++i) m[i] = get_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    /* Four rounds of 16 steps, each with its own mixing function f and its own order g of the
       message words. In the second round step 16 uses word (5 * 16 + 1) % 16 = 1 and step 17 uses
       word 6, so each round visits all 16 words once. */
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], r[i]);
        a = t;
    }
    /* Adding onto the incoming state, rather than replacing it, is what chains one block to the
       next. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_reset(md5_context_t* context) {
    if (!context) return;
    memset(context, 0, sizeof *context);
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void md5_add(md5_context_t* context, const void* bytes, size_t length) {
    /* A null pointer is accepted only together with length 0. */
    if (!context || (!bytes && length)) return;
    const uint8_t* p = (const uint8_t*)bytes;
    context->count += length;
    /* Tops up a partly filled block first. With 60 bytes pending and 100 new ones, 4 complete the
       block, the loop below hashes 64 directly, and 32 stay pending. Between calls pending_count
       stays below 64. */
    if (context->pending_count) {
        size_t take = 64 - context->pending_count;
        if (take > length) take = length;
        memcpy(context->pending + context->pending_count, p, take);
        context->pending_count += (uint32_t)take;
        p += take;
        length -= take;
        if (context->pending_count < 64) return;
        md5_block(context->state, context->pending);
        context->pending_count = 0;
    }
    for (; length >= 64; p += 64, length -= 64) md5_block(context->state, p);
    if (length) {
        memcpy(context->pending, p, length);
        context->pending_count = (uint32_t)length;
    }
}

void md5_get_hash_bytes(md5_context_t* context, uint8_t digest[16]) {
    if (!context || !digest) return;
    /* The bit length is taken before padding, because md5_add also counts the padding bytes. */
    const uint64_t bits = context->count * 8;
    uint8_t tail[72] = {0x80};
    /* Pads to 56 bytes modulo 64, leaving 8 for the length, and adds at least the 0x80 byte. With
       3 bytes pending the pad is 53 (3 + 53 + 8 = 64); with 60 pending it is 60, which fills two
       blocks. */
    const size_t pad = context->pending_count < 56 ? 56 - context->pending_count : 120 - context->pending_count;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = (uint8_t)(bits >> (8 * i));
    const uint64_t count = context->count;
    md5_add(context, tail, pad);
    md5_add(context, length, 8);
    /* Only the byte count is put back; the hash state now includes the padding, so the context
       needs md5_reset before it hashes another message. */
    context->count = count;
    for (int i = 0; i < 4; ++i) put_le32(digest + 4 * i, context->state[i]);
}

/* ---- Opening ------------------------------------------------------------- */

mxf_file_t* mxf_open(mxf_read_callback_t read_callback, void* user_data, int* status) {
    int ignored = 0;
    /* Lets the rest of the function write the status without testing the pointer each time. */
    if (!status) status = &ignored;
    if (!read_callback) {
        mxf_log(MXF_LOG_ERROR, "read callback is needed");
        *status = MXF_E_ARGUMENT;
        return NULL;
    }
    mxf_file_t* file = (mxf_file_t*)calloc(1, sizeof *file);
    if (!file) {
        mxf_log(MXF_LOG_ERROR, "allocation of administration data structure failed");
        *status = MXF_E_ALLOC;
        return NULL;
    }
    int rc = mxf_file_init(file, 0);
    if (rc < 0) {
        mxf_log(MXF_LOG_ERROR, "mxf_init failed: %ld", (long)rc);
        mxf_release(file);
        free(file);
        *status = rc;
        return NULL;
    }
    /* Set before the parsing steps, which take nothing but the file and so have to find the
       callback there. */
    file->read_callback = read_callback;
    file->user_data = user_data;
    /* Each step runs only if the one before succeeded, and step remembers the last one tried, so
       the single error exit below can name it in the log. */
    const char* step = "mxf_synchronize";
    rc = mxf_synchronize(file, 1);
    if (rc >= 0) {
        step = "mxf_read_init_header";
        rc = mxf_read_init_header(file);
    }
    if (rc >= 0) {
        step = "mxf_init_index_access";
        rc = mxf_init_index_access(file);
    }
    if (rc >= 0) {
        step = "mxf_read_arri_metadata";
        rc = mxf_read_arri_metadata(file);
    }
    /* Any failing step releases everything and returns NULL. On success the status is 0, or 1 when
       the duration is unknown; 1 still comes with a usable file, so callers should test for a
       negative status. */
    if (rc < 0) {
        mxf_log(MXF_LOG_ERROR, "%s failed: %ld", step, (long)rc);
        mxf_release(file);
        free(file);
        *status = rc;
        return NULL;
    }
    *status = (file->state_flags & MXF_STATE_DURATION_UNKNOWN) ? 1 : 0;
    return file;
}

void mxf_close(mxf_file_t* file) {
    if (!file) return;
    mxf_release(file);
    free(file);
}

/* The colour-processing set of the selected generation. */
static int find_colour_set(mxf_file_t* file, buffer_spec_t* set, uint32_t* len_size) {
    /* The header metadata has to be loaded before this search, which is why mxf_open reads the
       metadata as its last step. */
    if (!file->header_metadata || !file->header_metadata_len) return MXF_E_NOT_INIT;
    const buffer_spec_t range = {file->header_metadata, file->header_metadata_len};
    return mxf_find_section_of_generation_with_len(file, set, len_size, &range,
                                                   &mxf_key_arriraw_color_processing_metadata_set);
}

/* An item of the set by label, through the primer pack. */
static int find_item(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size, const mxf_match_key_t* key,
                     buffer_spec_t* value) {
    /* The search receives a pointer to the length size, so it gets a copy and the caller's value
       stays good for the next item of the same set. */
    uint32_t size = len_size;
    return mxf_find_local_tag_via_key(file, value, set, key, &size, 1);
}

int mxf_read_arri_metadata(mxf_file_t* file) {
    if (!file) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    buffer_spec_t set;
    uint32_t len_size = 0;
    int rc = find_colour_set(file, &set, &len_size);
    if (rc < 0) return rc;
    /* The header item is required: without it the whole read fails. The items after it are
       optional, and a missing one does not stop the file from opening. */
    rc = mxf_read_arriraw_header(file, &set, len_size);
    if (rc < 0) return rc;
    rc = mxf_read_arri_lut_data(file, &set, len_size);
    if (rc < 0) return rc;
    rc = mxf_read_arri_video_params(file, &set, len_size);
    /* Missing video parameters or design data are reported as MXF_E_UNAVAILABLE and tolerated;
       other errors, such as a failed allocation, are passed on. */
    if (rc < 0 && rc != MXF_E_UNAVAILABLE) return rc;
    rc = mxf_read_arri_lut_design_data(file, &set, len_size);
    if (rc < 0 && rc != MXF_E_UNAVAILABLE) return rc;
    rc = mxf_read_arri_look_file_information(file, &set, len_size);
    if (rc < 0) return rc;
    /* Has to come last, since it combines the LUT, the video parameters and the look information
       stored by the calls above. */
    return mxf_get_arriraw_look_info(file);
}

int mxf_read_arriraw_header(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size) {
    if (!file || !set) return MXF_E_ARGUMENT;
    buffer_spec_t item;
    int rc = find_item(file, set, len_size, &mxf_key_arriraw_binary_metadata_wrapping, &item);
    if (rc < 0) return rc;
    /* A larger item is refused because the copy has a fixed size; a smaller one is accepted with a
       warning. */
    if (item.len > MXF_ARRI_HEADER_SIZE) {
        mxf_log(MXF_LOG_ERROR, "%s: metadata block is too big (%lu > %d)", __func__, (unsigned long)item.len,
                MXF_ARRI_HEADER_SIZE);
        return MXF_E_MALFORMED;
    }
    if (item.len < MXF_ARRI_HEADER_SIZE)
        mxf_log(MXF_LOG_WARNING, "%s: metadata block smaller (%lu) than expected (%d))", __func__,
                (unsigned long)item.len, MXF_ARRI_HEADER_SIZE);
    uint8_t* copy = (uint8_t*)malloc(MXF_ARRI_HEADER_SIZE);
    if (!copy) {
        mxf_log(MXF_LOG_ERROR, "%s: alloc of arriraw header buffer failed", __func__);
        return MXF_E_ALLOC;
    }
    /* A short item leaves 0xFF in the rest of the header, so the bytes it did not supply are
       defined and differ from zeros. */
    memset(copy, 0xFF, MXF_ARRI_HEADER_SIZE);
    memcpy(copy, item.data, (size_t)item.len);
    /* The old header is freed only once the new copy is complete, so a failure above keeps the
       previous one. */
    free(file->arri_header);
    file->arri_header = copy;
    file->arri_header_size = MXF_ARRI_HEADER_SIZE;
    /* Points at the item where it was found and is not a copy; only arri_header is allocated here. */
    file->arri_header_item = item.data;
    file->arri_header_item_size = item.len;
    return MXF_OK;
}

/* Cube bytes of a cube size, or 0 when they could never fit a look block. */
static uint64_t cube_bytes(uint32_t n) { return (uint64_t)n * n * n * 3u * 2u; }

/* Checks a LUT item and converts its copy to host order; MXF_E_MALFORMED when its
   declared contents run past the item. */
static int convert_lut(uint8_t* lut, uint64_t size) {
    /* The fixed fields take 28 bytes, so this check must precede the reads at 24 and 26. */
    if (size < 28) return MXF_E_MALFORMED;
    const uint32_t n = mxf_read_be16(lut + 24);
    const uint32_t l = mxf_read_be16(lut + 26);
    /* The cube starts after the l bytes that follow the fixed part, rounded up to a multiple of 4:
       l = 33 gives 61, rounded to 64. */
    const uint64_t data = (28u + (uint64_t)l + 3u) & ~(uint64_t)3u;
    /* Three 16-bit samples per cube entry: n = 33 gives 35937 entries and 215622 bytes. With a
       16-bit n the product always fits 64 bits. */
    const uint64_t cube = cube_bytes(n);
    /* Subtracting only after data <= size is known keeps the difference from wrapping. Nothing has
       been converted yet, so a refused LUT is still in its original order. */
    if (data > size || cube > size - data) return MXF_E_MALFORMED;
    be32_to_host(lut + 0);
    be32_to_host(lut + 4);
    be16_to_host(lut + 8);
    be16_to_host(lut + 10);
    be32_to_host(lut + 12);
    be32_to_host(lut + 16);
    be32_to_host(lut + 20);
    be16_to_host(lut + 24);
    be16_to_host(lut + 26);
    /* From here on the fields and samples are read with host16 and host32; the bytes between
       offset 28 and the cube are left as they are. */
    for (uint64_t i = 0; i < cube; i += 2) be16_to_host(lut + data + i);
    return MXF_OK;
}

int mxf_read_arri_lut_data(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size) {
    if (!file || !set) return MXF_E_ARGUMENT;
    for (unsigned index = 0; index < MXF_ARRI_LUT_COUNT; ++index) {
        mxf_match_key_t key = mxf_key_arri_look_3d_lut_data;
        /* The LUT labels differ in their last byte, which carries the index. The full mask makes
           that byte count in the comparison, so each pass finds its own LUT. */
        key.key[15] = (uint8_t)index;
        key.mask[15] = 0xFF;
        buffer_spec_t item;
        int rc = find_item(file, set, len_size, &key, &item);
        /* Any subset of the LUTs may be present; a gap leaves its slot as it was and the search
           goes on. */
        if (rc == MXF_E_NOT_FOUND) continue;
        if (rc < 0) return rc;
        mxf_log(MXF_LOG_PROGRESS, "%s: 3D LUT index %d found", __func__, (int)index);
        /* An empty item still gets one byte, because malloc(0) may return NULL and would look like
           a failed allocation. convert_lut then refuses it for its size. */
        uint8_t* copy = (uint8_t*)malloc(item.len ? (size_t)item.len : 1);
        if (!copy) {
            mxf_log(MXF_LOG_ERROR, "%s: alloc for lut buffer failed", __func__);
            return MXF_E_ALLOC;
        }
        memcpy(copy, item.data, (size_t)item.len);
        if (convert_lut(copy, item.len) < 0) {
            mxf_log(MXF_LOG_WARNING, "%s: 3D LUT %d runs past its item, skipped", __func__, (int)index);
            free(copy);
            continue;
        }
        free(file->lut_buffer[index]);
        file->lut_buffer[index] = copy;
        file->lut_size[index] = item.len;
    }
    return MXF_OK;
}

/* The smallest usable item: a 32-bit and two 16-bit fields (8 bytes), the 32-bit parameters, and
   one 16-bit field after them. */
enum { VIDEO_PARAMS_FIXED = 8 + 4 * MXF_ARRI_VIDEO_PARAM_COUNT + 2 };

int mxf_read_arri_video_params(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size) {
    if (!file || !set) return MXF_E_ARGUMENT;
    buffer_spec_t item;
    int rc = find_item(file, set, len_size, &mxf_key_arri_look_video_parameters_v2, &item);
    /* An item too short for the fixed fields is treated as if it were missing, so the conversions
       below stay within the copy. */
    if (rc == MXF_E_NOT_FOUND || (rc == MXF_OK && item.len < VIDEO_PARAMS_FIXED)) {
        mxf_log(MXF_LOG_WARNING, "%s: no video parameters v2 found", __func__);
        return MXF_E_UNAVAILABLE;
    }
    if (rc < 0) return rc;
    uint8_t* copy = (uint8_t*)malloc((size_t)item.len);
    if (!copy) {
        mxf_log(MXF_LOG_ERROR, "%s: alloc for video parameter buffer failed", __func__);
        return MXF_E_ALLOC;
    }
    memcpy(copy, item.data, (size_t)item.len);
    be32_to_host(copy);
    be16_to_host(copy + 4);
    be16_to_host(copy + 6);
    for (int i = 0; i < MXF_ARRI_VIDEO_PARAM_COUNT; ++i) be32_to_host(copy + 8 + 4 * i);
    be16_to_host(copy + 8 + 4 * MXF_ARRI_VIDEO_PARAM_COUNT);
    free(file->video_params);
    file->video_params = copy;
    file->video_params_size = item.len;
    return MXF_OK;
}

int mxf_read_arri_lut_design_data(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size) {
    if (!file || !set) return MXF_E_ARGUMENT;
    buffer_spec_t item;
    int rc = find_item(file, set, len_size, &mxf_key_arri_look_lut_design_data, &item);
    if (rc == MXF_E_NOT_FOUND) {
        mxf_log(MXF_LOG_WARNING, "%s: no LUT3D design data found", __func__);
        return MXF_E_UNAVAILABLE;
    }
    if (rc < 0) return rc;
    uint8_t* copy = (uint8_t*)malloc(item.len ? (size_t)item.len : 1);
    if (!copy) return MXF_E_ALLOC;
    /* Kept exactly as stored: unlike the LUTs and parameters, nothing in this block is converted
       to host order. */
    memcpy(copy, item.data, (size_t)item.len);
    free(file->lut_design_data);
    file->lut_design_data = copy;
    file->lut_design_data_size = item.len;
    return MXF_OK;
}

/* Look file information: u32, u16, u16, name length n, 64-byte name field, user-data
   length m, m bytes. */
enum { LOOK_INFO_NAME = 10, LOOK_INFO_NAME_FIELD = 64, LOOK_INFO_USER_LENGTH = 74, LOOK_INFO_USER = 76 };

int mxf_read_arri_look_file_information(mxf_file_t* file, const buffer_spec_t* set, uint32_t len_size) {
    if (!file || !set) return MXF_E_ARGUMENT;
    buffer_spec_t item;
    int rc = find_item(file, set, len_size, &mxf_key_arri_look_information, &item);
    if (rc == MXF_E_NOT_FOUND) {
        mxf_log(MXF_LOG_WARNING, "%s: no look file information found", __func__);
        return MXF_OK;
    }
    if (rc < 0) return rc;
    /* The first test guards the length read at offset 74 in the second. User data of 10 bytes
       needs an item of at least 86; a shorter one is skipped without failing the clip. */
    if (item.len < LOOK_INFO_USER || LOOK_INFO_USER + (uint64_t)mxf_read_be16(item.data + LOOK_INFO_USER_LENGTH) > item.len) {
        mxf_log(MXF_LOG_WARNING, "%s: look file information runs past its item, skipped", __func__);
        return MXF_OK;
    }
    uint8_t* copy = (uint8_t*)malloc((size_t)item.len);
    if (!copy) {
        mxf_log(MXF_LOG_ERROR, "%s: alloc for look file information buffer failed", __func__);
        file->look_file_information_size = 0;
        return MXF_E_ALLOC;
    }
    memcpy(copy, item.data, (size_t)item.len);
    be32_to_host(copy);
    be16_to_host(copy + 4);
    be16_to_host(copy + 6);
    /* The name length is converted but not checked here; write_look_names limits it before using
       it. Name and user bytes are copied unchanged. */
    be16_to_host(copy + 8);
    be16_to_host(copy + LOOK_INFO_USER_LENGTH);
    free(file->look_file_information);
    file->look_file_information = copy;
    file->look_file_information_size = item.len;
    return MXF_OK;
}

/* ---- The look block ------------------------------------------------------ */

static const char kVideoParamName[] = "com.arri.act.video_param";

/* A 12-byte section head plus the cube padded to a multiple of 4: for n = 33, 215622 becomes
   215624 and the section 215636 bytes. */
static uint32_t lut_section_size(uint32_t n) { return (uint32_t)(12u + ((cube_bytes(n) + 3u) & ~(uint64_t)3u)); }

/* The fixed fields shared by the block and the template: magic, version and names. */
static void write_look_names(uint8_t* out, const uint8_t* lut, const uint8_t* look_information,
                             uint64_t look_information_size) {
    /* The output must hold at least 164 bytes and the inputs must already be in host order. Bytes
       16 to 35 are left to the caller. */
    memcpy(out, "ARILUT3D", 8);
    put_le32(out + 8, 1);
    put_le32(out + 12, 0);
    /* Clears two 64-byte name fields, at 36 and 100. The copies below write at most 63 bytes each,
       so both names stay zero-terminated. */
    memset(out + 36, 0, 128);
    if (look_information && look_information_size >= LOOK_INFO_USER) {
        uint32_t n = host16(look_information + 8);
        if (n > LOOK_INFO_NAME_FIELD) {
            mxf_log(MXF_LOG_WARNING, "%s: look file name length too long (%u)", __func__, n);
            n = LOOK_INFO_NAME_FIELD;
        }
        if (n > 63) n = 63;
        memcpy(out + 36, look_information + LOOK_INFO_NAME, n);
    }
    if (lut) {
        const uint32_t l = host16(lut + 26);
        /* Copies what follows the first 29 of the l bytes: l = 40 yields 11 characters. With 29 or
           fewer, or a remainder over 63, the field stays empty. */
        if (l > 29 && l - 29 <= 63) memcpy(out + 100, lut + 28 + 29, l - 29);
    }
}

static uint32_t look_user_length(const uint8_t* look_information, uint64_t size) {
    /* 0 stands for no user data, including a block too short to hold the length field. */
    return look_information && size >= LOOK_INFO_USER ? host16(look_information + LOOK_INFO_USER_LENGTH) : 0;
}

int mxf_arri_build_look_block(const uint8_t* lut, uint64_t lut_size, const uint8_t* look_information,
                              uint64_t look_information_size, const uint32_t* video_params, uint8_t* out,
                              uint64_t capacity, uint64_t* size) {
    /* The LUT must be a converted copy, as mxf_read_arri_lut_data stores it; its size is checked
       again here because callers may pass any buffer. */
    if (!lut || !out || !size || lut_size < 28) return MXF_E_ARGUMENT;
    const uint32_t n = host16(lut + 24);
    const uint64_t data = mxf_arriraw_get_lut_data_offset(lut);
    const uint64_t cube = cube_bytes(n);
    if (data > lut_size || cube > lut_size - data) return MXF_E_MALFORMED;
    const uint32_t m = look_user_length(look_information, look_information_size);
    /* The block is laid out as header, user data, LUT section and video parameter section, each
       offset being the end of the part before. With n = 33, no user data and parameters given, the
       total is the header size plus 215636 plus 140. */
    const uint64_t lut_offset = MXF_ARRI_LOOK_HEADER_SIZE + (uint64_t)m;
    const uint64_t lut_section = 12u + ((cube + 3u) & ~(uint64_t)3u);
    const uint64_t vp_offset = lut_offset + lut_section;
    /* A 64-byte name field, plus room for 19 parameters of 4 bytes when they are given;
       MXF_ARRI_VIDEO_PARAM_COUNT must not exceed that. */
    const uint64_t vp_section = video_params ? 140u : 64u;
    const uint64_t total = vp_offset + vp_section;
    *size = total;
    /* The needed size has already been stored, so after MXF_E_TOO_SMALL the caller can tell how
       much was wanted. Nothing has been written to the output at this point. */
    if (total > capacity || total > MXF_ARRI_LOOK_BLOCK_LIMIT) return MXF_E_TOO_SMALL;

    /* Zeroing also fixes the padding and unused bytes, which the digest below covers; leftovers in
       the buffer would otherwise change it. */
    memset(out, 0, (size_t)total);
    write_look_names(out, lut, look_information, look_information_size);
    put_le32(out + 164, (uint32_t)lut_offset);
    put_le32(out + 168, (uint32_t)lut_section);
    put_le32(out + 172, (uint32_t)vp_offset);
    put_le32(out + 176, (uint32_t)vp_section);
    /* 0xFFFFFFFF in both offset and length marks absent user data. */
    put_le32(out + 180, m ? MXF_ARRI_LOOK_HEADER_SIZE : 0xFFFFFFFFu);
    put_le32(out + 184, m ? m : 0xFFFFFFFFu);
    if (m) memcpy(out + MXF_ARRI_LOOK_HEADER_SIZE, look_information + LOOK_INFO_USER, m);

    uint8_t* section = out + lut_offset;
    put_le16(section, n);
    put_le16(section + 2, 0);
    put_le32(section + 4, host32(lut + 12));
    put_le32(section + 8, 0);
    /* The samples are host order in the LUT copy and little-endian in the block, so they are
       rewritten one by one instead of copied in one go. */
    for (uint64_t i = 0; i < cube; i += 2) put_le16(section + 12 + i, host16(lut + data + i));

    uint8_t* params = out + vp_offset;
    memcpy(params, kVideoParamName, sizeof kVideoParamName);
    if (video_params)
        for (int i = 0; i < MXF_ARRI_VIDEO_PARAM_COUNT; ++i) put_le32(params + 64 + 4 * i, video_params[i]);

    put_le32(out + 16, (uint32_t)total);
    md5_context_t md5;
    md5_reset(&md5);
    /* The digest covers byte 36 to the end, so it has to be taken after everything there is
       written. The total size at 16 and the digest's own place at 20 to 35 lie outside it. */
    md5_add(&md5, out + 36, (size_t)(total - 36));
    md5_get_hash_bytes(&md5, out + 20);
    return MXF_OK;
}

int mxf_get_arriraw_look_info(mxf_file_t* file) {
    if (!file) return MXF_E_ARGUMENT;
    /* The old block goes first, so after a failure, or when no suitable LUT exists, the file has
       no look block rather than an outdated one. */
    free(file->look_buffer);
    file->look_buffer = NULL;
    file->look_buffer_size = 0;
    /* LUT 2 is preferred and LUT 0 is the fallback; a clip with just some other index gets no look
       block, which is not an error. */
    const int index = file->lut_buffer[2] ? 2 : (file->lut_buffer[0] ? 0 : -1);
    if (index < 0) return MXF_OK;
    /* Allocated at the upper limit because the real size is known only after building;
       look_buffer_size tells how much of it is used. */
    uint8_t* block = (uint8_t*)malloc(MXF_ARRI_LOOK_BLOCK_LIMIT);
    if (!block) {
        mxf_log(MXF_LOG_ERROR, "%s: failed to allocate metadata buffer", __func__);
        return MXF_E_ALLOC;
    }
    /* The parameters start after the 8 head bytes. An offset of 8 into a malloc block is aligned
       for uint32_t, and the values are already in host order, so they can be read in place. */
    const uint32_t* params = file->video_params ? (const uint32_t*)(file->video_params + 8) : NULL;
    uint64_t size = 0;
    int rc = mxf_arri_build_look_block(file->lut_buffer[index], file->lut_size[index], file->look_file_information,
                                       file->look_file_information_size, params, block, MXF_ARRI_LOOK_BLOCK_LIMIT, &size);
    if (rc == MXF_E_TOO_SMALL)
        mxf_log(MXF_LOG_ERROR, "%s: not enough space for lut %d (%lu)", __func__, index, (unsigned long)size);
    /* The file takes ownership of the block only on success. */
    if (rc < 0) {
        free(block);
        return rc;
    }
    file->look_buffer = block;
    file->look_buffer_size = size;
    return MXF_OK;
}

/* ---- Accessors ----------------------------------------------------------- */

static int ensure_metadata(mxf_file_t* file) { return file->arri_header ? MXF_OK : mxf_read_arri_metadata(file); }

int mxf_get_clip_metadata(mxf_file_t* file, uint8_t* header_out) {
    if (!file || !header_out) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    int rc = ensure_metadata(file);
    if (rc < 0) return rc;
    /* The caller's buffer must hold MXF_ARRI_HEADER_SIZE bytes; it gets a copy it may change, as
       mxf_get_frame_metadata does. */
    memcpy(header_out, file->arri_header, MXF_ARRI_HEADER_SIZE);
    return MXF_OK;
}

uint32_t mxf_arriraw_get_lut_data_offset(const uint8_t* lut) {
    if (!lut) return 0;
    /* The same rounding as in convert_lut, but for a LUT already in host order: a length field of
       10 gives 41 & ~3 = 40. */
    return (28u + host16(lut + 26) + 3u) & ~3u;
}

int mxf_get_clip_lut(mxf_file_t* file, unsigned lut_index, const uint8_t** lut, uint64_t* lut_size,
                     uint8_t* look_template) {
    if (!file || !lut) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    int rc = ensure_metadata(file);
    if (rc < 0) return rc;
    if (lut_index >= MXF_ARRI_LUT_COUNT) {
        mxf_log(MXF_LOG_ERROR, "%s: called with invalid key %d", __func__, (int)lut_index);
        return MXF_E_ARGUMENT;
    }
    if (!file->lut_buffer[lut_index]) {
        mxf_log(MXF_LOG_WARNING, "%s: no LUT data for %d available", __func__, (int)lut_index);
        return MXF_E_UNAVAILABLE;
    }
    *lut = file->lut_buffer[lut_index];
    /* The size is optional. The LUT pointer itself is lent: the file keeps ownership and the
       caller must not free it. */
    if (lut_size) *lut_size = file->lut_size[lut_index];
    if (look_template) {
        const uint8_t* info = file->look_file_information;
        const uint64_t info_size = file->look_file_information_size;
        /* Fills a look header without its sections, needing room for 188 bytes. Offsets that
           depend on the final layout are set to 0xFFFFFFFF, the size field holds just the header
           size, and the digest bytes 20 to 35 keep what the caller had there. */
        write_look_names(look_template, *lut, info, info_size);
        put_le32(look_template + 16, MXF_ARRI_LOOK_HEADER_SIZE);
        put_le32(look_template + 164, 0xFFFFFFFFu);
        put_le32(look_template + 168, lut_section_size(host16(*lut + 24)));
        put_le32(look_template + 172, 0xFFFFFFFFu);
        put_le32(look_template + 176, file->video_params ? 140u : 64u);
        put_le32(look_template + 180, 0xFFFFFFFFu);
        /* Unlike the offsets, the user-data length is already known, so it is given whenever there
           is user data. */
        const uint32_t m = look_user_length(info, info_size);
        put_le32(look_template + 184, m ? m : 0xFFFFFFFFu);
    }
    return MXF_OK;
}

int mxf_get_clip_video_params(mxf_file_t* file, const uint32_t** params) {
    if (!file || !params) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    /* Does not trigger a metadata read of its own as mxf_get_clip_lut may; it answers from what
       mxf_open stored. */
    if (!file->video_params) {
        mxf_log(MXF_LOG_WARNING, "%s: no video parameter v2 data available", __func__);
        return MXF_E_UNAVAILABLE;
    }
    *params = (const uint32_t*)(file->video_params + 8);
    return MXF_OK;
}

int mxf_get_clip_lut_design_data(mxf_file_t* file, const uint8_t** bytes, uint64_t* length) {
    if (!file || !bytes || !length) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    if (!file->lut_design_data) return MXF_E_UNAVAILABLE;
    *bytes = file->lut_design_data;
    *length = file->lut_design_data_size;
    return MXF_OK;
}

int mxf_get_clip_look_information(mxf_file_t* file, const uint8_t** information, uint64_t* length) {
    if (!file || !information) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    if (!file->look_file_information) {
        mxf_log(MXF_LOG_WARNING, "%s: no look file information available", __func__);
        return MXF_E_UNAVAILABLE;
    }
    *information = file->look_file_information;
    /* The length may be left out here, whereas mxf_get_clip_lut_design_data insists on it. */
    if (length) *length = file->look_file_information_size;
    return MXF_OK;
}

int mxf_get_look_meta_buffer(mxf_file_t* file, const uint8_t** bytes, uint64_t* length) {
    if (!file || !bytes || !length) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer!", __func__);
        return MXF_E_ARGUMENT;
    }
    /* Happens for a clip with neither LUT 2 nor LUT 0, since no look block is built then. */
    if (!file->look_buffer || !file->look_buffer_size) return MXF_E_UNAVAILABLE;
    *bytes = file->look_buffer;
    *length = file->look_buffer_size;
    return MXF_OK;
}

/* ---- Frames -------------------------------------------------------------- */

/*
 * The picture metadata set of a frame's system item, read into the scratch buffer:
 * *set covers its value (a run of 0x88-tagged elements with 2-byte lengths).
 */
static int read_picture_metadata_set(mxf_file_t* file, uint64_t frame, buffer_spec_t* set) {
    if (!file->scratch_buffer || file->scratch_size < MXF_LAYOUT_READ_SIZE) {
        mxf_log(MXF_LOG_ERROR, "%s: scratch buffer not initialized", __func__);
        return MXF_E_NOT_INIT;
    }
    uint64_t offset = 0;
    int rc = mxf_get_content_package_offset(file, frame, &offset);
    if (rc < 0) return rc;
    const int64_t got = mxf_file_read(file, file->scratch_buffer, offset, MXF_LAYOUT_READ_SIZE);
    /* A short read counts as an error too, because the search below treats the full
       MXF_LAYOUT_READ_SIZE bytes as valid. */
    if (got != MXF_LAYOUT_READ_SIZE) {
        mxf_log(MXF_LOG_ERROR, "error during read (%d/%s)", (int)got, "content package");
        return MXF_E_READ;
    }
    const buffer_spec_t range = {file->scratch_buffer, MXF_LAYOUT_READ_SIZE};
    /* The continuity check is made only when the file was opened with this flag. */
    if (file->open_flags & MXF_OPEN_CHECK_KEYS) {
        rc = mxf_check_smp_cont_count(file, frame, &range);
        if (rc < 0) return rc;
    }
    uint32_t len_size = 0;
    rc = mxf_find_section_with_len(file, set, &len_size, &range, &mxf_key_picture_metadata_set);
    if (rc < 0) return rc;
    /* An empty set is reported like a missing one, so callers have a single case to handle. */
    if (!set->len) return MXF_E_NOT_FOUND;
    return MXF_OK;
}

/* The next element of a picture metadata set from *at: MXF_OK with *element set,
 * MXF_E_NOT_FOUND past the last one, MXF_E_MALFORMED for a damaged run. */
static int next_picture_metadata_element(const buffer_spec_t* set, uint64_t* at, buffer_spec_t* element) {
    if (*at >= set->len) return MXF_E_NOT_FOUND;
    /* One tag byte and two length bytes must be left before they are read. */
    if (set->len - *at < 3 || set->data[*at] != 0x88) {
        mxf_log(MXF_LOG_ERROR, "%s: parse error in picture metadata set", __func__);
        return MXF_E_MALFORMED;
    }
    const uint64_t length = mxf_read_be16(set->data + *at + 1);
    /* Compared with what remains after the 3 head bytes, so the element cannot reach past the set.
       An element of length 100 at position 0 has its data at 3 and moves the position to 103. */
    if (length > set->len - *at - 3) {
        mxf_log(MXF_LOG_ERROR, "%s: parse error in picture metadata set", __func__);
        return MXF_E_MALFORMED;
    }
    element->data = set->data + *at + 3;
    element->len = length;
    *at += 3 + length;
    return MXF_OK;
}

int mxf_get_frame_dyn_metadata(mxf_file_t* file, uint64_t frame, uint8_t* dynamic_out) {
    if (!file || !dynamic_out) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    buffer_spec_t set;
    int rc = read_picture_metadata_set(file, frame, &set);
    if (rc < 0) return rc;
    uint64_t at = 0;
    buffer_spec_t element;
    /* Elements without a lens unit set, or whose set lacks the tag, are passed over; the first one
       holding the dynamic block ends the search. */
    while ((rc = next_picture_metadata_element(&set, &at, &element)) == MXF_OK) {
        buffer_spec_t lens;
        uint32_t lens_len_size = 0;
        rc = mxf_find_section_with_len(file, &lens, &lens_len_size, &element, &mxf_key_rdd18_lens_unit_metadata_set);
        if (rc == MXF_E_NOT_FOUND) continue;
        if (rc < 0) return rc;
        static const uint8_t tag[2] = {0x82, 0x00};
        const uint8_t* item = NULL;
        rc = mxf_find_local_tag(file, &item, &lens, tag, 2);
        if (rc == MXF_E_NOT_FOUND) continue;
        /* The item pointer is at the tag itself: two tag bytes, two length bytes, then the value.
           All four must lie inside the set before the length is read. */
        if (rc < 0 || !item || (uint64_t)(item - lens.data) + 4 > lens.len) {
            mxf_log(MXF_LOG_ERROR, "%s: parse error in picture metadata set", __func__);
            return MXF_E_MALFORMED;
        }
        const uint64_t size = mxf_read_be16(item + 2);
        /* The size must match exactly, as the copy and the fixed offsets in
           overlay_dynamic_metadata depend on it. */
        if (size != MXF_ARRI_DYNAMIC_BLOCK_SIZE || (uint64_t)(item - lens.data) + 4 + size > lens.len) {
            mxf_log(MXF_LOG_ERROR, "%s: dynamic metadata block has wrong size %lu", __func__, (unsigned long)size);
            return MXF_E_MALFORMED;
        }
        memcpy(dynamic_out, item + 4, MXF_ARRI_DYNAMIC_BLOCK_SIZE);
        return MXF_OK;
    }
    /* The loop ends with MXF_E_NOT_FOUND when the elements run out, or with an error from a
       damaged element. */
    return rc == MXF_E_NOT_FOUND ? MXF_E_NOT_FOUND : rc;
}

/* The RDD 18 items of a unit set: the run of the label table from its first record.
 * *count gets the run's length, 0 when the table does not hold the record. */
static const mxf_match_key_t* const* unit_items(const mxf_match_key_t* first, size_t length, size_t* count) {
    size_t total = 0;
    const mxf_match_key_t* const* table = mxf_key_table(&total);
    /* Compares addresses, not key contents, so first must be the very record the table points to.
       The unit's other items have to follow it directly in the table. */
    for (size_t i = 0; i < total; ++i)
        if (table[i] == first) {
            *count = i + length <= total ? length : 0;
            return table + i;
        }
    *count = 0;
    return table;
}

/* Hands every item of `records` present in the set to `visit`. An item is found under
 * the local tag the primer gives its label, else under its fixed RDD 18 tag. */
static int visit_unit_items(mxf_file_t* file, const buffer_spec_t* unit, const mxf_match_key_t* const* records,
                            size_t count, mxf_acquisition_item_fn visit, void* user) {
    for (size_t i = 0; i < count; ++i) {
        /* The value lies in the scratch buffer, so a visitor that wants to keep it has to copy it
           before the next frame is read. */
        buffer_spec_t value = {NULL, 0};
        uint32_t len_size = 2;
        const int rc = mxf_find_local_tag_via_key(file, &value, unit, records[i], &len_size, 1);
        if (rc == MXF_E_NOT_FOUND) continue;
        if (rc < 0) return rc;
        visit(records[i], value.data, value.len, user);
    }
    return MXF_OK;
}

int mxf_get_frame_acquisition_items(mxf_file_t* file, uint64_t frame, mxf_acquisition_item_fn visit, void* user) {
    if (!file || !visit) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    buffer_spec_t set;
    int rc = read_picture_metadata_set(file, frame, &set);
    if (rc < 0) return rc;
    int found = 0;
    uint64_t at = 0;
    buffer_spec_t element;
    /* Each element is searched for both a lens unit and a camera unit. Not finding one is normal,
       so MXF_E_NOT_FOUND is let through after either search while other errors stop the walk. */
    while ((rc = next_picture_metadata_element(&set, &at, &element)) == MXF_OK) {
        buffer_spec_t unit;
        uint32_t unit_len_size = 0;
        rc = mxf_find_section_with_len(file, &unit, &unit_len_size, &element, &mxf_key_rdd18_lens_unit_metadata_set);
        if (rc == MXF_OK) {
            found = 1;
            size_t count = 0;
            /* The counts 8 and 22 are the lengths of the two runs in the label table; they must be
               kept in step with its order. */
            const mxf_match_key_t* const* items = unit_items(&mxf_key_rdd18_lens_iris, 8, &count);
            rc = visit_unit_items(file, &unit, items, count, visit, user);
        }
        if (rc < 0 && rc != MXF_E_NOT_FOUND) return rc;
        rc = mxf_find_section_with_len(file, &unit, &unit_len_size, &element, &mxf_key_rdd18_camera_unit_metadata_set);
        if (rc == MXF_OK) {
            found = 1;
            size_t count = 0;
            const mxf_match_key_t* const* items = unit_items(&mxf_key_rdd18_camera_auto_exposure_mode, 22, &count);
            rc = visit_unit_items(file, &unit, items, count, visit, user);
        }
        if (rc < 0 && rc != MXF_E_NOT_FOUND) return rc;
    }
    if (rc != MXF_E_NOT_FOUND) return rc;
    /* Finding a unit set is enough for success, even if none of its items was present and visit
       was never called. */
    return found ? MXF_OK : MXF_E_NOT_FOUND;
}

int overlay_dynamic_metadata(uint8_t* header, const uint8_t* dynamic) {
    if (!header || !dynamic) {
        mxf_log(MXF_LOG_ERROR, "%s called wrong", __func__);
        return MXF_E_ARGUMENT;
    }
    /* The checksum is copied byte for byte, while the four-byte fields below are reversed from the
       block's big-endian order to the header's little-endian one. */
    memcpy(header + ARRI_HDR_IMAGE_DATA_CHECKSUM, dynamic, 4);
    put_le32(header + ARRI_HDR_IMAGE_DATA_CHECKSUM_TYPE, 1);
    reverse4(header + ARRI_HDR_EXPOSURE_TIME, dynamic + 80);
    reverse4(header + ARRI_HDR_FOCUS_DISTANCE, dynamic + 164);
    reverse4(header + ARRI_HDR_FOCAL_LENGTH, dynamic + 168);
    reverse4(header + ARRI_HDR_APERTURE, dynamic + 172);
    /* Single bytes, so there is no order to change. The offsets used here reach up to byte 239 of
       the dynamic block. */
    header[ARRI_HDR_LDS_LAG_TYPE] = dynamic[188];
    header[ARRI_HDR_LDS_LAG_VALUE] = dynamic[189];
    reverse4(header + ARRI_HDR_WHITE_BALANCE_FACTOR_R, dynamic + 232);
    reverse4(header + ARRI_HDR_WHITE_BALANCE_FACTOR_B, dynamic + 236);
    return MXF_OK;
}

uint32_t mxf_arri_bcd_timecode(uint32_t project_fps, int drop_frame, uint64_t frame_counter) {
    /* Turns a rate in thousandths into whole frames: 23976 gives 23977 * 1001 = 24000977 and so
       24, and 25000 gives 25. Without the added 1001 the first would come to 23999976 and be cut
       to 23. */
    const uint64_t scaled = (uint64_t)project_fps * 1001u + 1001u;
    /* A rate under 999 would give r = 0 and a division by zero below, so the timecode is 0
       instead. */
    if (scaled < 1000000u) return 0;
    const uint64_t r = scaled / 1000000u;
    /* Frame numbers skipped at each minute but every tenth: 2 at 30, 4 at 60. */
    const uint64_t skip = drop_frame && r % 30 == 0 ? 2 * (r / 30) : 0;
    const uint64_t M = r * 60;
    /* In an hour 54 of the 60 minutes skip numbers, so at 30 with drop frame an hour has 108000 -
       108 = 107892 real frames. */
    const uint64_t H = r * 3600 - 54 * skip;
    const uint64_t F = frame_counter;
    uint64_t h = F / H, m, s, f;
    const uint64_t rest = F % H;
    /* Without skipped numbers this is plain division: at 24, frame 86423 is one hour of 86400
       frames plus 23, or 01:00:00:23. */
    if (!skip) {
        m = rest / M;
        s = (F - M * (m + 60 * h)) / r;
        f = F - r * (s + 60 * (m + 60 * h));
    } else {
        /* Adds the skipped numbers back before dividing, leaving out every tenth minute. At 30,
           frame 1799 stays in minute 0, while 1800 becomes 1802 / 1800 = 1. */
        m = (rest + skip * (rest / M) - skip * (rest / (r * 600))) / M;
        /* Fp restores the numbers skipped in whole hours and d those of the current hour up to
           minute m. For frame 1800, d is 2, s is 0 and f is 1800 + 2 - 1800 = 2, so 00:00:59:29 is
           followed by 00:01:00:02. */
        const uint64_t Fp = F + 54 * skip * h;
        const uint64_t d = skip * (m - m / 10);
        s = (Fp - M * (60 * h + m) + d) / r;
        f = Fp + d - r * (s + 60 * (m + 60 * h));
    }
    /* Wraps at midnight, after the seconds and frames have been worked out with the full hour
       count. */
    h %= 24;
    /* Two decimal digits per byte, frames lowest and hours highest: 01:02:03:04 becomes
       0x01020304. */
    return (uint32_t)((f % 10) | (f / 10) << 4 | (s % 10) << 8 | (s / 10) << 12 | (m % 10) << 16 | (m / 10) << 20 |
                      (h % 10) << 24 | (h / 10) << 28);
}

int mxf_get_frame_metadata(mxf_file_t* file, uint64_t frame, uint8_t* header_out) {
    if (!file || !header_out) {
        mxf_log(MXF_LOG_ERROR, "%s: called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    /* The clip header is the base that the frame's values are laid over, so it must be copied
       first. If the dynamic block then fails to read, header_out holds the clip header without
       frame data. */
    int rc = mxf_get_clip_metadata(file, header_out);
    if (rc < 0) return rc;
    uint8_t dynamic[MXF_ARRI_DYNAMIC_BLOCK_SIZE];
    rc = mxf_get_frame_dyn_metadata(file, frame, dynamic);
    if (rc < 0) return rc;
    overlay_dynamic_metadata(header_out, dynamic);
    /* Frames count from 0 within the file; adding the start timecode gives the counter the header
       carries. */
    const uint64_t counter = frame + file->start_timecode;
    put_le32(header_out + ARRI_HDR_MASTER_TC_FRAME_COUNTER, (uint32_t)counter);
    const uint32_t project = get_le32(header_out + ARRI_HDR_PROJECT_FPS);
    /* The top bit of the timebase field is the drop-frame flag. */
    const int drop = (get_le32(header_out + ARRI_HDR_MASTER_TC_TIMEBASE) >> 31) != 0;
    put_le32(header_out + ARRI_HDR_MASTER_TC_TIMECODE, mxf_arri_bcd_timecode(project, drop, counter));
    return MXF_OK;
}

/* ---- Sound --------------------------------------------------------------- */

int mxf_audio_build_wav_header(uint8_t** header, uint64_t* length, mxf_file_t* file) {
    if (!header || !length || !file) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    /* The zeroed RIFF and data sizes at 4 and 40 stay 0 until mxf_audio_update_wav_sample_count
       fills them in. On success the caller owns the buffer and has to free it. */
    uint8_t* h = (uint8_t*)calloc(1, MXF_ARRI_WAV_HEADER_SIZE);
    if (!h) {
        mxf_log(MXF_LOG_ERROR, "Error: %s could not allocate buffer for WAV header", __func__);
        return MXF_E_ALLOC;
    }
    const uint32_t rate = file->audio_sample_rate;
    const uint32_t bytes = file->quantization_bits / 8;
    memcpy(h, "RIFF", 4);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    put_le32(h + 16, 16);
    /* Format 1 is PCM, and the channel count after it is fixed at one. */
    put_le16(h + 20, 1);
    put_le16(h + 22, 1);
    put_le32(h + 24, rate);
    /* Bytes per second: 48000 samples of 24 bits give 48000 * 3 = 144000. With one channel, the
       block size below equals the sample size. */
    put_le32(h + 28, rate * bytes);
    put_le16(h + 32, bytes);
    put_le16(h + 34, file->quantization_bits);
    memcpy(h + 36, "data", 4);
    *header = h;
    *length = MXF_ARRI_WAV_HEADER_SIZE;
    return MXF_OK;
}

int mxf_audio_update_wav_sample_count(uint8_t* header, uint64_t length, uint64_t sample_count) {
    if (!header || length < MXF_ARRI_WAV_HEADER_SIZE) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    /* Reads channel count and block size back from the header, so it must have been built first.
       48000 samples at 3 bytes give 144000 bytes of data. */
    const uint64_t data = sample_count * get_le16(header + 22) * get_le16(header + 32);
    put_le32(header + 40, (uint32_t)data);
    /* The RIFF size leaves out its own first 8 bytes: with a 44-byte header and 144000 bytes of
       data it is 144036. */
    put_le32(header + 4, (uint32_t)(length + data - 8));
    return MXF_OK;
}

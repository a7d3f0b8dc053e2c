/* KLV primitives of the MXF reader: lengths, key matching, section and local
 * item searches, generation selection, reading through the callback, logging. */
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mxf/mxf_internal.h"

/* Implements the lowest layer of the MXF reader: decoding lengths, matching keys, walking KLVs and
   local items in memory, and reading through the caller's callback. The section searches yield
   pointers into the caller's buffer, the local item searches work on such a set value, and nothing
   is copied, so results live only as long as that buffer. The size of a length field travels
   through in/out arguments, where 0 asks for BER and the size found comes back. Log level and
   handler are process-wide statics shared by all reader states. */
enum { MXF_READ_RETRIES = 10, MXF_LOG_TEXT_SIZE = 1024 };

/* Also tells real records from placeholders, since an all-zero key cannot begin with these bytes. */
static const uint8_t smpte_prefix[4] = {0x06, 0x0E, 0x2B, 0x34};

/* ---- logging ------------------------------------------------------------ */

static int log_level = MXF_LOG_WARNING;
static mxf_log_handler_t log_handler = NULL;

void mxf_log_init(int level, mxf_log_handler_t handler)
{
    /* A level outside the range keeps the former one, while the handler is replaced either way.
       Passing NULL as handler therefore returns to printing on standard output. */
    if (level >= 0 && level <= MXF_LOG_TRACE)
        log_level = level;
    log_handler = handler;
}

int mxf_log_level(void)
{
    return log_level;
}

void mxf_log(int level, const char* format, ...)
{
    if (level > log_level || !format)
        return;
    /* vsnprintf cuts longer messages, so a handler receives at most 1023 characters. */
    char text[MXF_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (log_handler)
        log_handler(text, level);
    else
        printf("%s\n", text);
}

void _dump_hex(const uint8_t* bytes, uint64_t length, int with_address, uint64_t start_address)
{
    if (!bytes) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called with NULL pointer", __func__);
        return;
    }
    if (log_level < MXF_LOG_HEX)
        return;
    /* Sixteen bytes take 48 characters at three each; the longest address prefix is 19 (0x, 16
       digits, a colon), so 68 with the terminator fits into these 80. */
    char line[16 * 3 + 32];
    uint64_t address = start_address;
    for (uint64_t at = 0; at < length; at += 16) {
        size_t used = 0;
        if (with_address)
            used += (size_t)snprintf(line, sizeof line, "0x%08llx:", (unsigned long long)address);
        for (uint64_t i = at; i < length && i < at + 16; ++i)
            used += (size_t)snprintf(line + used, sizeof line - used, " %02x", bytes[i]);
        mxf_log(MXF_LOG_HEX, "%s", line);
        address += 16;
    }
}

void util_dump_hex(const uint8_t* bytes, uint64_t length)
{
    _dump_hex(bytes, length, 0, 0);
}

void util_dump_hex_address(const uint8_t* bytes, uint64_t length, uint64_t start_address)
{
    _dump_hex(bytes, length, 1, start_address);
}

/* ---- small helpers ------------------------------------------------------ */

const uint8_t* mxf_memmem(const uint8_t* haystack, uint64_t haystack_len, const uint8_t* needle,
                          uint64_t needle_len)
{
    /* The length test has to come before last is computed, because haystack_len - needle_len would
       wrap for a needle longer than the haystack. */
    if (!haystack || !needle || needle_len > haystack_len)
        return NULL;
    if (needle_len == 0)
        return haystack;
    const uint8_t* p = haystack;
    /* The last position where the whole needle still fits: with 7 bytes and a needle of 3 it is
       haystack + 4. memchr stops there, so memcmp cannot run past the end. */
    const uint8_t* last = haystack + (haystack_len - needle_len);
    while (p <= last) {
        p = memchr(p, needle[0], (size_t)(last - p) + 1);
        if (!p)
            return NULL;
        if (memcmp(p, needle, (size_t)needle_len) == 0)
            return p;
        ++p;
    }
    return NULL;
}

uint16_t mxf_read_be16(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

uint32_t mxf_read_be32(const uint8_t* p)
{
    /* The casts matter: p[0] would otherwise be promoted to int, and shifting 0x80 or more by 24
       overflows it. */
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

uint64_t mxf_read_be64(const uint8_t* p)
{
    return ((uint64_t)mxf_read_be32(p) << 32) | mxf_read_be32(p + 4);
}

int mxf_add_u64(uint64_t a, uint64_t b, uint64_t* out)
{
    if (a > UINT64_MAX - b)
        return MXF_E_MALFORMED;
    *out = a + b;
    return MXF_OK;
}

int mxf_mul_u64(uint64_t a, uint64_t b, uint64_t* out)
{
    /* Dividing instead of multiplying finds the overflow before it happens; the test for 0 keeps
       the division defined. */
    if (a != 0 && b > UINT64_MAX / a)
        return MXF_E_MALFORMED;
    *out = a * b;
    return MXF_OK;
}

uint32_t mxf_batch_count(const mxf_batch* batch, uint64_t len)
{
    return batch && len >= 8 ? mxf_read_be32(batch) : 0;
}

uint32_t mxf_batch_item_length(const mxf_batch* batch, uint64_t len)
{
    return batch && len >= 8 ? mxf_read_be32(batch + 4) : 0;
}

/* ---- lengths and keys --------------------------------------------------- */

int mxf_parse_length(const uint8_t* bytes, uint64_t available, uint64_t* value, uint32_t* size)
{
    if (!bytes || !value || !size)
        return MXF_E_ARGUMENT;
    /* *size is read before it is written: 0 asks for BER, 1 to 8 for a fixed field. On success it
       holds the bytes the field took, so a caller who needs the requested size again must keep a
       copy. */
    if (*size > 8)
        return MXF_E_RANGE;
    if (*size > 0) {
        if (available < *size)
            return MXF_E_MALFORMED;
        uint64_t v = 0;
        for (uint32_t i = 0; i < *size; ++i)
            v = (v << 8) | bytes[i];
        *value = v;
        return MXF_OK;
    }
    if (available < 1)
        return MXF_E_MALFORMED;
    if (bytes[0] < 0x80) {
        *value = bytes[0];
        *size = 1;
        return MXF_OK;
    }
    /* Long form: the low seven bits count the length bytes that follow. 83 00 01 00 gives n = 3,
       value 256 and size 4. 80 (no count) and counts above 7 are refused. */
    uint32_t n = bytes[0] & 0x7F;
    if (n < 1 || n > 7 || available < (uint64_t)n + 1)
        return MXF_E_MALFORMED;
    uint64_t v = 0;
    for (uint32_t i = 1; i <= n; ++i)
        v = (v << 8) | bytes[i];
    *value = v;
    *size = n + 1;
    return MXF_OK;
}

int mxf_key_bytes_known(const mxf_match_key_t* key)
{
    return key && memcmp(key->key, smpte_prefix, 4) == 0;
}

int mxf_check_key(const uint8_t* candidate, const mxf_match_key_t* key)
{
    if (!candidate || !key)
        return MXF_E_ARGUMENT;
    /* Has to precede the comparison: with a zero key, a candidate of 16 zero bytes would otherwise
       count as a match. */
    if (!mxf_key_bytes_known(key))
        return MXF_E_SMPTE_HEADER;
    uint8_t masked[16];
    for (int i = 0; i < 16; ++i)
        masked[i] = candidate[i] & key->mask[i];
    /* The prefix is compared on its own so that callers can tell bytes that are no label at all
       from a label of another kind. */
    if (memcmp(masked, key->key, 4) != 0) {
        mxf_log(MXF_LOG_WARNING, "%s: mismatch in SMPTE header", __func__);
        return MXF_E_SMPTE_HEADER;
    }
    if (memcmp(masked, key->key, 16) != 0) {
        mxf_log(MXF_LOG_TRACE, "%s: key does not match", __func__);
        return MXF_E_NOT_FOUND;
    }
    return MXF_OK;
}

/* ---- sections ----------------------------------------------------------- */

/* Total size of the KLV at p (key, length field, value), bounded by `available`. */
static int klv_size(const uint8_t* p, uint64_t available, uint64_t* total, uint32_t* len_size,
                    uint64_t* value_len)
{
    /* A KLV needs its 16 key bytes and at least one length byte. */
    if (available < 17)
        return MXF_E_NOT_FOUND;
    uint32_t fs = 0;
    uint64_t len = 0;
    int rc = mxf_parse_length(p + 16, available - 16, &len, &fs);
    if (rc != MXF_OK)
        return rc;
    uint64_t t = 0;
    if (mxf_add_u64(16 + (uint64_t)fs, len, &t) != MXF_OK)
        return MXF_E_MALFORMED;
    *total = t;
    if (len_size)
        *len_size = fs;
    if (value_len)
        *value_len = len;
    return MXF_OK;
}

/* The KLV at p must lie wholly inside the `available` bytes. */
static int whole_klv(const uint8_t* p, uint64_t available, uint64_t* total, uint32_t* len_size, uint64_t* value_len,
                     const char* caller)
{
    int rc = klv_size(p, available, total, len_size, value_len);
    /* The key has already matched here, so too few bytes for a length field means damage and not
       absence. */
    if (rc != MXF_OK)
        return rc == MXF_E_NOT_FOUND ? MXF_E_MALFORMED : rc;
    if (*total > available) {
        mxf_log(MXF_LOG_ERROR, "%s: length error, %llu > %llu", caller, (unsigned long long)*total,
                (unsigned long long)available);
        return MXF_E_MALFORMED;
    }
    return MXF_OK;
}

int mxf_find_section(mxf_file_t* file, const uint8_t** found, const buffer_spec_t* range,
                     const mxf_match_key_t* key)
{
    (void)file;
    if (!found || !key)
        return MXF_E_ARGUMENT;
    if (!range || !range->data || range->len == 0)
        return MXF_E_NOT_FOUND;
    uint64_t at = 0;
    /* The subtraction cannot wrap: at grows only by totals that were smaller than what remained. */
    while (range->len - at >= 16) {
        const uint8_t* p = range->data + at;
        uint64_t remaining = range->len - at;
        /* A match needs only the 16 key bytes. The length behind it is not checked here, which is
           why callers that want the value run whole_klv on the result. */
        if (mxf_check_key(p, key) == MXF_OK) {
            *found = p;
            return MXF_OK;
        }
        uint64_t total = 0;
        int rc = klv_size(p, remaining, &total, NULL, NULL);
        if (rc != MXF_OK)
            return rc;
        /* A skipped KLV that runs past the range ends the search as not found, whereas an
           undecodable length is passed on as an error. */
        if (total > remaining) {
            mxf_log(MXF_LOG_PROGRESS, "%s: reached end of search range", __func__);
            return MXF_E_NOT_FOUND;
        }
        if (total == remaining)
            return MXF_E_NOT_FOUND;
        at += total;
    }
    return MXF_E_NOT_FOUND;
}

int mxf_find_section_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* len_size,
                              const buffer_spec_t* range, const mxf_match_key_t* key)
{
    if (!value || !len_size)
        return MXF_E_ARGUMENT;
    const uint8_t* p = NULL;
    int rc = mxf_find_section(file, &p, range, key);
    if (rc != MXF_OK)
        return rc;
    uint64_t total = 0, len = 0;
    uint32_t fs = 0;
    rc = whole_klv(p, range->len - (uint64_t)(p - range->data), &total, &fs, &len, __func__);
    if (rc != MXF_OK)
        return rc;
    value->data = p + 16 + fs;
    value->len = len;
    *len_size = fs;
    return MXF_OK;
}

int mxf_item_length_size(const uint8_t* set_key, uint32_t* len_size)
{
    uint8_t b = set_key[5];
    if (b & 0x80)
        return MXF_E_MALFORMED;
    /* Bits 5 and 6 of key byte 5 select the size: 53 gives index 2 and 2-byte lengths, 13 gives
       index 0 and BER. */
    static const uint32_t sizes[4] = {0, 1, 2, 4};
    *len_size = sizes[(b >> 5) & 3];
    return MXF_OK;
}

int mxf_find_section_of_generation_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* len_size,
                                            const buffer_spec_t* range, const mxf_match_key_t* key)
{
    if (!file || !value || !len_size || !key)
        return MXF_E_ARGUMENT;
    if (!range || !range->data || range->len == 0)
        return MXF_E_NOT_FOUND;
    buffer_spec_t fallback = {NULL, 0};
    uint32_t fallback_len_size = 0;
    uint64_t at = 0;
    while (at < range->len) {
        buffer_spec_t rest = {range->data + at, range->len - at};
        const uint8_t* p = NULL;
        int rc = mxf_find_section(file, &p, &rest, key);
        if (rc == MXF_E_NOT_FOUND)
            break;
        if (rc != MXF_OK)
            return rc;
        uint64_t total = 0, len = 0;
        uint32_t fs = 0;
        rc = whole_klv(p, rest.len - (uint64_t)(p - rest.data), &total, &fs, &len, __func__);
        if (rc != MXF_OK)
            return rc;
        uint32_t items = 0;
        if (mxf_item_length_size(p, &items) != MXF_OK)
            return MXF_E_MALFORMED;
        buffer_spec_t set = {p + 16 + fs, len};
        buffer_spec_t generation = {NULL, 0};
        /* The lookup overwrites its size argument with the size it met, so it gets a copy; items
           has to keep the set's own setting for the caller. */
        uint32_t gen_len_size = items;
        rc = mxf_find_local_tag_via_key(file, &generation, &set, &mxf_key_generation_uid, &gen_len_size, 1);
        if (rc == MXF_E_NOT_FOUND) {
            /* Each set without a generation replaces the one before, so the last such set wins if
               no generation matches. Sets of another generation are passed over. */
            fallback = set;
            fallback_len_size = items;
        } else if (rc == MXF_OK) {
            if (file->this_generation_uid && generation.len == 16 &&
                memcmp(generation.data, file->this_generation_uid, 16) == 0) {
                *value = set;
                *len_size = items;
                return MXF_OK;
            }
        } else {
            mxf_log(MXF_LOG_ERROR, "%s: parse error within section", __func__);
            return rc;
        }
        /* p points into range->data even though the search ran on rest, so this is an offset from
           the start of the whole range. */
        at = (uint64_t)(p - range->data) + total;
    }
    if (!fallback.data)
        return MXF_E_NOT_FOUND;
    *value = fallback;
    *len_size = fallback_len_size;
    return MXF_OK;
}

/* ---- local items -------------------------------------------------------- */

int mxf_get_local_tag(mxf_file_t* file, uint8_t tag[2], const mxf_match_key_t* key, int use_primer)
{
    if (!tag || !key)
        return MXF_E_ARGUMENT;
    tag[0] = key->local_tag[0];
    tag[1] = key->local_tag[1];
    /* Placeholders keep their default tag: mxf_check_key would answer MXF_E_SMPTE_HEADER for the
       first entry and make the lookup fail. */
    if (!use_primer || !file || !file->primer_pack || !mxf_key_bytes_known(key))
        return MXF_OK;
    const uint8_t* primer = file->primer_pack;
    uint64_t len = file->primer_pack_len;
    uint32_t count = mxf_batch_count(primer, len);
    uint32_t item_length = mxf_batch_item_length(primer, len);
    /* A primer entry is a 2-byte tag followed by a 16-byte label, 18 bytes in all. */
    if (len < 8 || item_length != 18) {
        mxf_log(MXF_LOG_ERROR, "%s detected wrong primer pack element length %lu", __func__,
                (unsigned long)item_length);
        return MXF_E_MALFORMED;
    }
    if ((uint64_t)count * 18 > len - 8) {
        mxf_log(MXF_LOG_ERROR, "%s: primer pack count %lu exceeds its length", __func__, (unsigned long)count);
        return MXF_E_MALFORMED;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* item = primer + 8 + (uint64_t)i * 18;
        int rc = mxf_check_key(item + 2, key);
        if (rc == MXF_OK) {
            tag[0] = item[0];
            tag[1] = item[1];
            return MXF_OK;
        }
        /* An entry that does not begin like a label fails the whole lookup instead of being
           skipped. */
        if (rc == MXF_E_SMPTE_HEADER)
            return rc;
    }
    return MXF_OK;
}

int mxf_find_local_tag(mxf_file_t* file, const uint8_t** item, const buffer_spec_t* set,
                       const uint8_t tag[2], uint32_t len_size)
{
    (void)file;
    if (!item || !set || !tag)
        return MXF_E_ARGUMENT;
    if (!set->data)
        return MXF_E_NOT_FOUND;
    uint64_t at = 0;
    while (at < set->len) {
        const uint8_t* p = set->data + at;
        uint64_t remaining = set->len - at;
        if (remaining < 2) {
            mxf_log(MXF_LOG_ERROR, "%s: found invalid local tag length %llu, remaining %llu", __func__, 0ULL,
                    (unsigned long long)remaining);
            return MXF_E_MALFORMED;
        }
        /* The tag matches before its length is looked at, so the item may still run past the set;
           mxf_find_local_tag_via_key checks that afterwards. */
        if (p[0] == tag[0] && p[1] == tag[1]) {
            mxf_log(MXF_LOG_PROGRESS, "%s: found tag %02x %02x", __func__, tag[0], tag[1]);
            *item = p;
            return MXF_OK;
        }
        /* Reset for each item, because mxf_parse_length replaces a BER request of 0 with the size
           it found. */
        uint32_t fs = len_size;
        uint64_t len = 0;
        int rc = mxf_parse_length(p + 2, remaining - 2, &len, &fs);
        uint64_t total = 0;
        if (rc != MXF_OK || mxf_add_u64(2 + (uint64_t)fs, len, &total) != MXF_OK || total > remaining) {
            mxf_log(MXF_LOG_ERROR, "%s: found invalid local tag length %llu, remaining %llu", __func__,
                    (unsigned long long)len, (unsigned long long)remaining);
            return MXF_E_MALFORMED;
        }
        at += total;
    }
    return MXF_E_NOT_FOUND;
}

int mxf_find_local_tag_via_key(mxf_file_t* file, buffer_spec_t* value, const buffer_spec_t* set,
                               const mxf_match_key_t* key, uint32_t* len_size, int use_primer)
{
    if (!value || !set || !key || !len_size)
        return MXF_E_ARGUMENT;
    uint8_t tag[2];
    int rc = mxf_get_local_tag(file, tag, key, use_primer);
    if (rc != MXF_OK)
        return rc;
    const uint8_t* item = NULL;
    rc = mxf_find_local_tag(file, &item, set, tag, *len_size);
    if (rc != MXF_OK)
        return rc;
    uint64_t remaining = set->len - (uint64_t)(item - set->data);
    uint32_t fs = *len_size;
    uint64_t len = 0;
    rc = mxf_parse_length(item + 2, remaining - 2, &len, &fs);
    uint64_t total = 0;
    if (rc != MXF_OK || mxf_add_u64(2 + (uint64_t)fs, len, &total) != MXF_OK || total > remaining) {
        mxf_log(MXF_LOG_ERROR, "%s: found invalid local tag length %llu, remaining %llu", __func__,
                (unsigned long long)len, (unsigned long long)remaining);
        return MXF_E_MALFORMED;
    }
    value->data = item + 2 + fs;
    value->len = len;
    *len_size = fs;
    return MXF_OK;
}

int mxf_get_fixed_item(mxf_file_t* file, const buffer_spec_t* set, const mxf_match_key_t* key,
                       uint32_t len_size, int use_primer, uint64_t want, const uint8_t** value)
{
    buffer_spec_t item = {NULL, 0};
    uint32_t fs = len_size;
    int rc = mxf_find_local_tag_via_key(file, &item, set, key, &fs, use_primer);
    if (rc != MXF_OK)
        return rc;
    if (item.len != want)
        return MXF_E_MALFORMED;
    *value = item.data;
    return MXF_OK;
}

/* ---- reading ------------------------------------------------------------ */

int mxf_read_partial(mxf_file_t* file, void* buffer, uint64_t offset, uint64_t size, uint64_t* got)
{
    *got = 0;
    if (!file || !buffer) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called with NULL pointer", "mxf_file_read");
        return MXF_E_ARGUMENT;
    }
    if (!file->read_callback) {
        mxf_log(MXF_LOG_ERROR, "Error: %s no read callback set", "mxf_file_read");
        return MXF_E_ARGUMENT;
    }
    uint64_t end = 0;
    /* The end has to fit a signed 64-bit number, since file->position and the result of
       mxf_file_read are signed. */
    if (mxf_add_u64(offset, size, &end) != MXF_OK || end > (uint64_t)INT64_MAX)
        return MXF_E_MALFORMED;
    file->position = (int64_t)offset;
    uint64_t delivered = 0;
    int empty = 0;
    uint8_t* out = buffer;
    while (delivered < size) {
        uint64_t want = size - delivered;
        errno = 0;
        int64_t r = file->read_callback(out + delivered, offset + delivered, want, file->user_data);
        if (r < 0) {
            int e = errno;
            mxf_log(MXF_LOG_ERROR, "error during read (%d/%s)", e, strerror(e));
            return MXF_E_READ;
        }
        if (r == 0) {
            /* Only consecutive empty deliveries count. After the tenth the call still succeeds,
               and the caller sees the shortfall in *got. */
            if (++empty >= MXF_READ_RETRIES)
                break;
            continue;
        }
        empty = 0;
        /* Clamped so that a callback reporting more than was asked cannot push delivered past
           size. */
        delivered += (uint64_t)r > want ? want : (uint64_t)r;
    }
    *got = delivered;
    return MXF_OK;
}

int64_t mxf_file_read(mxf_file_t* file, void* buffer, uint64_t offset, uint64_t size)
{
    uint64_t got = 0;
    int rc = mxf_read_partial(file, buffer, offset, size, &got);
    if (rc != MXF_OK)
        return rc;
    /* A short read is reported as 0 and not as the bytes delivered; code that can use a partial
       result calls mxf_read_partial. */
    if (got < size) {
        mxf_log(MXF_LOG_PROGRESS, "%s: retry count reached", __func__);
        return 0;
    }
    return (int64_t)size;
}

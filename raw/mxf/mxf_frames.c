/* Frame location in an open MXF clip: the content package layout, frame and
 * audio spans, completeness checks, frame counting and recovery. */
#include <string.h>

#include "mxf/mxf_internal.h"

/* Sizes of one stored delta entry and one stored index entry, which the layout code and the index
   lookup require exactly, and the number of leading content package bytes in which a span check
   looks for the picture key. */
enum { DELTA_ENTRY_SIZE = 6, INDEX_ENTRY_SIZE = 15, SPAN_KEY_WINDOW = 532 };

/* Entry count from the batch header in the file. It says nothing about whether the entries are
   really held, so _mxf_init_cp_internals compares it with the array's byte length before any entry
   is read. */
static uint32_t delta_count(const mxf_file_t* file)
{
    return mxf_batch_count(file->delta_entry_array, file->delta_entry_array_len);
}

/* Element Delta of delta entry `i` (the caller has checked i < count). */
static uint32_t element_delta(const mxf_file_t* file, uint32_t i)
{
    /* The batch header takes 8 bytes, and the 32-bit delta follows the first two bytes of its
       entry. Entry 3, for example, is read at 8 + 3 * 6 + 2 = 28. */
    return mxf_read_be32(file->delta_entry_array + 8 + (uint64_t)i * DELTA_ENTRY_SIZE + 2);
}

/* Offset of the first content package: past the body partition's KAG and index bytes. */
static int essence_base(const mxf_file_t* file, uint64_t* base)
{
    /* The pack together with its padding counts as exactly one KAG unit, which holds only because
       the layout code rejects a KAG size smaller than the pack. With a pack at 65536, a KAG size
       of 512 and 1024 index bytes, the base is 67072. */
    uint64_t at = 0;
    if (mxf_add_u64(file->body_partition_offset, file->body_kag_size, &at) != MXF_OK ||
        mxf_add_u64(at, file->body_index_byte_count, &at) != MXF_OK)
        return MXF_E_MALFORMED;
    *base = at;
    return MXF_OK;
}

/* Reads exactly `size` bytes; the end of the data counts as a key mismatch. */
static int read_exact(mxf_file_t* file, uint8_t* buffer, uint64_t offset, uint64_t size)
{
    /* A short read arrives here as 0. Reporting it as MXF_E_NOT_FOUND lets mxf_attempt_recovery
       treat a clip that simply stops like one where other data follows the last frame. */
    int64_t r = mxf_file_read(file, buffer, offset, size);
    if (r < 0)
        return (int)r;
    return r == 0 ? MXF_E_NOT_FOUND : MXF_OK;
}

/* Checks that a frame's position can be computed at all: either edit units have a constant size or
   the index carries an entry array. It reads nothing from the file and does not build the layout. */
int mxf_prepare_index_entry(mxf_file_t* file)
{
    if (!file || !file->header_metadata || !file->delta_entry_array ||
        (file->edit_unit_byte_count == 0 && !(file->state_flags & MXF_STATE_INDEX_ENTRIES))) {
        mxf_log(MXF_LOG_ERROR, "%s: not initialized!", __func__);
        return MXF_E_NOT_INIT;
    }
    return MXF_OK;
}

/* Reads one descriptor item of exactly `want` bytes; *found = 0 when absent. */
static int descriptor_item(mxf_file_t* file, const buffer_spec_t* set, uint32_t items, const mxf_match_key_t* key,
                           uint64_t want, const uint8_t** value, int* found)
{
    /* The two results must be read together. With *found = 0 the return code is the lookup's own;
       with *found = 1 and MXF_E_MALFORMED the item exists but has the wrong size. Callers use this
       to tell an absent item from a damaged one. The value is a pointer to the item's bytes, not a
       copy. */
    buffer_spec_t item = {NULL, 0};
    uint32_t fs = items;
    int rc = mxf_find_local_tag_via_key(file, &item, set, key, &fs, 1);
    *found = rc == MXF_OK;
    if (rc != MXF_OK)
        return rc;
    if (item.len != want)
        return MXF_E_MALFORMED;
    *value = item.data;
    return MXF_OK;
}

/* Fills the audio fields from the sound descriptor of the selected generation. It must run after
   the edit rate is stored, because the sample cadence is derived from it. */
static int init_sound_layout(mxf_file_t* file)
{
    buffer_spec_t range = {file->header_metadata, file->header_metadata_len};
    buffer_spec_t set = {NULL, 0};
    uint32_t items = 0;
    int rc = mxf_find_section_of_generation_with_len(file, &set, &items, &range, file->sound_descriptor_key);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no sound essence descriptor found", "_mxf_init_cp_internals");
        return rc;
    }
    const uint8_t* v = NULL;
    int found = 0;
    rc = descriptor_item(file, &set, items, &mxf_key_file_descriptor_sample_rate,
                         mxf_key_file_descriptor_sample_rate.expected_length, &v, &found);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid sound essence sample rate tag", "_mxf_init_cp_internals");
        return found ? MXF_E_MALFORMED : rc;
    }
    /* Only the first four bytes of the rate item, its numerator, are kept. */
    file->audio_sample_rate = mxf_read_be32(v);
    rc = descriptor_item(file, &set, items, &mxf_key_generic_sound_essence_quantization_bits, 4, &v, &found);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid sound essence quantization bits tag", "_mxf_init_cp_internals");
        return found ? MXF_E_MALFORMED : rc;
    }
    file->quantization_bits = mxf_read_be32(v);
    /* Has to be set before the cadence setup, which refuses to run without it. It is taken back if
       the edit rate turns out to be unknown, so that audio queries do not work with an unset
       cadence. */
    file->audio_present = 1;
    file->audio_element_header_size = MXF_AUDIO_ELEMENT_HEADER_SIZE;
    if (mxf_setup_audio_sample_sequence_from_rate(file) != MXF_OK) {
        file->audio_present = 0;
        mxf_log(MXF_LOG_ERROR, "%s: could not set up audio sample sequence", "_mxf_init_cp_internals");
        return MXF_E_MALFORMED;
    }
    return MXF_OK;
}

/* Derives the fixed layout that all content packages share, from the delta entries, the body
   partition pack, the first picture element and the descriptors. The frame queries call it on
   demand, and once it has succeeded further calls return at once. It overwrites the scratch
   buffer, so nothing kept there survives the first query. */
int _mxf_init_cp_internals(mxf_file_t* file)
{
    if (!file)
        return MXF_E_ARGUMENT;
    if (file->layout_ready)
        return MXF_OK;
    if (!file->header_metadata || !file->delta_entry_array || !file->scratch_buffer ||
        (file->edit_unit_byte_count == 0 && !(file->state_flags & MXF_STATE_INDEX_ENTRIES))) {
        mxf_log(MXF_LOG_ERROR, "%s: not initialized", __func__);
        return MXF_E_NOT_INIT;
    }
    /* 1. delta entries: system item, picture element, one audio element per channel */
    uint64_t dlen = file->delta_entry_array_len;
    uint32_t count = delta_count(file);
    uint32_t entry_length = mxf_batch_item_length(file->delta_entry_array, dlen);
    /* Entries 0 and 1 are the system item and the picture, so fewer than two cannot describe a
       frame. The product is formed in 64 bits so that a huge count cannot wrap, and dlen - 8 is
       reached only after dlen < 8 has been ruled out. */
    if (dlen < 8 || count < 2 || entry_length != DELTA_ENTRY_SIZE || (uint64_t)count * DELTA_ENTRY_SIZE > dlen - 8) {
        mxf_log(MXF_LOG_ERROR, "%s: error in delta entry array", __func__);
        return MXF_E_MALFORMED;
    }
    /* This is the slice number of the picture entry. Only in slice 0 does an element delta count
       from the start of the content package, which is how picture_delta is used below. */
    if (file->delta_entry_array[8 + DELTA_ENTRY_SIZE + 1] != 0) {
        mxf_log(MXF_LOG_ERROR, "%s: error in video delta entry", __func__);
        return MXF_E_MALFORMED;
    }
    uint32_t picture_delta = element_delta(file, 1);

    /* 2. the partition pack after the header metadata: body KAG and index bytes */
    uint64_t at = 0;
    /* The header metadata starts one KAG unit after the header partition pack, so adding its byte
       count leads to where the next partition pack is expected. */
    if (mxf_add_u64(file->header_partition_offset, file->header_kag_size, &at) != MXF_OK ||
        mxf_add_u64(at, file->header_byte_count, &at) != MXF_OK)
        return MXF_E_MALFORMED;
    uint64_t got = 0;
    /* A partial read is enough, since a small file may end within these 512 bytes. From here on,
       got and not the requested size limits what may be parsed. */
    int rc = mxf_read_partial(file, file->scratch_buffer, at, MXF_LAYOUT_READ_SIZE, &got);
    if (rc != MXF_OK)
        return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
    buffer_spec_t range = {file->scratch_buffer, got};
    const uint8_t* pack = NULL;
    rc = mxf_find_section(file, &pack, &range, &mxf_key_generic_partition_pack);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no partition pack key found", __func__);
        return rc;
    }
    /* The key need not be the first thing read, so its distance from the start of the buffer is
       kept to work out the pack's absolute position. */
    uint64_t pack_at = (uint64_t)(pack - file->scratch_buffer);
    uint32_t kag = 0;
    uint64_t index_bytes = 0, pack_size = 0;
    rc = mxf_parse_partition_fields(pack, got - pack_at, &kag, &index_bytes, &pack_size);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid body partition pack", __func__);
        return rc;
    }
    /* essence_base skips the pack by adding one KAG unit. A smaller unit would place the first
       content package inside the pack itself. */
    if ((uint64_t)kag < pack_size) {
        mxf_log(MXF_LOG_ERROR, "%s: body KAG size %lu does not clear its partition pack", __func__,
                (unsigned long)kag);
        return MXF_E_MALFORMED;
    }
    /* These three fields must be stored before essence_base is called, as it reads them from the
       record. If a later step fails they stay set, but layout_ready is still 0 and the next call
       computes them again. */
    file->body_partition_offset = at + pack_at;
    file->body_kag_size = kag;
    file->body_index_byte_count = index_bytes;
    uint64_t base = 0;
    if (essence_base(file, &base) != MXF_OK || mxf_add_u64(base, picture_delta, &at) != MXF_OK)
        return MXF_E_MALFORMED;

    /* 3. the first picture element: its key and length field */
    rc = mxf_read_partial(file, file->scratch_buffer, at, MXF_LAYOUT_READ_SIZE, &got);
    if (rc != MXF_OK)
        return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
    /* 17 bytes are the 16-byte key plus at least one byte of the length field. */
    if (got < 17 || mxf_check_key(file->scratch_buffer, file->picture_wrapping_key) != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no picture wrapping key found", __func__);
        return MXF_E_NOT_FOUND;
    }
    /* Zero selects BER coding and is replaced by the size of the field, which is needed to find
       where the element's value begins. */
    uint32_t fs = 0;
    uint64_t element_len = 0;
    rc = mxf_parse_length(file->scratch_buffer + 16, got - 16, &element_len, &fs);
    if (rc != MXF_OK)
        return rc;
    uint64_t picture_data_offset = 16 + (uint64_t)fs;

    /* 4. the picture descriptor of the selected generation */
    buffer_spec_t header = {file->header_metadata, file->header_metadata_len};
    buffer_spec_t set = {NULL, 0};
    uint32_t items = 0;
    rc = mxf_find_section_of_generation_with_len(file, &set, &items, &header, file->picture_descriptor_key);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no picture essence descriptor found", __func__);
        return rc;
    }
    const uint8_t* v = NULL;
    int found = 0;
    uint32_t image_start = 0;
    /* This is the one optional item of the picture descriptor: if it is absent the image starts
       right at the element's value. If it is present with a wrong size the layout fails. */
    rc = descriptor_item(file, &set, items, &mxf_key_picture_essence_image_start_offset, 4, &v, &found);
    if (rc == MXF_OK) {
        image_start = mxf_read_be32(v);
    } else if (found || rc != MXF_E_NOT_FOUND) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid image start offset tag", __func__);
        return found ? MXF_E_MALFORMED : rc;
    }
    rc = descriptor_item(file, &set, items, &mxf_key_picture_essence_stored_width, 4, &v, &found);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid container height tag", __func__);
        return found ? MXF_E_MALFORMED : rc;
    }
    uint32_t width = mxf_read_be32(v);
    rc = descriptor_item(file, &set, items, &mxf_key_picture_essence_stored_height, 4, &v, &found);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid container height tag", __func__);
        return found ? MXF_E_MALFORMED : rc;
    }
    uint32_t height = mxf_read_be32(v);
    rc = descriptor_item(file, &set, items, &mxf_key_file_descriptor_sample_rate,
                         mxf_key_file_descriptor_sample_rate.expected_length, &v, &found);
    if (rc != MXF_OK) {
        if (found)
            mxf_log(MXF_LOG_ERROR, "%s: invalid sample rate tag", __func__);
        else
            mxf_log(MXF_LOG_ERROR, "%s: no sample rate found in picture essence descriptor", __func__);
        return found ? MXF_E_MALFORMED : rc;
    }
    /* Measured from the start of the content package. With a picture delta of 1024, an 8-byte
       length field and an image start of 16, video_offset is 1024 + 24 + 16 = 1064 and
       picture_data_offset becomes 40. Their difference is again the picture delta, which
       mxf_check_video_frame_complete uses to get back to the key, so both must include
       image_start. */
    uint64_t video_offset = (uint64_t)picture_delta + picture_data_offset + image_start;
    picture_data_offset += image_start;
    if (video_offset > UINT32_MAX) {
        mxf_log(MXF_LOG_ERROR, "%s: video offset out of range", __func__);
        return MXF_E_MALFORMED;
    }
    /* v still points at the sample rate, the last item fetched. Another descriptor_item call
       placed before these two lines would replace it. */
    file->edit_rate_num = mxf_read_be32(v);
    file->edit_rate_den = mxf_read_be32(v + 4);
    file->stored_width = width;
    file->stored_height = height;
    file->picture_data_offset = (uint32_t)picture_data_offset;
    file->video_offset = (uint32_t)video_offset;
    /* Every delta entry after the system item and the picture is one audio channel: 6 entries give
       4 channels. */
    file->audio_channel_count = count - 2;
    mxf_log(MXF_LOG_PROGRESS, "%s: video offset 0x%08lx", __func__, (unsigned long)file->video_offset);
    mxf_log(MXF_LOG_PROGRESS, "%s: video container size %lux%lu", __func__, (unsigned long)width,
            (unsigned long)height);

    /* 5. the sound descriptor and the sample cadence */
    if (file->sound_descriptor_key) {
        rc = init_sound_layout(file);
        if (rc != MXF_OK)
            return rc;
    }
    /* Set last, so that a failure anywhere above leaves the layout unready and the next query
       tries again from the start. */
    file->layout_ready = 1;
    return MXF_OK;
}

/* Picks the number of audio samples per frame from the edit rate. Rates that 48000 samples per
   second do not divide evenly get a base count and a repeating bit pattern that says which frames
   carry one sample more. */
int mxf_setup_audio_sample_sequence_from_rate(mxf_file_t* file)
{
    if (!file || !file->audio_present) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called for uninitialized file", __func__);
        return MXF_E_NOT_INIT;
    }
    static const struct {
        /* A length of 0 means that every frame has the same count. For 29970 the pattern 21 is
           binary 10101, so three of five frames carry 1602 samples and two carry 1601, 8008 in
           all. For 59940 the pattern 27 is 11011, which gives 4 * 801 + 800 = 4004 per five
           frames. */
        uint32_t key, samples, length, pattern;
    } cadences[] = {
        {23976, 2002, 0, 0}, {24000, 2000, 0, 0}, {25000, 1920, 0, 0},  {29970, 1601, 5, 21}, {30000, 1600, 0, 0},
        {48000, 1000, 0, 0}, {50000, 960, 0, 0},  {59940, 800, 5, 27}, {60000, 800, 0, 0},
    };
    uint32_t num = file->edit_rate_num, den = file->edit_rate_den;
    if (den != 0) {
        /* The edit rate in thousandths, rounded down, so that fractional rates can be matched
           exactly: 24000/1001 gives 23976 and 25/1 gives 25000. A rate that misses every table key
           is refused, not rounded to a neighbour. */
        uint32_t key = (uint32_t)(num * 1000u) / den;
        for (size_t i = 0; i < sizeof cadences / sizeof cadences[0]; ++i) {
            if (cadences[i].key == key) {
                file->samples_per_frame = cadences[i].samples;
                file->cadence_length = cadences[i].length;
                file->cadence_pattern = cadences[i].pattern;
                return MXF_OK;
            }
        }
    }
    mxf_log(MXF_LOG_ERROR, "Error: %s does not know edit rate %lu/%lu", __func__, (unsigned long)num,
            (unsigned long)den);
    return MXF_E_RANGE;
}

/* Stream offset of `frame` from an index entry array held in memory. */
static int index_entry_offset(mxf_file_t* file, uint64_t frame, uint64_t* stream_offset)
{
    static const char* name = "mxf_get_content_package_offset";
    const uint8_t* data = file->index_data;
    uint64_t len = file->index_data_len;
    if (!data || file->index_duration == 0) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", name);
        return MXF_E_UNAVAILABLE;
    }
    /* Segments are taken to cover index_duration frames each. With 100 frames per segment, frame
       250 is entry 50 of segment 2. */
    uint64_t s = frame / file->index_duration, i = frame % file->index_duration;
    buffer_spec_t all = {data, len};
    const uint8_t* first = NULL;
    /* The stride is needed only beyond the first segment, so a clip with a single segment works
       without one. */
    if (mxf_find_section(file, &first, &all, &mxf_key_index_table) != MXF_OK || (s > 0 && file->segment_stride == 0)) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", name);
        return MXF_E_UNAVAILABLE;
    }
    uint64_t key_at = (uint64_t)(first - data), step = 0;
    /* Later segments are reached by arithmetic from the first one, not by searching. At least 17
       bytes must remain there for the key and the first byte of the length field. */
    if (mxf_mul_u64(s, file->segment_stride, &step) != MXF_OK || mxf_add_u64(key_at, step, &key_at) != MXF_OK ||
        key_at > len || len - key_at < 17) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", name);
        return MXF_E_UNAVAILABLE;
    }
    const uint8_t* seg = data + key_at;
    /* Confirms that the computed position really is the start of a segment before anything in it
       is trusted as a length or a count. */
    if (mxf_check_key(seg, &mxf_key_index_table) != MXF_OK)
        return MXF_E_MALFORMED;
    uint32_t fs = 0;
    uint64_t seg_len = 0;
    int rc = mxf_parse_length(seg + 16, len - key_at - 16, &seg_len, &fs);
    if (rc != MXF_OK)
        return rc;
    uint64_t value_at = key_at + 16 + fs;
    uint64_t seg_end = 0;
    if (mxf_add_u64(value_at, seg_len, &seg_end) != MXF_OK || seg_end > len)
        seg_end = len; /* the rest of the segment is not held */
    /* The whole entry (and the array header before it) must lie inside both the segment and the held bytes. */
    uint64_t array_at = value_at + file->entry_array_offset;
    /* MXF_E_UNAVAILABLE means that the needed bytes are not held, while MXF_E_MALFORMED is kept
       for bytes that are present but inconsistent. */
    if (array_at > seg_end || seg_end - array_at < 8) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", name);
        return MXF_E_UNAVAILABLE;
    }
    uint32_t entries = mxf_read_be32(data + array_at);
    uint32_t entry_len = mxf_read_be32(data + array_at + 4);
    if (entry_len != INDEX_ENTRY_SIZE) {
        mxf_log(MXF_LOG_ERROR, "%s: can not handle index array element length %lu!", name, (unsigned long)entry_len);
        return MXF_E_MALFORMED;
    }
    /* Once i is below a 32-bit count, the multiplication by 15 that follows cannot overflow. */
    if ((uint64_t)entries <= i) {
        mxf_log(MXF_LOG_ERROR, "%s: element count %lu, need index %lu!", name, (unsigned long)entries,
                (unsigned long)i);
        return MXF_E_MALFORMED;
    }
    /* The 8 bytes are the array's own count and entry length. Entry 50 begins 8 + 50 * 15 = 758
       bytes after array_at, and its 64-bit stream offset follows three leading bytes. */
    uint64_t entry_at = array_at + 8 + i * INDEX_ENTRY_SIZE;
    if (entry_at > seg_end || seg_end - entry_at < INDEX_ENTRY_SIZE) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", name);
        return MXF_E_UNAVAILABLE;
    }
    *stream_offset = mxf_read_be64(data + entry_at + 3);
    return MXF_OK;
}

/* Finds the absolute file position of a frame's content package, the basis of the picture and
   audio spans. The position is the essence base plus either frame * edit_unit_byte_count or the
   stream offset from the index. The first successful call also builds the layout, which may read
   from the file. */
int mxf_get_content_package_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset)
{
    if (!file || !offset)
        return MXF_E_ARGUMENT;
    int rc = mxf_prepare_index_entry(file);
    if (rc != MXF_OK)
        return rc;
    /* While the duration is unknown there is no upper limit, so that mxf_count_frames can probe
       forward until a frame fails. */
    if (!(file->state_flags & MXF_STATE_DURATION_UNKNOWN) && frame >= file->duration) {
        mxf_log(MXF_LOG_ERROR, "%s: frame requested %llu, duration %llu", __func__, (unsigned long long)frame,
                (unsigned long long)file->duration);
        return MXF_E_RANGE;
    }
    /* Checked before the layout is built, so that a clip whose index is not in memory fails
       without reading from the file. */
    if ((file->state_flags & MXF_STATE_INDEX_ENTRIES) && !file->index_data) {
        mxf_log(MXF_LOG_ERROR, "%s: can not load yet!", __func__);
        return MXF_E_UNAVAILABLE;
    }
    rc = _mxf_init_cp_internals(file);
    if (rc != MXF_OK)
        return rc;
    uint64_t base = 0, delta = 0;
    if (essence_base(file, &base) != MXF_OK)
        return MXF_E_MALFORMED;
    /* The index entries take precedence, even if a constant edit unit size is also recorded. With
       a constant size of 1000000 and a base of 67072, frame 3 starts at 3067072. */
    if (file->state_flags & MXF_STATE_INDEX_ENTRIES) {
        rc = index_entry_offset(file, frame, &delta);
        if (rc != MXF_OK)
            return rc;
    } else if (mxf_mul_u64(frame, file->edit_unit_byte_count, &delta) != MXF_OK) {
        return MXF_E_RANGE;
    }
    /* The upper bound keeps the position representable as a signed 64-bit file offset. */
    if (mxf_add_u64(base, delta, offset) != MXF_OK || *offset > (uint64_t)INT64_MAX)
        return MXF_E_RANGE;
    return MXF_OK;
}

/* The length is the distance to the next content package or, for the last frame, to the footer
   partition. A NULL file is caught by the offset query. */
int mxf_get_content_package_length(mxf_file_t* file, uint64_t frame, uint32_t* length)
{
    if (!length)
        return MXF_E_ARGUMENT;
    uint64_t here = 0, next = 0;
    int rc = mxf_get_content_package_offset(file, frame, &here);
    if (rc != MXF_OK)
        return rc;
    /* The second condition covers the largest 64-bit frame number, where frame + 1 wraps to 0.
       While duration is still 0, the footer offset serves as the end for whichever frame is asked
       for. */
    if (frame + 1 < file->duration && frame + 1 != 0) {
        rc = mxf_get_content_package_offset(file, frame + 1, &next);
        if (rc != MXF_OK)
            return rc;
    } else {
        next = file->footer_partition_offset;
    }
    /* Also catches a footer offset of 0, which would otherwise wrap into a huge length. */
    if (next <= here || next - here > UINT32_MAX) {
        mxf_log(MXF_LOG_ERROR, "%s: content package %llu has no valid end", __func__, (unsigned long long)frame);
        return MXF_E_MALFORMED;
    }
    *length = (uint32_t)(next - here);
    return MXF_OK;
}

/* Counted from the start of the content package and the same for every frame, so the frame number
   is neither used nor checked. */
int mxf_get_video_relative_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset)
{
    (void)frame;
    if (!file || !offset)
        return MXF_E_ARGUMENT;
    int rc = _mxf_init_cp_internals(file);
    if (rc != MXF_OK)
        return rc;
    *offset = file->video_offset;
    return MXF_OK;
}

/* Compares the frame number with the 16-bit counter in the system item. A missing or too short
   pack is an error, but a different count only logs a warning, so the caller can still use the
   frame. */
int mxf_check_smp_cont_count(mxf_file_t* file, uint64_t frame, const buffer_spec_t* range)
{
    buffer_spec_t value = {NULL, 0};
    uint32_t fs = 0;
    int rc = mxf_find_section_with_len(file, &value, &fs, range, &mxf_key_system_metadata_pack);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: system metadata pack not found", __func__);
        return rc;
    }
    if (value.len < 7)
        return MXF_E_MALFORMED;
    /* Only the low 16 bits can be compared: frame 65537 is expected to carry the count 1. */
    uint16_t count = mxf_read_be16(value.data + 5);
    if (count != (uint16_t)(frame & 0xFFFF))
        mxf_log(MXF_LOG_WARNING, "%s: cont_count 0x%04lx does not match frame_id 0x%016llx", __func__,
                (unsigned long)count, (unsigned long long)frame);
    return MXF_OK;
}

/* Gives the place and size of a frame's image data. Without MXF_OPEN_CHECK_KEYS a successful
   result is pure arithmetic and does not show that the bytes exist. */
int mxf_get_video_frame_span(mxf_file_t* file, uint64_t frame, uint64_t* offset, uint64_t* length)
{
    if (!file || !offset || !length)
        return MXF_E_ARGUMENT;
    uint64_t cp = 0;
    int rc = mxf_get_content_package_offset(file, frame, &cp);
    if (rc != MXF_OK)
        return rc;
    if (file->open_flags & MXF_OPEN_CHECK_KEYS) {
        if (!file->scratch_buffer) {
            mxf_log(MXF_LOG_ERROR, "%s: scratch buffer not initialized", __func__);
            return MXF_E_NOT_INIT;
        }
        /* Everything in front of the image data is read, which covers the system item and the
           picture element's key, limited to what the scratch buffer can hold. */
        uint64_t want = file->video_offset < file->scratch_size ? file->video_offset : file->scratch_size;
        rc = read_exact(file, file->scratch_buffer, cp, want);
        if (rc != MXF_OK)
            return rc;
        buffer_spec_t range = {file->scratch_buffer, want};
        rc = mxf_check_smp_cont_count(file, frame, &range);
        if (rc != MXF_OK)
            return rc;
        buffer_spec_t window = {file->scratch_buffer, want < SPAN_KEY_WINDOW ? want : SPAN_KEY_WINDOW};
        const uint8_t* key = NULL;
        rc = mxf_find_section(file, &key, &window, file->picture_wrapping_key);
        if (rc != MXF_OK)
            return rc;
    }
    /* The length comes from the stored dimensions at 1.5 bytes per pixel, not from the element's
       length field: 2880 x 1620 gives 6998400 bytes. The cast makes the product 64 bits wide. */
    if (mxf_add_u64(cp, file->video_offset, offset) != MXF_OK)
        return MXF_E_RANGE;
    *length = (uint64_t)file->stored_height * file->stored_width * 3 / 2;
    return MXF_OK;
}

/* Position of a channel's samples within the content package, past the element's 20-byte key and
   length field. It is the same for every frame, so the frame number is ignored. */
int mxf_get_audio_relative_offset(mxf_file_t* file, uint64_t frame, unsigned channel, uint64_t* offset)
{
    (void)frame;
    if (!file || !offset)
        return MXF_E_ARGUMENT;
    int rc = _mxf_init_cp_internals(file);
    if (rc != MXF_OK)
        return rc;
    if (!file->audio_present)
        return MXF_E_UNAVAILABLE;
    /* element_delta does no check of its own. Because the channel count is the entry count minus
       2, this test also keeps channel + 2 inside the delta array. */
    if (channel >= file->audio_channel_count)
        return MXF_E_RANGE;
    *offset = (uint64_t)element_delta(file, channel + 2) + MXF_AUDIO_ELEMENT_HEADER_SIZE;
    return MXF_OK;
}

/* Unlike the offset queries this one does not build the layout, so one of them must have succeeded
   first. */
int mxf_get_audio_samples(mxf_file_t* file, uint64_t frame, uint32_t* samples)
{
    if (!file || !samples)
        return MXF_E_ARGUMENT;
    if (!file->layout_ready || !file->audio_present) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called for uninitialized file", __func__);
        return MXF_E_NOT_INIT;
    }
    if (!(file->state_flags & MXF_STATE_DURATION_UNKNOWN) && frame >= file->duration) {
        mxf_log(MXF_LOG_ERROR, "Error: %s frame id out of range (%llu)", __func__, (unsigned long long)frame);
        return MXF_E_RANGE;
    }
    /* The pattern's lowest bit belongs to frame 0 of each cycle. At 29970, frame 7 uses bit 2 of
       10101, which is set, and gets 1602 samples; frame 8 uses bit 3 and gets 1601. */
    uint32_t n = file->samples_per_frame;
    if (file->cadence_length)
        n += (file->cadence_pattern >> (frame % file->cadence_length)) & 1;
    *samples = n;
    return MXF_OK;
}

/* Where channel `channel`'s samples of `frame` begin, and how many there are. */
static int audio_position(mxf_file_t* file, uint64_t frame, unsigned channel, uint64_t* start, uint32_t* samples)
{
    /* The order matters: the offset query builds the layout that mxf_get_audio_samples insists on. */
    uint64_t cp = 0, rel = 0;
    int rc = mxf_get_content_package_offset(file, frame, &cp);
    if (rc == MXF_OK)
        rc = mxf_get_audio_relative_offset(file, frame, channel, &rel);
    if (rc == MXF_OK)
        rc = mxf_get_audio_samples(file, frame, samples);
    if (rc != MXF_OK)
        return rc;
    return mxf_add_u64(cp, rel, start) == MXF_OK ? MXF_OK : MXF_E_RANGE;
}

int mxf_get_audio_frame_span(mxf_file_t* file, uint64_t frame, unsigned channel, uint64_t* offset,
                             uint64_t* length)
{
    if (!file || !offset || !length)
        return MXF_E_ARGUMENT;
    uint64_t at = 0;
    uint32_t samples = 0;
    int rc = audio_position(file, frame, channel, &at, &samples);
    if (rc != MXF_OK)
        return rc;
    if (file->open_flags & MXF_OPEN_CHECK_KEYS) {
        uint8_t head[MXF_AUDIO_ELEMENT_HEADER_SIZE];
        /* The subtraction cannot go below zero, since the relative offset already includes these
           20 bytes. */
        rc = read_exact(file, head, at - MXF_AUDIO_ELEMENT_HEADER_SIZE, sizeof head);
        if (rc == MXF_OK)
            rc = mxf_check_key(head, file->sound_wrapping_key);
        if (rc != MXF_OK)
            return rc;
    }
    *offset = at;
    *length = (uint64_t)samples * 3;
    return MXF_OK;
}

/* An unknown duration sets *frames to 0 and also returns an error, so a caller can tell it from a
   clip that really has no frames. */
int mxf_get_duration(mxf_file_t* file, uint64_t* frames)
{
    if (!file || !frames)
        return MXF_E_ARGUMENT;
    if (file->state_flags & MXF_STATE_DURATION_UNKNOWN) {
        *frames = 0;
        return MXF_E_UNAVAILABLE;
    }
    *frames = file->duration;
    return MXF_OK;
}

int mxf_get_number_of_audio_channels(mxf_file_t* file, unsigned* count)
{
    if (!file || !count)
        return MXF_E_ARGUMENT;
    int rc = _mxf_init_cp_internals(file);
    if (rc != MXF_OK)
        return rc;
    if (!file->audio_present)
        return MXF_E_UNAVAILABLE;
    *count = file->audio_channel_count;
    return MXF_OK;
}

/* Decides whether a frame's picture was written in full: the element must start with the picture
   key, and whatever lies behind its stated length must start with an expected key. This is found
   with two 24-byte reads, without touching the image data. */
int mxf_check_video_frame_complete(mxf_file_t* file, uint64_t frame)
{
    if (!file || !file->scratch_buffer)
        return MXF_E_ARGUMENT;
    uint64_t cp = 0;
    int rc = mxf_get_content_package_offset(file, frame, &cp);
    if (rc != MXF_OK)
        return rc;
    /* Taking off the key, the length field and the image start leads back to the first byte of the
       picture element. */
    uint64_t key_at = cp + file->video_offset - file->picture_data_offset;
    uint8_t probe[MXF_CHECK_READ_SIZE];
    rc = read_exact(file, probe, key_at, sizeof probe);
    if (rc == MXF_OK)
        rc = mxf_check_key(probe, file->picture_wrapping_key);
    if (rc != MXF_OK)
        return rc;
    uint32_t fs = 0;
    uint64_t len = 0, end = 0;
    rc = mxf_parse_length(probe + 16, sizeof probe - 16, &len, &fs);
    if (rc != MXF_OK)
        return rc;
    if (mxf_add_u64(key_at + 16 + fs, len, &end) != MXF_OK)
        return MXF_E_MALFORMED;
    /* All 24 bytes must be there, so a picture that ends exactly at the end of the data counts as
       incomplete. */
    rc = read_exact(file, probe, end, sizeof probe);
    if (rc != MXF_OK)
        return rc;
    /* Either padding or directly the first sound element may follow the picture. If neither
       matches, the result of the fill item check is returned. */
    rc = mxf_check_key(probe, &mxf_key_fill_item);
    if (rc != MXF_OK && file->audio_present && mxf_check_key(probe, file->sound_wrapping_key) == MXF_OK)
        rc = MXF_OK;
    return rc;
}

/* The same test for one audio element, except that its end is computed from the cadence and not
   from the element's length field, and only a fill item is accepted behind it. */
int mxf_check_audio_frame_complete(mxf_file_t* file, uint64_t frame, unsigned channel)
{
    if (!file)
        return MXF_E_ARGUMENT;
    uint64_t start = 0, end = 0;
    uint32_t samples = 0;
    int rc = audio_position(file, frame, channel, &start, &samples);
    if (rc != MXF_OK)
        return rc;
    uint8_t probe[MXF_CHECK_READ_SIZE];
    rc = read_exact(file, probe, start - MXF_AUDIO_ELEMENT_HEADER_SIZE, sizeof probe);
    if (rc == MXF_OK)
        rc = mxf_check_key(probe, file->sound_wrapping_key);
    if (rc != MXF_OK)
        return rc;
    if (mxf_add_u64(start, (uint64_t)samples * 3, &end) != MXF_OK)
        return MXF_E_MALFORMED;
    rc = read_exact(file, probe, end, sizeof probe);
    if (rc == MXF_OK)
        rc = mxf_check_key(probe, &mxf_key_fill_item);
    return rc;
}

/* Counts complete frames from frame 0 up to the first one that fails. The loop ends only on a
   failure, so the result is never MXF_OK: *count holds the number, and the code tells why counting
   stopped. */
int mxf_count_frames(mxf_file_t* file, uint64_t* count)
{
    if (!file || !count)
        return MXF_E_ARGUMENT;
    *count = 0;
    int rc = mxf_prepare_index_entry(file);
    if (rc == MXF_OK)
        rc = _mxf_init_cp_internals(file);
    if (rc != MXF_OK)
        return rc;
    uint64_t n = 0;
    for (;;) {
        rc = mxf_check_video_frame_complete(file, n);
        /* A frame counts only if the picture and every channel are complete. The first failure
           skips the remaining channels. */
        for (unsigned c = 0; rc == MXF_OK && file->audio_present && c < file->audio_channel_count; ++c)
            rc = mxf_check_audio_frame_complete(file, n, c);
        if (n == 0 && file->footer_partition_offset == 0 && (file->state_flags & MXF_STATE_DURATION_UNKNOWN))
            file->footer_partition_offset = (uint64_t)file->position;
        if (rc != MXF_OK)
            break;
        ++n;
    }
    *count = n;
    mxf_log(MXF_LOG_PROGRESS, "%s: found %llu complete frames, res %ld", __func__, (unsigned long long)n, (long)rc);
    return rc;
}

/* Determines the duration by counting and makes it the clip's duration. The optional record can be
   handed to mxf_apply_recovery later, to spare a newly opened state the same walk over the clip. */
int mxf_attempt_recovery(mxf_file_t* file, mxf_recovery_t* recovery)
{
    if (!file)
        return MXF_E_ARGUMENT;
    uint64_t n = 0;
    int rc = mxf_count_frames(file, &n);
    /* These two codes mean that the data ended or that other bytes stood where a key was due,
       which is how an interrupted recording stops. Read errors and the like give no reliable count
       and are passed on. So is MXF_E_RANGE, which ends the count when all frames of a known
       duration are complete. */
    if (rc != MXF_E_NOT_FOUND && rc != MXF_E_SMPTE_HEADER) {
        mxf_log(MXF_LOG_WARNING, "%s: failed, res %ld", __func__, (long)rc);
        return rc;
    }
    mxf_log(MXF_LOG_PROGRESS, "%s: success, res %ld", __func__, (long)rc);
    /* With the flag cleared, frame numbers from n upwards are rejected with MXF_E_RANGE from now
       on. */
    file->state_flags &= ~(uint32_t)MXF_STATE_DURATION_UNKNOWN;
    file->duration = n;
    if (recovery) {
        memcpy(recovery->umid, file->material_package_umid, MXF_UMID_SIZE);
        recovery->frames = n;
    }
    return MXF_OK;
}

/* Takes over an earlier count without reading the file. The frame number itself is not checked
   against the data. */
int mxf_apply_recovery(mxf_file_t* file, const mxf_recovery_t* recovery)
{
    if (!file || !recovery)
        return MXF_E_ARGUMENT;
    /* The UMID ties the count to one clip. A record from another clip is refused before anything
       is changed. */
    if (memcmp(recovery->umid, file->material_package_umid, MXF_UMID_SIZE) != 0) {
        mxf_log(MXF_LOG_ERROR, "%s: UMID mismatch", __func__);
        return MXF_E_ARGUMENT;
    }
    file->state_flags &= ~(uint32_t)MXF_STATE_DURATION_UNKNOWN;
    file->duration = recovery->frames;
    return MXF_OK;
}

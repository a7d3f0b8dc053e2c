/* Opening an MXF clip: the header partition pack, the header metadata and the
 * first index table segment. */
#include <stdlib.h>
#include <string.h>

#include "mxf/mxf_internal.h"

/* Header metadata larger than this is refused; it is read in growing pieces,
 * so a short file never makes the reader allocate much beyond its own size. */
#define MXF_MAX_HEADER_BYTES ((uint64_t)256 << 20)
/* The first read asks for 1 MiB and the total held then doubles, so the largest accepted size of
   256 MiB takes nine reads. */
#define MXF_HEADER_READ_PIECE ((uint64_t)1 << 20)

/* mxf_synchronize compares all 11 bytes when it has to record the header offset and just the first
   4 when it does not. */
static const uint8_t partition_prefix[11] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};

/* Must run before the other calls on this struct, because they refuse to work without the scratch
   buffer. Use it on a new or released struct: the memset drops pointers without freeing them. */
int mxf_file_init(mxf_file_t* file, uint32_t open_flags)
{
    if (!file) {
        mxf_log(MXF_LOG_ERROR, "%s called wrong", __func__);
        return MXF_E_ARGUMENT;
    }
    /* Zeroing comes before the allocation so that mxf_release finds NULL pointers to free even
       when the allocation below fails. */
    memset(file, 0, sizeof *file);
    file->open_flags = open_flags;
    file->scratch_buffer = malloc(MXF_SCRATCH_SIZE);
    if (!file->scratch_buffer) {
        mxf_log(MXF_LOG_ERROR, "alloc of scratch buffer failed");
        return MXF_E_ALLOC;
    }
    file->scratch_size = MXF_SCRATCH_SIZE;
    return MXF_OK;
}

/* Searches one window, starting at the current position, for a partition key and moves the
   position to the first hit. With record_offset set the hit also becomes header_partition_offset,
   which mxf_read_init_header reads from. Starting at 0 with a hit at byte 512, both end up as 512.
   The position stays as it was on failure, and the scratch buffer is overwritten either way. */
int mxf_synchronize(mxf_file_t* file, int record_offset)
{
    if (!file)
        return MXF_E_ARGUMENT;
    if (!file->scratch_buffer) {
        mxf_log(MXF_LOG_ERROR, "%s: scratch buffer not initialized", __func__);
        return MXF_E_NOT_INIT;
    }
    /* A negative position is treated as the start of the file. */
    uint64_t start = file->position < 0 ? 0 : (uint64_t)file->position;
    uint64_t want = MXF_SYNC_READ_SIZE < file->scratch_size ? MXF_SYNC_READ_SIZE : file->scratch_size;
    uint64_t got = 0;
    int rc = mxf_read_partial(file, file->scratch_buffer, start, want, &got);
    /* Argument errors pass through unchanged; every other read failure is reported as MXF_E_READ. */
    if (rc != MXF_OK)
        return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
    /* The search stops at the bytes really read, so leftovers from an earlier use of the scratch
       buffer cannot match. */
    const uint8_t* hit = mxf_memmem(file->scratch_buffer, got, partition_prefix, record_offset ? 11 : 4);
    if (!hit) {
        mxf_log(MXF_LOG_ERROR, "%s: no header partition pack found", __func__);
        return MXF_E_NO_PARTITION;
    }
    uint64_t run_in = (uint64_t)(hit - file->scratch_buffer);
    file->position = (int64_t)(start + run_in);
    if (record_offset)
        file->header_partition_offset = start + run_in;
    return MXF_OK;
}

/* Reads a few fields of a partition pack whose key the caller has already located; the key itself
   is not checked here. pack_size covers key, length field and value: a 4-byte length field and a
   120-byte value give 140. */
int mxf_parse_partition_fields(const uint8_t* bytes, uint64_t available, uint32_t* kag,
                               uint64_t* index_byte_count, uint64_t* pack_size)
{
    /* 16 key bytes plus at least one byte of length field. */
    if (available < 17)
        return MXF_E_MALFORMED;
    uint32_t fs = 0;
    uint64_t len = 0;
    int rc = mxf_parse_length(bytes + 16, available - 16, &len, &fs);
    if (rc != MXF_OK)
        return rc;
    uint64_t value_at = 16 + (uint64_t)fs;
    /* The last field read, the index byte count at 40, ends at byte 48 of the value. Both the
       declared length and the bytes really held must reach that far. */
    if (len < 48 || available < value_at + 48)
        return MXF_E_MALFORMED;
    const uint8_t* v = bytes + value_at;
    *kag = mxf_read_be32(v + 4);
    *index_byte_count = mxf_read_be64(v + 40);
    return mxf_add_u64(value_at, len, pack_size);
}

/* Works on the scratch buffer, which the caller must have filled with MXF_PARTITION_READ_SIZE
   bytes from the pack's key onward, zero-padded when the source is shorter. It stores the offsets
   and sizes, then picks the picture and sound keys from the essence container labels. */
int _mxf_parse_header_partition_pack(mxf_file_t* file)
{
    if (!file || !file->scratch_buffer)
        return MXF_E_ARGUMENT;
    const uint8_t* pack = file->scratch_buffer;
    const uint64_t held = MXF_PARTITION_READ_SIZE;
    int rc = mxf_check_key(pack, &mxf_key_header_partition_pack);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: no header partition pack", __func__);
        return rc;
    }
    uint32_t fs = 0;
    uint64_t len = 0;
    rc = mxf_parse_length(pack + 16, held - 16, &len, &fs);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: invalid partition pack length", __func__);
        return rc;
    }
    uint64_t value_at = 16 + (uint64_t)fs;
    /* 88 bytes is the fixed part of the value; the container labels start right behind it. */
    if (len < 88 || value_at + 88 > held) {
        mxf_log(MXF_LOG_ERROR, "%s: partition pack too short (%llu)", __func__, (unsigned long long)len);
        return MXF_E_MALFORMED;
    }
    const uint8_t* v = pack + value_at;
    uint32_t kag = mxf_read_be32(v + 4);
    uint64_t footer = mxf_read_be64(v + 24);
    uint64_t header_bytes = mxf_read_be64(v + 32);
    uint64_t index_bytes = mxf_read_be64(v + 40);
    uint32_t count = mxf_read_be32(v + 80);
    uint32_t item_length = mxf_read_be32(v + 84);
    /* With a 4-byte length field and two labels this is 20 + 88 + 32 = 140. The count is widened
       before multiplying, so even a huge one cannot wrap and slip under the limits below. */
    uint64_t labels_end = value_at + 88 + (uint64_t)count * 16;
    if (count < 1 || count > 3 || item_length != 16 || labels_end > held || labels_end > value_at + len) {
        mxf_log(MXF_LOG_ERROR, "%s: error setting up essence containers", __func__);
        return MXF_E_MALFORMED;
    }
    /* The header metadata is taken to start one KAG after the pack's key; a
     * KAG that does not clear the pack itself would read the pack as metadata. */
    if ((uint64_t)kag < value_at + len) {
        mxf_log(MXF_LOG_ERROR, "%s: KAG size %lu does not clear the partition pack (%llu bytes)", __func__,
                (unsigned long)kag, (unsigned long long)(value_at + len));
        return MXF_E_MALFORMED;
    }
    /* Nothing is stored before this point, so a pack rejected by the checks above leaves the
       earlier values untouched. A pack without a usable picture label fails later, after these
       fields have changed. */
    file->header_kag_size = kag;
    file->footer_partition_offset = footer;
    file->header_byte_count = header_bytes;
    file->header_partition_status = pack[14];
    /* Cleared so that a second parse does not keep keys chosen from an earlier pack. */
    file->picture_wrapping_key = NULL;
    file->picture_descriptor_key = NULL;
    file->sound_wrapping_key = NULL;
    file->sound_descriptor_key = NULL;
    /* The first label that matches a picture format wins, and later labels are then tested for
       sound alone. If an MPEG label comes first, it is chosen when MXF_OPEN_MPEG is set; without
       the flag it is passed over and the next label gets its turn. */
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* label = v + 88 + (uint64_t)i * 16;
        if (!file->picture_wrapping_key) {
            if (mxf_check_key(label, &mxf_key_arriraw_picture_essence_container) == MXF_OK) {
                file->picture_wrapping_key = &mxf_key_arriraw_picture_essence_frame_wrapping;
                file->picture_descriptor_key = &mxf_key_arriraw_picture_essence_descriptor;
                mxf_log(MXF_LOG_PROGRESS, "%s: detected ARRIRAW picture essence", __func__);
                continue;
            }
            if ((file->open_flags & MXF_OPEN_MPEG) &&
                mxf_check_key(label, &mxf_key_picture_essence_container_mpeg) == MXF_OK) {
                file->picture_wrapping_key = &mxf_key_mpeg_picture_essence_wrapping;
                file->picture_descriptor_key = &mxf_key_mpeg_picture_essence_descriptor;
                mxf_log(MXF_LOG_PROGRESS, "%s: detected MPEG picture essence", __func__);
                continue;
            }
        }
        /* Sound is optional: without a matching label both sound keys stay NULL and the parse
           still succeeds. */
        if (!file->sound_wrapping_key && mxf_check_key(label, &mxf_key_aes_audio_frame_wrapped_container) == MXF_OK) {
            file->sound_wrapping_key = &mxf_key_aes_audio_frame_wrapping;
            file->sound_descriptor_key = &mxf_key_aes3_sound_essence_descriptor;
            mxf_log(MXF_LOG_PROGRESS, "%s: detected AES3 sound essence", __func__);
        }
    }
    if (!file->picture_wrapping_key) {
        mxf_log(MXF_LOG_ERROR, "%s: can not handle video essence", __func__);
        return MXF_E_ESSENCE;
    }
    /* Decides where mxf_init_index_access looks first: a nonzero count sends it to the header
       metadata. */
    file->index_in_header = index_bytes != 0;
    return MXF_OK;
}

/* Reads the header metadata in growing pieces. */
static int read_header_metadata(mxf_file_t* file, uint64_t offset, uint64_t size)
{
    /* The caller guarantees a nonzero size of at most MXF_MAX_HEADER_BYTES. Nothing in the file
       struct changes until the whole block has been read. */
    uint64_t have = 0;
    uint8_t* buffer = NULL;
    while (have < size) {
        /* For a size of 5 MiB the targets are 1, 2, 4 and 5 MiB, the last one clipped to the size. */
        uint64_t target = have == 0 ? MXF_HEADER_READ_PIECE : have * 2;
        if (target > size)
            target = size;
        /* The result goes into a second pointer because a failed realloc leaves the old block
           allocated, and it still has to be freed. */
        uint8_t* grown = realloc(buffer, (size_t)target);
        if (!grown) {
            free(buffer);
            mxf_log(MXF_LOG_ERROR, "alloc of header buffer failed");
            return MXF_E_ALLOC;
        }
        buffer = grown;
        uint64_t got = 0;
        int rc = mxf_read_partial(file, buffer + have, offset + have, target - have, &got);
        if (rc != MXF_OK) {
            free(buffer);
            return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
        }
        have += got;
        /* A short read means the file ended early. Past this check have equals target, which keeps
           the doubling exact. */
        if (have < target) {
            free(buffer);
            mxf_log(MXF_LOG_ERROR, "error during read (%d/%s)", 0, "header metadata ends before its byte count");
            return MXF_E_READ;
        }
    }
    file->header_metadata = buffer;
    file->header_metadata_len = size;
    /* Marks the block as heap memory belonging to the struct, to be freed on release or before the
       next header is loaded. */
    file->header_metadata_owned = 1;
    return MXF_OK;
}

/* Opens the header from the file. header_partition_offset must already be right, either as
   recorded by mxf_synchronize or 0 after mxf_file_init. The pack is parsed first because its KAG
   and header byte count say where the metadata lies and how long it is. */
int mxf_read_init_header(mxf_file_t* file)
{
    if (!file || !file->scratch_buffer)
        return MXF_E_ARGUMENT;
    uint64_t got = 0;
    int rc = mxf_read_partial(file, file->scratch_buffer, file->header_partition_offset, MXF_PARTITION_READ_SIZE, &got);
    if (rc != MXF_OK)
        return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
    /* Padding with zeros keeps old scratch contents from being parsed as part of the pack when the
       file is shorter than the read size. */
    memset(file->scratch_buffer + got, 0, MXF_PARTITION_READ_SIZE - got);
    rc = _mxf_parse_header_partition_pack(file);
    if (rc != MXF_OK)
        return rc;
    if (file->header_byte_count == 0 || file->header_byte_count > MXF_MAX_HEADER_BYTES) {
        mxf_log(MXF_LOG_ERROR, "%s: header byte count %llu out of range", __func__,
                (unsigned long long)file->header_byte_count);
        return MXF_E_MALFORMED;
    }
    /* With the pack at 0, a KAG of 512 and a byte count of 16384, the metadata runs from 512 to
       16896. The end must also fit in a signed 64-bit value, the type used for file positions. */
    uint64_t at = 0, end = 0;
    if (mxf_add_u64(file->header_partition_offset, file->header_kag_size, &at) != MXF_OK ||
        mxf_add_u64(at, file->header_byte_count, &end) != MXF_OK || end > (uint64_t)INT64_MAX)
        return MXF_E_MALFORMED;
    if (file->header_metadata_owned)
        free(file->header_metadata);
    /* Reset before the read, so a failed read leaves no pointer to freed memory for mxf_release to
       free again. */
    file->header_metadata = NULL;
    file->header_metadata_owned = 0;
    rc = read_header_metadata(file, at, file->header_byte_count);
    if (rc != MXF_OK)
        return rc;
    return mxf_parse_header(file);
}

/* Points primer_pack into the header metadata without copying it, so it is valid only as long as
   that block. On failure both fields are cleared, and no primer from an earlier header stays in
   use. */
int mxf_find_primer_pack(mxf_file_t* file)
{
    if (!file || !file->header_metadata)
        return MXF_E_NOT_INIT;
    buffer_spec_t range = {file->header_metadata, file->header_metadata_len};
    buffer_spec_t value = {NULL, 0};
    uint32_t fs = 0;
    int rc = mxf_find_section_with_len(file, &value, &fs, &range, &mxf_key_primer_pack);
    if (rc != MXF_OK) {
        file->primer_pack = NULL;
        file->primer_pack_len = 0;
        return rc;
    }
    file->primer_pack = value.data;
    file->primer_pack_len = value.len;
    return MXF_OK;
}

/* The first set matching `key` in the header metadata, with its item length-field size. */
static int find_header_set(mxf_file_t* file, const mxf_match_key_t* key, buffer_spec_t* set, uint32_t* items)
{
    buffer_spec_t range = {file->header_metadata, file->header_metadata_len};
    uint32_t fs = 0;
    int rc = mxf_find_section_with_len(file, set, &fs, &range, key);
    if (rc != MXF_OK)
        return rc;
    /* The search returns the start of the value, so stepping back over the length field and the
       16-byte key gives the key, which is what mxf_item_length_size inspects. */
    return mxf_item_length_size(set->data - fs - 16, items);
}

/* Takes the UMID from the first material package set, and the duration and start timecode from the
   first timecode component in the metadata. Values are stored as they are found, so a failure
   halfway leaves the earlier ones updated. */
static int parse_content_package(mxf_file_t* file)
{
    static const char* name = "mxf_init_content_package";
    buffer_spec_t set = {NULL, 0};
    uint32_t items = 2;
    const uint8_t* v = NULL;
    int rc = find_header_set(file, &mxf_key_structural_metadata_material_package, &set, &items);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: content package error", name);
        return rc;
    }
    rc = mxf_get_fixed_item(file, &set, &mxf_key_package_uid, items, 1, MXF_UMID_SIZE, &v);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: no UMID in material package", name);
        return rc;
    }
    memcpy(file->material_package_umid, v, MXF_UMID_SIZE);
    /* This refreshes items too, since the length-field size is determined for each set separately. */
    rc = find_header_set(file, &mxf_key_structural_metadata_timecode_component, &set, &items);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: content package error", name);
        return rc;
    }
    rc = mxf_get_fixed_item(file, &set, &mxf_key_structural_component_duration, items, 1, 8, &v);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: no duration in content package/timecode", name);
        return rc;
    }
    file->duration = mxf_read_be64(v);
    rc = mxf_get_fixed_item(file, &set, &mxf_key_timecode_component_start_timecode, items, 1, 8, &v);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: no start timecode in content package", name);
        return rc;
    }
    file->start_timecode = mxf_read_be64(v);
    return MXF_OK;
}

/* Keeps a pointer to the preface's list of identification UIDs. mxf_find_generation_uid_by_index
   needs that list and returns MXF_E_NOT_INIT without it. */
int mxf_parse_preface(mxf_file_t* file)
{
    if (!file || !file->header_metadata)
        return MXF_E_NOT_INIT;
    buffer_spec_t set = {NULL, 0};
    uint32_t items = 2;
    int rc = find_header_set(file, &mxf_key_preface_set, &set, &items);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: error in preface set", __func__);
        return rc;
    }
    buffer_spec_t ids = {NULL, 0};
    uint32_t fs = items;
    rc = mxf_find_local_tag_via_key(file, &ids, &set, &mxf_key_identifications, &fs, 1);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no identifications in preface set", __func__);
        return rc;
    }
    file->identifications = ids.data;
    file->identifications_len = ids.len;
    return MXF_OK;
}

/* Takes the instance UID at the given place in the preface's list, walks the identification sets
   until one carries that UID, and keeps that set and its generation UID. An index of -1 means the
   last entry. */
int mxf_find_generation_uid_by_index(mxf_file_t* file, int64_t index)
{
    if (!file || !file->identifications || !file->header_metadata)
        return MXF_E_NOT_INIT;
    uint64_t len = file->identifications_len;
    uint32_t count = mxf_batch_count(file->identifications, len);
    uint32_t item_length = mxf_batch_item_length(file->identifications, len);
    /* The list is an 8-byte head followed by 16-byte UIDs. Testing len < 8 first keeps the
       subtraction from wrapping. */
    if (len < 8 || item_length != 16 || (uint64_t)count * 16 > len - 8) {
        mxf_log(MXF_LOG_ERROR, "%s detected wrong identification length %lu", __func__, (unsigned long)item_length);
        return MXF_E_MALFORMED;
    }
    /* For an empty list this yields -1 again, which the range check below rejects. */
    if (index == -1)
        index = (int64_t)count - 1;
    if (index < 0 || (uint64_t)index >= count) {
        mxf_log(MXF_LOG_ERROR, "%s index requested %ld, count %lu", __func__, (long)index, (unsigned long)count);
        return MXF_E_RANGE;
    }
    /* Index 2, for example, starts at byte 8 + 32 = 40. */
    const uint8_t* wanted = file->identifications + 8 + (uint64_t)index * 16;
    uint8_t tag[2];
    int rc = mxf_get_local_tag(file, tag, &mxf_key_instance_uid, 1);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: error getting instance uid local tag", __func__);
        return rc;
    }
    uint64_t at = 0;
    while (at < file->header_metadata_len) {
        buffer_spec_t range = {file->header_metadata + at, file->header_metadata_len - at};
        buffer_spec_t set = {NULL, 0};
        uint32_t fs = 0;
        rc = mxf_find_section_with_len(file, &set, &fs, &range, &mxf_key_identification_set);
        if (rc == MXF_E_NOT_FOUND)
            break;
        if (rc != MXF_OK) {
            mxf_log(MXF_LOG_ERROR, "%s: identification set error", __func__);
            return rc;
        }
        /* Moved past this set before it is examined, so each continue below goes on with the next
           set and the loop cannot stall. */
        at = (uint64_t)(set.data - file->header_metadata) + set.len;
        const uint8_t* item = NULL;
        rc = mxf_find_local_tag(file, &item, &set, tag, 2);
        if (rc != MXF_OK) {
            mxf_log(MXF_LOG_WARNING, "%s: no instance UID in identification set", __func__);
            if (rc == MXF_E_NOT_FOUND)
                continue;
            return rc;
        }
        /* The item is a 2-byte tag, a 2-byte length and a 16-byte UID, 20 bytes together, and must
           lie wholly inside the set before it is compared. */
        uint64_t remaining = set.len - (uint64_t)(item - set.data);
        if (remaining < 20 || mxf_read_be16(item + 2) != 16 || memcmp(item + 4, wanted, 16) != 0)
            continue;
        const uint8_t* generation = NULL;
        rc = mxf_get_fixed_item(file, &set, &mxf_key_this_generation_uid, 2, 1, 16, &generation);
        if (rc != MXF_OK) {
            mxf_log(MXF_LOG_ERROR, "%s: no this generation uid in identification set", __func__);
            return rc;
        }
        /* All of these point into the header metadata and become invalid once it is freed or
           replaced. */
        file->identification_set = set.data;
        file->identification_set_len = set.len;
        file->this_generation_uid = generation;
        const uint8_t* g = generation;
        mxf_log(MXF_LOG_PROGRESS,
                "%s: selected generation uid %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
                "%02x %02x",
                __func__, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
        return MXF_OK;
    }
    /* The list named a UID that no identification set carries. */
    return MXF_E_NOT_FOUND;
}

/* Runs the steps in the order they depend on each other: the primer pack is located before the
   item lookups, and the preface supplies the list used by the last step. A missing primer pack is
   only logged, while any later failure ends the parse. */
int mxf_parse_header(mxf_file_t* file)
{
    if (!file || !file->header_metadata)
        return MXF_E_NOT_INIT;
    file->this_generation_uid = NULL;
    if (mxf_find_primer_pack(file) != MXF_OK)
        mxf_log(MXF_LOG_WARNING, "%s: primer pack error", __func__);
    int rc = parse_content_package(file);
    if (rc != MXF_OK)
        return rc;
    rc = mxf_parse_preface(file);
    if (rc != MXF_OK)
        return rc;
    /* Selects the last identification in the list. */
    return mxf_find_generation_uid_by_index(file, -1);
}

/* Where in `bytes` an index table segment key first occurs, or NULL. */
static const uint8_t* find_index_key(const uint8_t* bytes, uint64_t len)
{
    for (uint64_t at = 0; len - at >= 16 && at < len;) {
        /* The first 5 key bytes serve as a quick filter; mxf_check_key then decides on the full
           key. */
        const uint8_t* hit = mxf_memmem(bytes + at, len - at, mxf_key_index_table.key, 5);
        if (!hit || (uint64_t)(hit - bytes) + 16 > len)
            return NULL;
        if (mxf_check_key(hit, &mxf_key_index_table) == MXF_OK)
            return hit;
        /* Resumes one byte after a false hit so that a key overlapping it is not missed. */
        at = (uint64_t)(hit - bytes) + 1;
    }
    return NULL;
}

/* Opens the header from memory that starts at the header partition pack. The metadata and index
   pointers refer directly to the caller's buffer, so it must stay alive and unchanged while the
   struct uses them. mxf_file_init is still needed first, because the pack is parsed in the scratch
   buffer. */
int mxf_init_header_from_buffer(mxf_file_t* file, const uint8_t* buffer, uint64_t length)
{
    if (!file || !buffer || !file->scratch_buffer) {
        mxf_log(MXF_LOG_ERROR, "Error: %s called with NULL pointer", __func__);
        return MXF_E_ARGUMENT;
    }
    uint64_t copy = length < MXF_PARTITION_READ_SIZE ? length : MXF_PARTITION_READ_SIZE;
    memcpy(file->scratch_buffer, buffer, (size_t)copy);
    memset(file->scratch_buffer + copy, 0, MXF_PARTITION_READ_SIZE - copy);
    int rc = _mxf_parse_header_partition_pack(file);
    if (rc != MXF_OK)
        return rc;
    file->header_partition_offset = 0;
    uint64_t header_end = 0;
    if (mxf_add_u64(file->header_kag_size, file->header_byte_count, &header_end) != MXF_OK || header_end > length ||
        file->header_byte_count == 0) {
        mxf_log(MXF_LOG_ERROR, "header not complete in buffer");
        return MXF_E_ARGUMENT;
    }
    if (file->header_metadata_owned)
        free(file->header_metadata);
    file->header_metadata = (uint8_t*)(uintptr_t)(buffer + file->header_kag_size);
    file->header_metadata_len = file->header_byte_count;
    /* Keeps mxf_release and later header loads from freeing the caller's memory. */
    file->header_metadata_owned = 0;
    rc = mxf_parse_header(file);
    if (rc != MXF_OK)
        return rc;
    /* What follows the header metadata. The next partition pack is searched for here, and its KAG
       is then applied from the start of this range. */
    buffer_spec_t rest = {buffer + header_end, length - header_end};
    const uint8_t* pack = NULL;
    rc = mxf_find_section(file, &pack, &rest, &mxf_key_generic_partition_pack);
    /* The header fields are already filled at this point, although the call as a whole reports the
       failure. */
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_WARNING, "%s: no partition pack key found", __func__);
        return rc;
    }
    uint32_t kag = 0;
    uint64_t index_bytes = 0, pack_size = 0;
    rc = mxf_parse_partition_fields(pack, rest.len - (uint64_t)(pack - rest.data), &kag, &index_bytes, &pack_size);
    if (rc != MXF_OK)
        return rc;
    if (index_bytes == 0)
        return MXF_OK;
    /* With a KAG of 512 and 8192 index bytes, 8704 bytes are needed. If they are present,
       index_data spans exactly 8192 bytes and the state flag says the index is complete in the
       buffer. */
    uint64_t needed = 0;
    if (mxf_add_u64(kag, index_bytes, &needed) == MXF_OK && needed <= rest.len) {
        file->index_data = rest.data + kag;
        file->index_data_len = index_bytes;
        file->state_flags |= MXF_STATE_INDEX_IN_BUFFER;
    } else if (kag <= rest.len && find_index_key(rest.data, rest.len)) {
        /* The index is cut off, but a segment key is present, so the rest of the buffer is used.
           With 4000 bytes left and a KAG of 512 that is 3488 bytes, and the flag is not set. */
        file->index_data = rest.data + kag;
        file->index_data_len = rest.len - kag;
    }
    return MXF_OK;
}

/* Looks for the first index table segment in the header metadata, in the caller's buffer or in a
   fresh read from the file, in that order. The header must have been loaded before, since the file
   offset and the clip duration come from it. */
int mxf_init_index_access(mxf_file_t* file)
{
    if (!file || !file->scratch_buffer || !file->header_metadata)
        return MXF_E_NOT_INIT;
    buffer_spec_t range = {NULL, 0};
    if (file->index_in_header) {
        range.data = file->header_metadata;
        range.len = file->header_metadata_len;
    } else if (file->index_data) {
        range.data = file->index_data;
        range.len = file->index_data_len;
    } else {
        /* The read starts right after the header metadata, at partition offset plus KAG plus
           header byte count, and only the bytes really read are searched. */
        uint64_t at = 0;
        if (mxf_add_u64(file->header_partition_offset, file->header_kag_size, &at) != MXF_OK ||
            mxf_add_u64(at, file->header_byte_count, &at) != MXF_OK)
            return MXF_E_MALFORMED;
        uint64_t got = 0;
        int rc = mxf_read_partial(file, file->scratch_buffer, at, file->scratch_size, &got);
        if (rc != MXF_OK)
            return rc == MXF_E_ARGUMENT ? rc : MXF_E_READ;
        range.data = file->scratch_buffer;
        range.len = got;
    }
    const uint8_t* segment_key = NULL;
    int rc = mxf_find_section(file, &segment_key, &range, &mxf_key_index_table);
    uint32_t fs = 0;
    uint64_t seg_len = 0;
    if (rc == MXF_OK) {
        uint64_t available = range.len - (uint64_t)(segment_key - range.data);
        rc = mxf_parse_length(segment_key + 16, available - 16, &seg_len, &fs);
        /* A segment longer than what is held is cut to the held bytes; its
         * items are then looked up only within them. */
        if (rc == MXF_OK && seg_len > available - 16 - fs)
            seg_len = available - 16 - fs;
    }
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: index table error", __func__);
        return rc;
    }
    /* The value alone, without key and length field. The entry offset and the stride below are
       measured from here. */
    buffer_spec_t segment = {segment_key + 16 + fs, seg_len};
    uint32_t items = 2;
    if (mxf_item_length_size(segment_key, &items) != MXF_OK)
        return MXF_E_MALFORMED;
    const uint8_t* v = NULL;
    rc = mxf_get_fixed_item(file, &segment, &mxf_key_edit_unit_byte_count, items, 0, 4, &v);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: error finding edit_unit_byte_count", __func__);
        return rc;
    }
    file->edit_unit_byte_count = mxf_read_be32(v);
    buffer_spec_t delta = {NULL, 0};
    uint32_t dfs = items;
    rc = mxf_find_local_tag_via_key(file, &delta, &segment, &mxf_key_delta_entry_array, &dfs, 0);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: error getting delta entry array", __func__);
        return rc;
    }
    /* The array is copied because the segment may lie in the scratch buffer, which later reads
       overwrite. Freeing the old copy first allows repeated calls. */
    free(file->delta_entry_array);
    /* An empty array still gets one byte, so NULL here can only mean that the allocation failed. */
    file->delta_entry_array = malloc(delta.len ? (size_t)delta.len : 1);
    if (!file->delta_entry_array) {
        file->delta_entry_array_len = 0;
        mxf_log(MXF_LOG_ERROR, "%s: alloc for delta entry array failed", __func__);
        return MXF_E_ALLOC;
    }
    if (delta.len)
        memcpy(file->delta_entry_array, delta.data, (size_t)delta.len);
    file->delta_entry_array_len = delta.len;
    rc = mxf_get_fixed_item(file, &segment, &mxf_key_index_duration, items, 0, 8, &v);
    if (rc != MXF_OK) {
        mxf_log(MXF_LOG_ERROR, "%s: error getting index duration", __func__);
        return rc;
    }
    file->index_duration = mxf_read_be64(v);
    buffer_spec_t entries = {NULL, 0};
    uint32_t efs = items;
    /* The entry array is optional: when it is missing, the call succeeds without setting the flag
       or the offset. */
    rc = mxf_find_local_tag_via_key(file, &entries, &segment, &mxf_key_index_entry_array, &efs, 0);
    if (rc == MXF_OK) {
        file->state_flags |= MXF_STATE_INDEX_ENTRIES;
        file->entry_array_offset = (uint32_t)(entries.data - segment.data);
        /* The clip is longer than this segment covers, so another segment is looked for behind it.
           The stride runs from value to value: a 3000-byte value followed directly by a 16-byte
           key and a 4-byte length field gives 3020. If no further segment is within the held
           bytes, the stride is left alone. */
        if (file->duration > file->index_duration) {
            buffer_spec_t after = {segment.data + segment.len,
                                   range.len - (uint64_t)(segment.data + segment.len - range.data)};
            buffer_spec_t next = {NULL, 0};
            uint32_t nfs = 0;
            if (mxf_find_section_with_len(file, &next, &nfs, &after, &mxf_key_index_table) == MXF_OK)
                file->segment_stride = (uint32_t)(next.data - segment.data);
        }
    } else if (rc != MXF_E_NOT_FOUND) {
        mxf_log(MXF_LOG_ERROR, "%s: error in index entry array", __func__);
        return rc;
    }
    /* The duration came from the timecode component; zero is taken as unknown, not as an empty
       clip. */
    if (file->duration == 0)
        file->state_flags |= MXF_STATE_DURATION_UNKNOWN;
    return MXF_OK;
}

/* Frees what the struct owns but not the struct itself. Pointers are set to NULL and sizes to 0,
   so a second call frees nothing twice. The scratch buffer goes too, so mxf_file_init must run
   before the struct is used again. */
int mxf_release(mxf_file_t* file)
{
    if (!file)
        return MXF_E_ARGUMENT;
    free(file->look_buffer);
    file->look_buffer = NULL;
    file->look_buffer_size = 0;
    free(file->arri_header);
    file->arri_header = NULL;
    file->arri_header_size = 0;
    for (int i = 0; i < 4; ++i) {
        free(file->lut_buffer[i]);
        file->lut_buffer[i] = NULL;
        file->lut_size[i] = 0;
    }
    free(file->lut_design_data);
    file->lut_design_data = NULL;
    file->lut_design_data_size = 0;
    free(file->video_params);
    file->video_params = NULL;
    file->video_params_size = 0;
    free(file->look_file_information);
    file->look_file_information = NULL;
    file->look_file_information_size = 0;
    /* Released through its own callback; without one the pointer is merely dropped. */
    if (file->arri_extra && file->arri_extra_free)
        file->arri_extra_free(file->arri_extra);
    file->arri_extra = NULL;
    free(file->delta_entry_array);
    file->delta_entry_array = NULL;
    file->delta_entry_array_len = 0;
    /* Metadata inside a caller's buffer is only forgotten, not freed. */
    if (file->header_metadata_owned)
        free(file->header_metadata);
    file->header_metadata = NULL;
    file->header_metadata_len = 0;
    file->header_metadata_owned = 0;
    /* These are not freed separately. The primer, identification and generation pointers refer to
       the metadata block just given up, and index_data to the caller's buffer. */
    file->primer_pack = NULL;
    file->identifications = NULL;
    file->identification_set = NULL;
    file->this_generation_uid = NULL;
    file->arri_header_item = NULL;
    file->index_data = NULL;
    free(file->scratch_buffer);
    file->scratch_buffer = NULL;
    file->scratch_size = 0;
    return MXF_OK;
}

/* Fuzz target: the MXF reader's opening steps over a read callback on the fuzz
 * bytes, then every frame query, counting and recovery; and the same header
 * opened from a memory buffer with its index entry lookups. */
#include <stdint.h>
#include <string.h>

#include "mxf/mxf.h"

struct bytes {
    const uint8_t* data;
    size_t size;
};

static int64_t read_bytes(void* dst, uint64_t offset, uint64_t size, void* user)
{
    const struct bytes* b = user;
    if (offset >= b->size)
        return 0;
    uint64_t n = b->size - offset < size ? b->size - offset : size;
    memcpy(dst, b->data + offset, (size_t)n);
    return (int64_t)n;
}

static void quiet(const char* text, int level)
{
    (void)text;
    (void)level;
}

static void query_frames(mxf_file_t* file)
{
    uint64_t frames = 0, offset = 0, length = 0;
    uint32_t cp_length = 0, samples = 0;
    unsigned channels = 0;
    mxf_get_duration(file, &frames);
    mxf_get_number_of_audio_channels(file, &channels);
    for (uint64_t f = 0; f < 3; ++f) {
        mxf_get_content_package_length(file, f, &cp_length);
        mxf_get_video_frame_span(file, f, &offset, &length);
        mxf_get_audio_samples(file, f, &samples);
        for (unsigned c = 0; c < channels && c < 3; ++c)
            mxf_get_audio_frame_span(file, f, c, &offset, &length);
    }
    mxf_get_video_frame_span(file, UINT64_MAX, &offset, &length);
    mxf_recovery_t record;
    memset(&record, 0, sizeof record);
    mxf_attempt_recovery(file, &record);
    mxf_apply_recovery(file, &record);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int once = 0;
    if (!once) {
        mxf_log_init(MXF_LOG_TRACE, quiet);
        once = 1;
    }
    struct bytes source = {data, size};
    static const uint32_t flag_sets[2] = {0, MXF_OPEN_CHECK_KEYS | MXF_OPEN_MPEG};
    for (int i = 0; i < 2; ++i) {
        mxf_file_t file;
        if (mxf_file_init(&file, flag_sets[i]) != MXF_OK)
            return 0;
        file.read_callback = read_bytes;
        file.user_data = &source;
        if (mxf_synchronize(&file, 1) == MXF_OK && mxf_read_init_header(&file) == MXF_OK &&
            mxf_init_index_access(&file) == MXF_OK)
            query_frames(&file);
        mxf_release(&file);
    }
    mxf_file_t file;
    if (mxf_file_init(&file, 0) != MXF_OK)
        return 0;
    file.read_callback = read_bytes;
    file.user_data = &source;
    if (mxf_init_header_from_buffer(&file, data, size) == MXF_OK && mxf_init_index_access(&file) == MXF_OK)
        query_frames(&file);
    mxf_release(&file);
    return 0;
}

// Opens fuzz bytes as an ARRIRAW MXF clip and reads what the readers read of it: the
// clip header, the LUTs with their look template, the look block and the first frames'
// metadata. Everything must end in a result code, never in a read outside the bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arri/arri_mxf.h"

namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size;
};

std::int64_t readBytes(void* dst, std::uint64_t offset, std::uint64_t size, void* user) {
    const auto* source = static_cast<const Source*>(user);
    if (offset >= source->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(size, source->size - offset);
    std::memcpy(dst, source->data + offset, static_cast<std::size_t>(n));
    return static_cast<std::int64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        mxf_log_init(MXF_LOG_ERROR, [](const char*, int) {});
        return true;
    }();
    (void)quiet;
    Source source{data, size};
    int status = 0;
    mxf_file_t* file = mxf_open(&readBytes, &source, &status);
    if (!file) return 0;
    std::vector<std::uint8_t> header(MXF_ARRI_HEADER_SIZE);
    mxf_get_clip_metadata(file, header.data());
    std::uint8_t look[MXF_ARRI_LOOK_HEADER_SIZE];
    for (unsigned i = 0; i < MXF_ARRI_LUT_COUNT; ++i) {
        const std::uint8_t* lut = nullptr;
        std::uint64_t lutSize = 0;
        mxf_get_clip_lut(file, i, &lut, &lutSize, look);
    }
    const std::uint8_t* block = nullptr;
    std::uint64_t blockSize = 0;
    mxf_get_look_meta_buffer(file, &block, &blockSize);
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        mxf_get_frame_metadata(file, frame, header.data());
        mxf_get_frame_acquisition_items(
            file, frame, [](const mxf_match_key_t*, const std::uint8_t* value, std::uint64_t size, void*) {
                volatile std::uint8_t sink = 0;
                for (std::uint64_t i = 0; i < size; ++i) sink = sink ^ value[i];  // every byte handed out is readable
            },
            nullptr);
    }
    mxf_close(file);
    return 0;
}

// Loads arbitrary bytes as a Canon RAW movie and reads every frame, record and kept box.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crm_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz-crm-" + std::to_string(getpid()) + ".crm";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    CRM_MOVIE_REF* ref = nullptr;
    if (crm_movie_load(&ref, path.c_str()) != CRM_RESULT_SUCCESS) return 0;
    std::vector<std::uint8_t> buffer;
    const std::uint64_t frames = crm_movie_get_frame_count(ref);
    for (std::uint64_t i = 0; i < frames && i < 64; ++i) {
        for (auto read : {crm_movie_read_compressed_frame, crm_movie_read_timed_meta}) {
            const int32_t n = read(ref, i, nullptr, 0);
            if (n <= 0 || n > (1 << 20)) continue;
            buffer.resize(static_cast<std::size_t>(n));
            read(ref, i, buffer.data(), n);
        }
    }
    for (auto copy : {crm_movie_read_canon_metadata_box, crm_movie_read_craw_entry}) {
        const int32_t n = copy(ref, nullptr, 0);
        buffer.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        copy(ref, buffer.data(), n);
    }
    crm_movie_close(ref);
    return 0;
}

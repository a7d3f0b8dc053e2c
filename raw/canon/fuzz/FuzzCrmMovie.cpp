// Loads arbitrary bytes as a Canon RAW movie, reads every frame, record and kept box, and
// hands the header items and frames to the development layer as the image decoder does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crm_parser.h"
#include "outside/MovieRawDevelop/CrmDevelop.hpp"

namespace dev = outside::MovieRawDevelop;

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
    std::vector<std::uint8_t> kept[3];
    int index = 0;
    for (auto copy : {crm_movie_read_canon_metadata_box, crm_movie_read_craw_entry}) {
        const int32_t n = copy(ref, nullptr, 0);
        kept[index].resize(static_cast<std::size_t>(n > 0 ? n : 0));
        copy(ref, kept[index].data(), n);
        ++index;
    }
    const int32_t recordSize = crm_movie_read_timed_meta(ref, 0, nullptr, 0);
    if (recordSize > 0 && recordSize <= (1 << 20)) {
        kept[2].resize(static_cast<std::size_t>(recordSize));
        crm_movie_read_timed_meta(ref, 0, kept[2].data(), recordSize);
    }
    dev::tagCrmHeader items[3];
    const std::int32_t kinds[3] = {dev::kCrmHeaderMetadataBox, dev::kCrmHeaderCrawEntry, dev::kCrmHeaderTimedMetadata};
    dev::tagCrmHeader* list[3];
    for (int i = 0; i < 3; ++i) {
        items[i] = {kinds[i], kept[i].data(), static_cast<std::int32_t>(kept[i].size())};
        list[i] = &items[i];
    }
    std::vector<std::uint8_t> header(1 << 22);
    std::int32_t packed = 0, formatId = 0;
    if (dev::CrmCreateHeaderPack(list, 3, header.data(), static_cast<std::int32_t>(header.size()), &packed) == 0 &&
        dev::CrmGetFormatId(header.data(), packed, &formatId) == 0) {
        std::uint16_t width = 0, height = 0;
        char text[64];
        std::uint16_t pair[2];
        dev::CrmGetImageInfo(formatId, header.data(), packed, 0x30001, text, sizeof text);
        dev::CrmGetImageInfo(formatId, header.data(), packed, 0x50003, pair, sizeof pair);
        if (dev::CrmGetImageInfo(formatId, header.data(), packed, 1, &width, 2) == 0 &&
            dev::CrmGetImageInfo(formatId, header.data(), packed, 2, &height, 2) == 0 && width && height &&
            width <= 512 && height <= 512) {
            void* process = nullptr;
            dev::CrmCreateProcessRef(formatId, dev::kCrmDeviceCPU, 0, 3, 3, &process);
            dev::tagCrmResParamV13 res{64, 0x40002, formatId, 1, static_cast<std::int32_t>(1 + frames % 3), 0, 0,
                                       width, height, 2, 0, 16, 1, 0x20001, 1, 1};
            std::int32_t w = 0, h = 0;
            const int32_t n = crm_movie_read_compressed_frame(ref, 0, nullptr, 0);
            if (process && n > 0 && n <= (1 << 20) && dev::CrmGetOutImageSize(process, &res, &w, &h, 0, 0) == 0) {
                buffer.resize(static_cast<std::size_t>(n));
                crm_movie_read_compressed_frame(ref, 0, buffer.data(), n);
                const std::int32_t rowBytes = w * 6;
                std::vector<std::uint8_t> image(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h) + 1);
                std::int32_t outValue = 0;
                dev::CrmGetImage(process, image.data(), static_cast<std::int32_t>(image.size()), &outValue, 16, 3,
                                 rowBytes, 1, buffer.data(), n, nullptr, &res, header.data(), packed);
            }
            dev::CrmReleaseProcessRef(process);
        }
    }
    crm_movie_close(ref);
    return 0;
}

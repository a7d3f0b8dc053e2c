// Fuzz target of the DNG framework layer: any bytes as a frame file go through the
// layout check, the size read and, when the check passes, LibRaw's half-size develop as
// the frame decoder runs it. Nothing may crash, read outside a buffer or hang.
#include <libraw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dng/reference/AdobeDNGInterface.hpp"

namespace {

const std::string& framePath() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-dng-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = framePath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    (void)negvault::AdobeDNGInterface::dimensionsValueForDNGFrameAtURL(path);
    if (!negvault::AdobeDNGInterface::checkFrameURLCanBeRead(path)) return 0;
    auto decoder = std::make_unique<LibRaw>(0U);
    decoder->set_dataerror_handler(negvault::ignoreDataError, nullptr);
    if (decoder->open_file(path.c_str()) != LIBRAW_SUCCESS) return 0;
    if (std::uint64_t(decoder->imgdata.sizes.raw_width) * decoder->imgdata.sizes.raw_height >
        negvault::kAdobeDNGLargestPixelCount)
        return 0;
    decoder->imgdata.params.half_size = 1;
    decoder->imgdata.params.output_bps = 8;
    if (decoder->unpack() != LIBRAW_SUCCESS || decoder->dcraw_process() != LIBRAW_SUCCESS) return 0;
    int status = 0;
    if (auto* image = decoder->dcraw_make_mem_image(&status)) LibRaw::dcraw_clear_mem(image);
    return 0;
}

// libFuzzer target over the synthetic RED clip reader: the bytes become a clip file,
// which is opened, asked for its facts and metadata, and has its audio blocks and a
// few frames decoded at small sizes. Nothing may crash, read outside a buffer or
// allocate without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/Cinderclip/Cinderclip.hpp"

namespace r3d = outside::Cinderclip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fuzz.sh names a file in its output folder; the clip layer reads files by path.
    static const std::string path = [] {
        const char* named = std::getenv("RED_FUZZ_CLIP");
        return named && *named ? std::string(named) : "/tmp/fuzz-red-clip-" + std::to_string(::getpid()) + ".R3D";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    r3d::Clip clip(path);
    if (clip.status() != 0) return 0;
    (void)clip.width();
    (void)clip.videoFrameRate();
    (void)clip.timecode(0);
    char uuid[128];
    (void)clip.uuid(uuid, sizeof uuid);
    (void)clip.rmdPath();
    for (std::size_t i = 0; i < clip.metadataCount() && i < 64; ++i) {
        const char* key = clip.metadataKey(i);
        if (key) (void)clip.metadataInteger(key);
        (void)clip.metadataTextAt(i);
    }
    std::size_t largest = 0;
    const std::uint64_t blocks = clip.audioBlockCountAndSize(largest);
    if (blocks > 0 && largest <= (1u << 24)) {
        std::vector<std::uint8_t> buffer(largest);
        for (std::uint64_t b = 0; b < blocks && b < 8; ++b) {
            std::size_t n = buffer.size();
            (void)clip.decodeAudioBlock(b, buffer.data(), n);
        }
    }
    const std::uint32_t w = std::min<std::uint32_t>(clip.width(), 48);
    const std::uint32_t h = std::min<std::uint32_t>(clip.height(), 48);
    for (std::int32_t type : {r3d::kPixelBGRA8, r3d::kPixelRGB16, r3d::kPixelBGR8}) {
        std::vector<std::uint8_t> frame(std::size_t{w} * h * 6 + 1);
        for (std::uint64_t i = 0; i < clip.videoFrameCount() && i < 3; ++i)
            (void)clip.renderFrame(i, w, h, type, frame.data(), frame.size(), std::size_t{w} * r3d::bytesPerPixel(type));
    }
    // A job whose buffer is too small must be refused.
    std::uint8_t tiny[16];
    r3d::VideoDecodeJob job;
    job.mode = r3d::kModeSixteenthGood;
    job.outputBuffer = tiny;
    job.outputBufferSize = sizeof tiny;
    job.bytesPerRow = 4;
    (void)clip.decodeVideoFrame(0, job);
    return 0;
}

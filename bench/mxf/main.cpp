// The MXF reader on a 10,000-frame ARRIRAW clip (64x32 pictures, one AES3 channel
// at 25 fps, about 100 MiB) written by the raw tests' MXF writer, against
// `ffprobe -count_packets` on the same file, which walks every KLV of the clip.
//
//   count_frames  opening plus mxf_count_frames: two 24-byte reads per element
//   cut_frames    opening plus every frame's picture and audio span read out of
//                 the file, as the ARRI MXF reader cuts .ari frames
//
// Both cases print one RESULT line (our side runs in a forked child, best of the
// rounds; the peer is timed as a process) and an INFO line with the number of
// read callbacks our side made.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "MxfTestWriter.hpp"
#include "mxf/mxf.h"

namespace {

namespace fs = std::filesystem;
using bench::checksum::Measurement;

constexpr std::uint32_t kFrames = 10000;
constexpr int kRounds = 3;

rawbench::testing::MxfClipRecipe clipRecipe() {
    rawbench::testing::MxfClipRecipe recipe;
    recipe.width = 64;
    recipe.height = 32;
    recipe.frames = kFrames;
    recipe.audioChannels = 1;
    return recipe;
}

// The clip, written once and kept while its size is right.
std::optional<fs::path> prepareClip(const fs::path& folder) {
    const fs::path path = folder / "clip-10000.mxf";
    std::error_code ec;
    rawbench::testing::MxfClipLayout layout;
    std::vector<std::uint8_t> bytes = rawbench::testing::writeMxfClip(clipRecipe(), &layout);
    if (fs::exists(path, ec) && fs::file_size(path, ec) == bytes.size())
        return path;
    fs::create_directories(folder, ec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "bench_mxf: cannot write %s\n", path.c_str());
        if (f)
            std::fclose(f);
        return std::nullopt;
    }
    std::fclose(f);
    return path;
}

struct FileSource {
    int fd = -1;
    std::uint64_t reads = 0;
};

std::int64_t readAt(void* dst, std::uint64_t offset, std::uint64_t size, void* user) {
    auto* source = static_cast<FileSource*>(user);
    ++source->reads;
    ssize_t n = ::pread(source->fd, dst, size, static_cast<off_t>(offset));
    return n < 0 ? -1 : n;
}

// Opens the clip as the ARRI reader does: init, synchronize, header metadata, index.
bool openClip(mxf_file_t* file, FileSource* source) {
    if (mxf_file_init(file, 0) != MXF_OK)
        return false;
    file->read_callback = readAt;
    file->user_data = source;
    return mxf_synchronize(file, 1) == MXF_OK && mxf_read_init_header(file) == MXF_OK &&
           mxf_init_index_access(file) == MXF_OK;
}

// One pass of a case; false when the clip does not read as written.
bool countFrames(const fs::path& path, std::uint64_t* reads) {
    FileSource source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    mxf_file_t file;
    bool ok = source.fd >= 0 && openClip(&file, &source);
    std::uint64_t count = 0;
    // The count stops at the clip's duration, the end of a complete clip.
    ok = ok && mxf_count_frames(&file, &count) == MXF_E_RANGE && count == kFrames;
    mxf_release(&file);
    if (source.fd >= 0)
        ::close(source.fd);
    if (reads)
        *reads = source.reads;
    return ok;
}

bool cutFrames(const fs::path& path, std::uint64_t* reads) {
    FileSource source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    mxf_file_t file;
    bool ok = source.fd >= 0 && openClip(&file, &source);
    std::vector<std::uint8_t> picture, sound;
    std::uint64_t checksum = 0;
    for (std::uint64_t f = 0; ok && f < kFrames; ++f) {
        std::uint64_t offset = 0, length = 0;
        ok = mxf_get_video_frame_span(&file, f, &offset, &length) == MXF_OK;
        picture.resize(length);
        ok = ok && readAt(picture.data(), offset, length, &source) == static_cast<std::int64_t>(length);
        ok = ok && mxf_get_audio_frame_span(&file, f, 0, &offset, &length) == MXF_OK;
        sound.resize(length);
        ok = ok && readAt(sound.data(), offset, length, &source) == static_cast<std::int64_t>(length);
        checksum += ok ? picture[0] + sound[0] : 0;
    }
    mxf_release(&file);
    if (source.fd >= 0)
        ::close(source.fd);
    if (reads)
        *reads = source.reads;
    return ok && checksum > 0;
}

// The count's normal end (the frame after the last) is logged as an error: keep the output to RESULT lines.
void quiet(const char*, int) {}

}  // namespace

int main() {
    mxf_log_init(MXF_LOG_ERROR, quiet);
    auto clip = prepareClip(BENCH_MXF_DATA_DIR);
    if (!clip)
        return 1;
    if (!bench::checksum::warmCache({*clip}))
        return 1;
    const std::vector<std::vector<std::string>> peer = {
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0"}};
    struct Case {
        const char* name;
        bool (*run)(const fs::path&, std::uint64_t*);
    };
    int failures = 0;
    for (const Case c : {Case{"count_frames", countFrames}, Case{"cut_frames", cutFrames}}) {
        std::uint64_t reads = 0;
        if (!c.run(*clip, &reads)) {
            std::fprintf(stderr, "bench_mxf: %s failed on %s\n", c.name, clip->c_str());
            ++failures;
            continue;
        }
        auto ours = bench::checksum::measureOurs([&] { return c.run(*clip, nullptr); }, kRounds);
        auto theirs = bench::checksum::measureTools(peer, {*clip}, kRounds);
        if (!ours || !theirs) {
            std::fprintf(stderr, "bench_mxf: %s could not be measured\n", c.name);
            ++failures;
            continue;
        }
        bench::checksum::printResult(std::string("mxf/") + c.name, *ours, "ffprobe-count_packets", *theirs);
        std::printf("INFO mxf/%s frames=%u reads=%llu\n", c.name, kFrames, static_cast<unsigned long long>(reads));
    }
    return failures ? 1 : 0;
}

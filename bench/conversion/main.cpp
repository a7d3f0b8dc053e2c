// The FFmpeg-only converter on a 1080p clip (50 ProRes 4:2:2 10-bit pictures at 25 fps with
// 16-bit stereo sound, written by the test-media generator) converted to DNxHD 4:2:2 8-bit
// in QuickTime with PCM sound, against `ffmpeg -c:v dnxhd -b:v 185M -pix_fmt yuv422p` on the
// same clip. Our DNxHD is asked for at 440 Mbit/s: DNxHD frames have a fixed size per class,
// and both rates name the same 1080p 8-bit class, as the INFO line's output sizes show.
//
// One RESULT line (our side runs in a forked child, best of the rounds; the peer is timed as
// a process).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "BenchSupport.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 50;
constexpr int kRounds = 3;

std::optional<fs::path> prepareClip(const fs::path& folder) {
    const fs::path path = folder / "prores-1080p-50.mov";
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return path;
    fs::create_directories(folder, ec);
    mediorb::testmedia::QuickTimeOptions options;
    options.video.width = 1920;
    options.video.height = 1080;
    options.video.frameCount = kFrames;
    auto written = mediorb::testmedia::writeQuickTimeMovie(path, options);
    if (!written) {
        std::fprintf(stderr, "bench_conversion: cannot write %s: %s\n", path.c_str(), written.error().message().c_str());
        return std::nullopt;
    }
    return path;
}

bool convertOurs(const fs::path& clip, const fs::path& folder) {
    outside::QuillonAVMediaFoundation::AVMOptions options;
    options.set(mediorb::kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(AV_CODEC_ID_DNXHD));
    options.set(mediorb::kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(AV_CODEC_ID_PCM_S16LE));
    options.set(mediorb::kAVCExternalConversionOutputDirectoryKey, folder.string());
    options.set(mediorb::kAVCExternalConversionPreferredNameKey, "ours");
    options.set(mediorb::kAVCExternalConversionPreferredExtensionKey, "mov");
    std::error_code ec;
    fs::remove(folder / "ours.mov", ec);
    return mediorb::AVCExternalMediaConverter::asynchronuslyConvertMediaFile(clip, options, nullptr, {});
}

}  // namespace

int main() {
    const fs::path data = BENCH_CONVERSION_DATA_DIR;
    auto clip = prepareClip(data);
    if (!clip || !bench::checksum::warmCache({*clip})) return 1;
    if (!convertOurs(*clip, data)) {
        std::fprintf(stderr, "bench_conversion: our conversion of %s failed\n", clip->c_str());
        return 1;
    }
    const fs::path theirs = data / "theirs.mov";
    const std::vector<std::vector<std::string>> peer = {
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + clip->string(), "-c:v", "dnxhd", "-b:v", "185M",
         "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "file:" + theirs.string()}};
    auto ours = bench::checksum::measureOurs([&] { return convertOurs(*clip, data); }, kRounds);
    auto peerSeconds = bench::checksum::measureTools(peer, {}, kRounds);
    if (!ours || !peerSeconds) {
        std::fprintf(stderr, "bench_conversion: dnxhd could not be measured\n");
        return 1;
    }
    bench::checksum::printResult("conversion/dnxhd_1080p", *ours, "ffmpeg-dnxhd-185M", *peerSeconds);
    std::error_code ec;
    std::printf("INFO conversion/dnxhd_1080p frames=%d ours_bytes=%llu peer_bytes=%llu\n", kFrames,
                static_cast<unsigned long long>(fs::file_size(data / "ours.mov", ec)),
                static_cast<unsigned long long>(fs::file_size(theirs, ec)));
    // Only the source clip is kept between runs.
    fs::remove(data / "ours.mov", ec);
    fs::remove(theirs, ec);
    return 0;
}

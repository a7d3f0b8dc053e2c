// The FFmpeg-only converter on a 1080p clip (50 ProRes 4:2:2 10-bit pictures at 25 fps with
// 16-bit stereo sound, written by the test-media generator) converted to DNxHD 4:2:2 8-bit
// in QuickTime with PCM sound, against `ffmpeg -c:v dnxhd -b:v 185M -pix_fmt yuv422p` on the
// same clip. Our DNxHD is asked for at 440 Mbit/s: DNxHD frames have a fixed size per class,
// and both rates name the same 1080p 8-bit class, as the INFO line's output sizes show.
//
// Then the command-line transcode of a 10-second 1080p 23.976 ProRes 422 clip with 24-bit
// stereo sound, to H.264 at 20 Mbit/s and to ProRes 422 HQ (sound as 24-bit PCM, at the source's
// 48 kHz stereo: the command line's own defaults are 44.1 kHz mono), against the
// ffmpeg command line doing the same conversion with the same encoder (libx264 -b:v 20M,
// prores_ks -profile:v 3), each with its default threads.
//
// The 4:2:2 case: the same clip's pictures alone to ProRes 422 HQ, beside `ffmpeg -c:v
// prores_ks -profile:v 3 -pix_fmt yuv422p10le`: a 4:2:2 source reaches the 4:2:2 encoder in
// 4:2:2, so our processor time is no higher than the peer's; an INFO line gives both
// processor times (user and system, of the child that did the work and of the tool).
//
// One RESULT line a case (our side runs in a forked child, the peer is timed as a process;
// best of the rounds), and an INFO line with both output sizes and bit rates, of the file
// and of its video.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 50;
constexpr int kRounds = 3;

// The 1080p ProRes clip of the options under the name in the folder, written once and kept.
std::optional<fs::path> prepareClip(const fs::path& folder, const std::string& name, mediorb::testmedia::QuickTimeOptions options) {
    const fs::path path = folder / name;
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return path;
    fs::create_directories(folder, ec);
    options.video.width = 1920;
    options.video.height = 1080;
    auto written = mediorb::testmedia::writeQuickTimeMovie(path, options);
    if (!written) {
        std::fprintf(stderr, "bench_conversion: cannot write %s: %s\n", path.c_str(), written.error().message().c_str());
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> prepareClip(const fs::path& folder) {
    mediorb::testmedia::QuickTimeOptions options;
    options.video.frameCount = kFrames;
    return prepareClip(folder, "prores-1080p-50.mov", options);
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

constexpr int kTranscodeFrames = 240;  // 10 s at 24000/1001
// Rounds of us then the peer, best of each: on a shared machine a change of load between
// the two sides then falls on both.
constexpr int kTranscodeRounds = 3;

std::optional<fs::path> prepareTranscodeClip(const fs::path& folder) {
    mediorb::testmedia::QuickTimeOptions options;
    options.video.frameRate = {24000, 1001};
    options.video.frameCount = kTranscodeFrames;
    options.video.grain = true;  // content the encoders spend their bits on
    options.audio = {mediorb::testmedia::AudioOptions{48000, 2, 24}};
    return prepareClip(folder, "prores-1080p-23976-10s.mov", options);
}

// The command-line transcode of the clip with the words, into folder/ours-<name>; the file
// written, none when the job did not complete.
std::optional<fs::path> transcodeOurs(const fs::path& clip, const fs::path& folder, const std::string& name,
                                      std::vector<std::string> words) {
    const fs::path work = folder / ("ours-" + name);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    words.insert(words.begin(), {"framewell", "-output_file", (work / "out.mov").string()});
    mediorb::MetadataDictionary described{
        {outside::Crossconst::kHDFMediaMetadataDimensions, mediorb::MetadataValue::size(1920, 1080)}};
    const auto options = mediorb::QAVTranscodeArguments::transcodeArguments(words).mediaConversionArgumentsWithKnownSourceMetadata(described);
    if (!options) return std::nullopt;
    namespace avm = outside::QuillonAVMediaFoundation;
    mediorb::FileConversionSource::EssencePtr video, audio;
    for (const auto& essence : avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(clip, avm::kAVMMediaTypeAudio | avm::kAVMMediaTypeVideo)) {
        if (!video && essence->mediaType() == avm::kAVMMediaTypeVideo) video = essence;
        if (!audio && essence->mediaType() == avm::kAVMMediaTypeAudio) audio = essence;
    }
    auto detail = mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(clip.string(), {}, {},
                                                                           std::make_shared<mediorb::MetadataDictionary>());
    auto source = mediorb::QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, audio);
    auto transcoder = mediorb::QAVTranscoder::transcoderWithGroupsOfSources({{source}}, options, work);
    std::int64_t status = 0;
    transcoder->executeTranscodeTaskWithUpdateBlock([](double, std::int64_t) {}, [&](std::int64_t ended) { status = ended; });
    if (status != mediorb::QAVTranscoder::kTranscodeStatusComplete || !transcoder->transcodedFile()) return std::nullopt;
    return fs::path(*transcoder->transcodedFile());
}

// ffprobe's bit rate of the file's container, or of its first video stream, 0 when it cannot
// be read.
unsigned long long bitRateOf(const fs::path& file, bool videoOnly = false) {
    const std::string entries = videoOnly ? "-select_streams v:0 -show_entries stream=bit_rate" : "-show_entries format=bit_rate";
    const std::string command = "ffprobe -v error " + entries + " -of csv=p=0 'file:" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    unsigned long long rate = 0;
    if (std::fscanf(pipe, "%llu", &rate) != 1) rate = 0;
    ::pclose(pipe);
    return rate;
}

struct TranscodeCase {
    std::string name;
    std::vector<std::string> ourWords;
    std::vector<std::string> peerCodec;
    std::string peerName;
};

// The transcoder's queues live in the process that made them: our side runs only in the
// measured child, and the written file it leaves is read afterwards.
bool measureTranscode(const fs::path& clip, const fs::path& data, const TranscodeCase& c) {
    const fs::path theirs = data / ("theirs-" + c.name + ".mov");
    std::vector<std::string> peer{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + clip.string()};
    peer.insert(peer.end(), c.peerCodec.begin(), c.peerCodec.end());
    peer.insert(peer.end(), {"-c:a", "pcm_s24le", "file:" + theirs.string()});
    std::optional<bench::checksum::Measurement> ours;
    std::optional<double> peerSeconds;
    std::optional<fs::path> written;
    std::error_code ec;
    for (int round = 0; round < kTranscodeRounds; ++round) {
        const auto ourRound =
            bench::checksum::measureOurs([&] { return transcodeOurs(clip, data, c.name, c.ourWords).has_value(); }, 1);
        written.reset();
        for (const auto& entry : fs::directory_iterator(data / ("ours-" + c.name), ec))
            if (entry.path().extension() == ".mov") written = entry.path();
        const auto peerRound = ourRound && written ? bench::checksum::measureTools({peer}, {}, 1) : std::nullopt;
        if (!ourRound || !written || !peerRound) {
            std::fprintf(stderr, "bench_conversion: %s could not be measured\n", c.name.c_str());
            return false;
        }
        if (!ours) ours = ourRound;
        ours->seconds = std::min(ours->seconds, ourRound->seconds);
        ours->peakMiB = std::max(ours->peakMiB, ourRound->peakMiB);
        if (!peerSeconds || *peerRound < *peerSeconds) peerSeconds = peerRound;
    }
    bench::checksum::printResult("conversion/transcode_" + c.name, *ours, c.peerName, *peerSeconds);
    std::printf("INFO conversion/transcode_%s frames=%d ours_bytes=%llu ours_bit_rate=%llu ours_video_bit_rate=%llu "
                "peer_bytes=%llu peer_bit_rate=%llu peer_video_bit_rate=%llu\n",
                c.name.c_str(), kTranscodeFrames, static_cast<unsigned long long>(fs::file_size(*written, ec)), bitRateOf(*written),
                bitRateOf(*written, true), static_cast<unsigned long long>(fs::file_size(theirs, ec)), bitRateOf(theirs),
                bitRateOf(theirs, true));
    fs::remove_all(data / ("ours-" + c.name), ec);
    fs::remove(theirs, ec);
    return true;
}

// Seconds of wall and processor time (user and system) of a child process that runs the
// work (ours) or becomes the tool (the peer); none when it failed.
struct Timing {
    double wall = 0;
    double processor = 0;
};

std::optional<Timing> timeChild(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return Timing{wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::optional<Timing> timeTool(std::vector<std::string> arguments) {
    return timeChild([&] {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        return false;
    });
}

// Pictures alone, ours and the peer's in rounds, best of each for wall and processor time.
bool measureChroma(const fs::path& clip, const fs::path& data) {
    const std::string name = "prores422hq_422_10bit";
    const fs::path theirs = data / ("theirs-" + name + ".mov");
    const std::vector<std::string> peer{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + clip.string(), "-an", "-c:v",
                                        "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "file:" + theirs.string()};
    std::optional<Timing> ours, peers;
    for (int round = 0; round < kTranscodeRounds; ++round) {
        const auto ourRound = timeChild([&] {
            return transcodeOurs(clip, data, name, {"-video_format", "prores422hq", "-audio_none"}).has_value();
        });
        const auto peerRound = ourRound ? timeTool(peer) : std::nullopt;
        if (!ourRound || !peerRound) {
            std::fprintf(stderr, "bench_conversion: %s could not be measured\n", name.c_str());
            return false;
        }
        if (!ours) ours = ourRound, peers = peerRound;
        ours->wall = std::min(ours->wall, ourRound->wall);
        ours->processor = std::min(ours->processor, ourRound->processor);
        peers->wall = std::min(peers->wall, peerRound->wall);
        peers->processor = std::min(peers->processor, peerRound->processor);
    }
    bench::checksum::Measurement measured;
    measured.seconds = ours->wall;
    measured.peakMiB = 0;
    if (const auto round = bench::checksum::measureOurs(
            [&] { return transcodeOurs(clip, data, name, {"-video_format", "prores422hq", "-audio_none"}).has_value(); }, 1))
        measured.peakMiB = round->peakMiB;
    bench::checksum::printResult("conversion/transcode_" + name, measured, "ffmpeg-prores_ks-hq-422", peers->wall);
    std::printf("INFO conversion/transcode_%s ours_cpu_s=%.3f peer_cpu_s=%.3f cpu_ratio=%.3f\n", name.c_str(), ours->processor,
                peers->processor, ours->processor > 0 ? peers->processor / ours->processor : 0.0);
    std::error_code ec;
    fs::remove_all(data / ("ours-" + name), ec);
    fs::remove(theirs, ec);
    return true;
}

}  // namespace

// With case names (h264_20M, prores422hq, prores422hq_422_10bit, dnxhd_1080p) on the command line, only those run:
// one case at a time is what a profiler wants.
int main(int argc, char** argv) {
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    auto runs = [&](const std::string& name) { return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end(); };
    const fs::path data = BENCH_CONVERSION_DATA_DIR;
    // The transcode cases come first: nothing of ours has run in this process yet.
    auto transcodeClip = prepareTranscodeClip(data);
    if (!transcodeClip || !bench::checksum::warmCache({*transcodeClip})) return 1;
    const std::vector<TranscodeCase> cases = {
        {"h264_20M",
         {"-video_format", "h264", "-video_bit_rate", "20", "-audio_format", "lpcm", "-audio_bits_per_channel", "24",
          "-audio_sample_rate", "48000", "-audio_channel_layout", "stereo"},
         {"-c:v", "libx264", "-b:v", "20M", "-pix_fmt", "yuv420p"},
         "ffmpeg-libx264-20M"},
        {"prores422hq",
         {"-video_format", "prores422hq", "-audio_format", "lpcm", "-audio_bits_per_channel", "24", "-audio_sample_rate", "48000",
          "-audio_channel_layout", "stereo"},
         {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"},
         "ffmpeg-prores_ks-hq"},
    };
    bool all = true;
    for (const auto& c : cases)
        if (runs(c.name)) all = measureTranscode(*transcodeClip, data, c) && all;
    if (runs("prores422hq_422_10bit")) all = measureChroma(*transcodeClip, data) && all;
    if (!all) return 1;
    if (!runs("dnxhd_1080p")) return 0;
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
    // Only the source clips are kept between runs.
    fs::remove(data / "ours.mov", ec);
    fs::remove(theirs, ec);

    return 0;
}

// Format detection: the metadata dictionary of 200 small files, 40 of each kind
// (QuickTime, MP4, MXF, WAV, DPX folders of three frames), made by the FFmpeg
// utility (the DPX sequence utility for the folders), against ffprobe listing
// the format and the streams of each file (of each folder's frames as one image
// sequence). Prints one RESULT line per kind and one for all of them.
//
// Ours runs in a forked child, so that its peak memory is the case's alone (the
// checksum benchmark's support does the forking, the timing of a peer process
// and the RESULT line). The peer runs once per file, as a detection pass would
// run it. Both sides take turns in every round and keep their best round.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "BenchSupport.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = mediorb::testmedia;

constexpr int kFilesPerKind = 40;
constexpr int kDpxFrames = 3;
constexpr int kRounds = 2;

struct Kind {
    std::string name;
    std::function<bool(const fs::path&, int)> write;  // the i-th item at the path
    std::string item(int i) const { return name + "_" + std::to_string(i) + (name == "dpx" ? "" : "." + name); }
    bool isSequence() const { return name == "dpx"; }
};

std::string dpxFrameName(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame.%07d.dpx", frame);
    return name;
}

media::VideoOptions videoFor(int i) {
    media::VideoOptions video;
    video.frameCount = 3 + i % 3;
    return video;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> list{
        {"mov", [](const fs::path& p, int i) {
             media::QuickTimeOptions o;
             o.video = videoFor(i);
             o.startTimecode = "01:00:00:00";
             return media::writeQuickTimeMovie(p, o).ok();
         }},
        {"mp4", [](const fs::path& p, int i) {
             media::Mp4Options o;
             o.video = videoFor(i);
             return media::writeMp4Movie(p, o).ok();
         }},
        {"mxf", [](const fs::path& p, int i) {
             media::MxfOptions o;
             o.video = videoFor(i);
             o.startTimecode = "10:00:00:00";
             return media::writeMxfFile(p, o).ok();
         }},
        {"wav", [](const fs::path& p, int i) {
             media::WavOptions o;
             o.audio.sampleCount = 4800 * (1 + i % 4);
             return media::writeWaveFile(p, o).ok();
         }},
        {"dpx", [](const fs::path& p, int) {
             std::error_code ec;
             fs::create_directories(p, ec);
             for (int f = 0; f < kDpxFrames; ++f) {
                 media::ImageOptions o;
                 o.frameIndex = f;
                 o.bitDepth = 10;
                 if (!media::writeImageFrame(p / dpxFrameName(f), o).ok()) return false;
             }
             return true;
         }},
    };
    return list;
}

// The items of every kind, written once and kept while complete.
std::optional<std::vector<std::vector<fs::path>>> prepareItems(const fs::path& folder) {
    std::vector<std::vector<fs::path>> items;
    for (const Kind& kind : kinds()) {
        items.emplace_back();
        for (int i = 0; i < kFilesPerKind; ++i) items.back().push_back(folder / kind.item(i));
    }
    const fs::path done = folder / ".complete";
    if (fs::exists(done)) return items;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (std::size_t k = 0; k < kinds().size(); ++k) {
        for (int i = 0; i < kFilesPerKind; ++i) {
            if (!kinds()[k].write(items[k][i], i)) {
                std::fprintf(stderr, "bench_detect: cannot write %s\n", items[k][i].c_str());
                return std::nullopt;
            }
        }
    }
    std::ofstream(done) << "ok\n";
    return items;
}

// Ours: every item's dictionary; fails when one comes back empty.
bool detectWithUtilities(const Kind& kind, const std::vector<fs::path>& items) {
    for (const fs::path& item : items) {
        const auto metadata =
            kind.isSequence() ? mediorb::HDFDPXUtility::sharedInstance()->metadataDictionaryForFileAtURL(item, {})
                              : mediorb::HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(item, {});
        if (metadata.empty()) {
            std::fprintf(stderr, "bench_detect: no metadata for %s\n", item.c_str());
            return false;
        }
    }
    return true;
}

// The peer: one ffprobe per item; a DPX folder is read as its numbered frames.
std::optional<double> detectWithPeer(const Kind& kind, const std::vector<fs::path>& items) {
    double total = 0;
    for (const fs::path& item : items) {
        const fs::path input = kind.isSequence() ? item / "frame.%07d.dpx" : item;
        const auto seconds = bench::checksum::timeTool({"ffprobe", "-v", "error", "-show_format", "-show_streams"}, {input});
        if (!seconds) return std::nullopt;
        total += *seconds;
    }
    return total;
}

}  // namespace

bool runCardCases(const std::filesystem::path& data);
bool runSidecarSearchCase(const std::filesystem::path& data);
bool runDeepTreeCase(const std::filesystem::path& data);

int main() {
    // The encoders that write the files report every file on stderr; only errors matter here.
    av_log_set_level(AV_LOG_ERROR);
    // BENCH_DETECT_SIDECARS_ONLY=1 runs the sidecar search case alone.
    if (const char* only = std::getenv("BENCH_DETECT_SIDECARS_ONLY"); only && *only == '1')
        return runSidecarSearchCase(fs::path(BENCH_DETECT_DATA_DIR)) ? 0 : 1;
    // BENCH_DETECT_CARDS_ONLY=1 runs the card cases alone.
    if (const char* cardsOnly = std::getenv("BENCH_DETECT_CARDS_ONLY"); cardsOnly && *cardsOnly == '1')
        return runCardCases(fs::path(BENCH_DETECT_DATA_DIR) / "cards") ? 0 : 1;
    // BENCH_DETECT_DEEP_ONLY=1 runs the deep tree case alone.
    if (const char* deepOnly = std::getenv("BENCH_DETECT_DEEP_ONLY"); deepOnly && *deepOnly == '1')
        return runDeepTreeCase(fs::path(BENCH_DETECT_DATA_DIR) / "deep") ? 0 : 1;
    const auto items = prepareItems(fs::path(BENCH_DETECT_DATA_DIR));
    if (!items) return 1;

    const std::size_t count = kinds().size();
    std::vector<bench::checksum::Measurement> ours(count, {1e30, 0});
    std::vector<double> peer(count, 1e30);
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            const Kind& kind = kinds()[k];
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const auto m = bench::checksum::measureOurs([&] { return detectWithUtilities(kind, (*items)[k]); }, 1);
                    if (!m) {
                        std::fprintf(stderr, "bench_detect: our detection of the %s items failed\n", kind.name.c_str());
                        return 1;
                    }
                    ours[k].seconds = std::min(ours[k].seconds, m->seconds);
                    ours[k].peakMiB = std::max(ours[k].peakMiB, m->peakMiB);
                } else {
                    const auto s = detectWithPeer(kind, (*items)[k]);
                    if (!s) {
                        std::fprintf(stderr, "bench_detect: ffprobe failed on the %s items (is ffmpeg installed?)\n",
                                     kind.name.c_str());
                        return 1;
                    }
                    peer[k] = std::min(peer[k], *s);
                }
            }
        }
    }

    bench::checksum::Measurement total{0, 0};
    double peerTotal = 0;
    for (std::size_t k = 0; k < count; ++k) {
        bench::checksum::printResult("detect/" + kinds()[k].name, ours[k], "ffprobe", peer[k]);
        total.seconds += ours[k].seconds;
        total.peakMiB = std::max(total.peakMiB, ours[k].peakMiB);
        peerTotal += peer[k];
    }
    bench::checksum::printResult("detect/total", total, "ffprobe", peerTotal);
    const double speedup = peerTotal / total.seconds;
    constexpr double kGoal = 3.0;
    std::printf("detect: %zu items, speedup %.2f against a goal of at least %.1f: %s\n", count * kFilesPerKind, speedup,
                kGoal, speedup >= kGoal ? "met" : "NOT met");
    const bool sidecars = runSidecarSearchCase(fs::path(BENCH_DETECT_DATA_DIR));
    const bool cards = runCardCases(fs::path(BENCH_DETECT_DATA_DIR) / "cards");
    const bool deep = runDeepTreeCase(fs::path(BENCH_DETECT_DATA_DIR) / "deep");
    return sidecars && cards && deep ? 0 : 1;
}

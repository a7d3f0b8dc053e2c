// Card cases of the detection benchmark: synthetic cards of 10, 100 and 1,000 clips
// (P2 with one FFmpeg-made MXF essence hard-linked for every clip, XDCAM EX with one MP4,
// AVCHD with one transport stream) and one DPX sequence of 10,000 frames. Ours is the
// aggregate's deep batch evaluation of the card; the peers are ffprobe on every media
// file of the card (the DPX frames as one numbered sequence; on cards of more than 50
// files a spread of 50 is timed and scaled) and mediainfo over the whole tree. Every open of a file is counted: the evaluation must report the items the
// card holds (a P2 or AVCHD card's clips come as one item with merge partners), never
// open a partner file of a reported item, and never open a frame of a sequence beyond
// its first two.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/avchd/tests/AVCHDCardBuilder.hpp"
#include "formats/base/HDFormat.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

// ---- The file-system seam: every open of the process, counted by path ----

namespace {

std::atomic<bool> countingOpens{false};

std::mutex& openMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, int>& openCounts() {
    static std::map<std::string, int> counts;
    return counts;
}

void countOpen(const char* path) {
    if (!countingOpens.load(std::memory_order_relaxed) || !path) return;
    std::lock_guard lock(openMutex());
    ++openCounts()[path];
}

template <class F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);

int forwardOpen(OpenFunction real, const char* path, int flags, va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    countOpen(path);
    return real(path, flags, mode);
}

}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
    static const auto real = realFunction<OpenFunction>("open");
    va_list args;
    va_start(args, flags);
    const int fd = forwardOpen(real, path, flags, args);
    va_end(args);
    return fd;
}
int open64(const char* path, int flags, ...) {
    static const auto real = realFunction<OpenFunction>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = forwardOpen(real, path, flags, args);
    va_end(args);
    return fd;
}
FILE* fopen(const char* path, const char* mode) {
    static const auto real = realFunction<FILE* (*)(const char*, const char*)>("fopen");
    countOpen(path);
    return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    static const auto real = realFunction<FILE* (*)(const char*, const char*)>("fopen64");
    countOpen(path);
    return real(path, mode);
}
}

namespace {

namespace fs = std::filesystem;
namespace media = mediorb::testmedia;

constexpr int kSequenceFrames = 10000;
constexpr std::size_t kProbeSample = 50;

struct Card {
    std::string name;
    fs::path root;
    std::vector<fs::path> mediaFiles;  // what ffprobe is run on
    std::size_t recordings = 0;        // the items the evaluation must report
    bool sequence = false;
};

bool link(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::create_hard_link(source, target, ec);
    return !ec;
}

bool writeText(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string numbered(const char* format, int i) {
    char name[64];
    std::snprintf(name, sizeof name, format, i);
    return name;
}

// The card's files, written once and kept while complete.
std::optional<Card> prepareCard(const fs::path& data, const std::string& kind, int clips) {
    Card card{kind + "_" + std::to_string(clips), data / (kind + "_" + std::to_string(clips)), {}, 0, kind == "dpx"};
    const fs::path source = data / ("source." + kind);
    std::error_code ec;
    if (!fs::exists(source)) {
        fs::create_directories(data, ec);
        bool written = false;
        if (kind == "p2") {
            media::MxfOptions options;
            options.video.frameCount = 2;
            written = media::writeMxfFile(source, options).ok();
        } else if (kind == "xdcamex") {
            media::Mp4Options options;
            options.video.frameCount = 2;
            written = media::writeMp4Movie(source, options).ok();
        } else if (kind == "avchd") {
            written = mediorb::formats_tests::writeAVCHDStream(source, {});
        } else {
            media::ImageOptions options;
            written = media::writeImageFrame(source, options).ok();
        }
        if (!written) return std::nullopt;
    }
    const bool complete = fs::exists(card.root / ".complete");
    if (!complete) {
        fs::remove_all(card.root, ec);
        fs::create_directories(card.root, ec);
    }
    for (int i = 0; i < clips; ++i) {
        fs::path file;
        if (kind == "p2") {
            const std::string name = numbered("%04dAB", i);
            file = card.root / "CONTENTS" / "VIDEO" / (name + ".MXF");
            if (!complete && !writeText(card.root / "CONTENTS" / "CLIP" / (name + ".XML"),
                                        "<?xml version=\"1.0\"?>\n<P2Main><ClipContent><ClipName>" + name +
                                            "</ClipName></ClipContent></P2Main>\n"))
                return std::nullopt;
        } else if (kind == "xdcamex") {
            const std::string folder = numbered("%03d_0001_01", i);
            file = card.root / "BPAV" / "CLPR" / folder / (folder + ".MP4");
            if (!complete && !writeText(card.root / "BPAV" / "CLPR" / folder / (folder + "M01.XML"), "<NonRealTimeMeta/>\n"))
                return std::nullopt;
        } else if (kind == "avchd") {
            file = card.root / "PRIVATE" / "AVCHD" / "BDMV" / "STREAM" / numbered("%05d.MTS", i);
        } else {
            file = card.root / "reel" / numbered("reel.%07d.dpx", i);
        }
        if (!complete && !link(source, file)) return std::nullopt;
        card.mediaFiles.push_back(file);
    }
    if (!complete) std::ofstream(card.root / ".complete") << "ok\n";
    // With merge partners asked, a card's clips are one item (the first clip, with the
    // essences of the P2 VIDEO folder, the XDCAM EX clip folders or the AVCHD streams as
    // its partners), and the frame folder is one sequence.
    card.recordings = 1;
    return card;
}

// Ours, in the forked child: the deep evaluation, then the checks on what it opened.
bool evaluateCard(const Card& card) {
    std::set<std::string> partners;
    std::set<std::string> reported;
    {
        std::lock_guard lock(openMutex());
        openCounts().clear();
    }
    countingOpens = true;
    mediorb::HDFFormatAggregate::sharedInstance()->evaluateFormatOfFilePaths(
        {card.root.string()}, mediorb::HDFormat::knownFileExtensionsMisconstruedAsVideoFiles(), {},
        mediorb::HDFMediaTypeToMatchVideo, true, true, true,
        [&](const std::string& path, const auto& spans, const auto& merges, const mediorb::HDFUtilityList&) {
            reported.insert(path);
            if (spans) partners.insert(spans->begin(), spans->end());
            if (merges) partners.insert(merges->begin(), merges->end());
        });
    countingOpens = false;
    if (reported.size() != card.recordings) {
        std::fprintf(stderr, "bench_detect: %s: %zu items reported, %zu recordings on the card (%zu partners%s%s)\n",
                     card.name.c_str(), reported.size(), card.recordings, partners.size(),
                     partners.empty() ? "" : ", the first ", partners.empty() ? "" : partners.begin()->c_str());
        return false;
    }
    std::lock_guard lock(openMutex());
    for (const auto& partner : partners) {
        if (reported.count(partner) || !openCounts().count(partner)) continue;
        std::fprintf(stderr, "bench_detect: %s: the partner file %s was opened\n", card.name.c_str(), partner.c_str());
        return false;
    }
    if (card.sequence) {
        std::size_t framesOpened = 0;
        for (const auto& frame : card.mediaFiles) framesOpened += openCounts().count(frame.string());
        if (framesOpened > 2) {
            std::fprintf(stderr, "bench_detect: %s: %zu frames of the sequence were opened\n", card.name.c_str(),
                         framesOpened);
            return false;
        }
    }
    return true;
}

std::optional<double> ffprobeCard(const Card& card) {
    if (card.sequence) {
        return bench::checksum::timeTool({"ffprobe", "-v", "error", "-show_format", "-show_streams"},
                                         {card.root / "reel" / "reel.%07d.dpx"});
    }
    // One ffprobe per media file. On the large cards every file is the same hard-linked
    // essence, so a spread of kProbeSample files is timed and scaled to the whole card
    // (a thousand process starts would take minutes on a shared machine).
    const std::size_t count = card.mediaFiles.size();
    const std::size_t step = std::max<std::size_t>(1, count / kProbeSample);
    double total = 0;
    std::size_t probed = 0;
    for (std::size_t i = 0; i < count; i += step, ++probed) {
        const auto seconds =
            bench::checksum::timeTool({"ffprobe", "-v", "error", "-show_format", "-show_streams"}, {card.mediaFiles[i]});
        if (!seconds) return std::nullopt;
        total += *seconds;
    }
    return probed == 0 ? 0.0 : total * static_cast<double>(count) / static_cast<double>(probed);
}

bool haveTool(const char* name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

// Runs every card case; false when one fails.
bool runCardCases(const fs::path& data) {
    struct Case {
        const char* kind;
        int clips;
    };
    const Case cases[] = {{"p2", 10},      {"p2", 100},      {"p2", 1000},      {"xdcamex", 10}, {"xdcamex", 100},
                          {"xdcamex", 1000}, {"avchd", 10},  {"avchd", 100},    {"avchd", 1000}, {"dpx", kSequenceFrames}};
    const bool mediainfo = haveTool("mediainfo");
    bool allMet = true;
    for (const auto& c : cases) {
        const auto card = prepareCard(data, c.kind, c.clips);
        if (!card) {
            std::fprintf(stderr, "bench_detect: cannot write the %s card of %d\n", c.kind, c.clips);
            return false;
        }
        const auto ours = bench::checksum::measureOurs([&] { return evaluateCard(*card); }, 1);
        if (!ours) {
            std::fprintf(stderr, "bench_detect: the evaluation of %s failed\n", card->name.c_str());
            return false;
        }
        const auto probe = ffprobeCard(*card);
        if (!probe) return false;
        bench::checksum::printResult("detect/card_" + card->name, *ours, "ffprobe", *probe);
        allMet = allMet && *probe / ours->seconds >= 3.0;
        if (mediainfo) {
            const auto info = bench::checksum::timeTool({"mediainfo", "--Output=JSON"}, {card->root});
            if (!info) return false;
            bench::checksum::printResult("detect/card_" + card->name, *ours, "mediainfo", *info);
            allMet = allMet && *info / ours->seconds >= 1.0;
        }
    }
    std::printf("detect cards: goals (at least 3.0 against ffprobe, 1.0 against mediainfo on every card): %s\n",
                allMet ? "met" : "NOT met");
    return true;
}

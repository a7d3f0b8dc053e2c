// The sidecar search of a card clip whose folder holds 100,000 other files: the P2
// utility's sidecars (the clip's XML and audio beside its folder) against fd listing the
// same two levels for the clip's name. The search reads the card's own folders once and
// goes no deeper, so its cost is one listing of the crowded folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kOtherFiles = 100000;
constexpr int kRounds = 3;

// CONTENTS/VIDEO with the clip and 100,000 others, its XML and one audio channel.
bool prepareCard(const fs::path& card, fs::path& clip) {
    const fs::path contents = card / "CONTENTS";
    clip = contents / "VIDEO" / "0001AB.MXF";
    const fs::path done = card / ".complete";
    if (fs::exists(done)) return true;
    std::error_code ec;
    fs::remove_all(card, ec);
    for (const char* folder : {"VIDEO", "CLIP", "AUDIO"}) fs::create_directories(contents / folder, ec);
    if (ec) return false;
    std::ofstream(clip) << "essence";
    std::ofstream(contents / "CLIP" / "0001AB.XML") << "<P2Main/>";
    std::ofstream(contents / "AUDIO" / "0001AB00.MXF") << "audio";
    for (int i = 0; i < kOtherFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06dZZ.MXF", i + 2);
        std::ofstream(contents / "VIDEO" / name) << "x";
    }
    std::ofstream(done) << "ok\n";
    return true;
}

}  // namespace

bool runSidecarSearchCase(const fs::path& data) {
    fs::path clip;
    if (!prepareCard(data / "sidecar-search", clip)) {
        std::fprintf(stderr, "bench_detect: cannot write the sidecar-search card\n");
        return false;
    }
    const auto& p2 = *mediorb::HDFPanasonicP2Utility::sharedInstance();
    const auto ours = bench::checksum::measureOurs(
        [&] {
            const auto sidecars = p2.sidecarURLsForMediaFile(clip);
            if (sidecars.size() != 2) std::fprintf(stderr, "bench_detect: %zu sidecars, not 2\n", sidecars.size());
            return sidecars.size() == 2;
        },
        kRounds);
    if (!ours) return false;
    const fs::path contents = clip.parent_path().parent_path();
    const auto peer = bench::checksum::measureTools({{"fdfind", "-u", "-i", "-d", "2", "-F", "0001AB"}}, {contents}, kRounds);
    if (!peer) {
        std::fprintf(stderr, "bench_detect: fdfind failed (is fd-find installed?)\n");
        return false;
    }
    bench::checksum::printResult("detect/sidecar-search-100k", *ours, "fdfind", *peer);
    return true;
}

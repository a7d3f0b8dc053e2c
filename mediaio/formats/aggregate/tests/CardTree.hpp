#pragma once
// A folder of camera cards, one of each family the card builders write, with the clips
// each card holds and the maker of its camera: what a batch evaluation of the folder
// must report, one item per clip. Shared by the aggregate's tests and Sumwise's search.

#include <filesystem>
#include <string>
#include <vector>

#include "formats/avchd/tests/AVCHDCardBuilder.hpp"
#include "formats/canon/tests/CanonCardBuilder.hpp"
#include "formats/jvc/tests/JVCCardBuilder.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "formats/sony/tests/SonyCardFixtures.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb::formats_tests {

struct CardClip {
    std::filesystem::path path;   // the file (or frame folder) reported for the clip
    std::string corporation;      // QLBMediaCorporation..., empty when no maker
    std::vector<std::filesystem::path> partners{};  // files of the clip not reported by themselves
};

struct CardTree {
    std::filesystem::path root;
    std::vector<CardClip> clips;

    // Every file of the clips of that maker: the reported ones and their partners.
    std::vector<std::filesystem::path> filesOf(const std::string& corporation) const {
        std::vector<std::filesystem::path> found;
        for (const auto& clip : clips) {
            if (clip.corporation != corporation) continue;
            found.push_back(clip.path);
            found.insert(found.end(), clip.partners.begin(), clip.partners.end());
        }
        return found;
    }
    std::vector<std::filesystem::path> allFiles() const {
        std::vector<std::filesystem::path> found;
        for (const auto& clip : clips) {
            found.push_back(clip.path);
            found.insert(found.end(), clip.partners.begin(), clip.partners.end());
        }
        return found;
    }
};

// Frames written by the generator, as a scanner or a camera writes a reel.
inline std::filesystem::path makeDpxReel(const std::filesystem::path& folder, int frames,
                                         testmedia::ImageKind kind = testmedia::ImageKind::DPX) {
    std::filesystem::create_directories(folder);
    testmedia::ImageOptions options;
    options.kind = kind;
    const char* format = kind == testmedia::ImageKind::JPEG ? "frame.%07d.jpg" : "reel.%07d.dpx";
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, format, i);
        if (!testmedia::writeImageFrame(folder / name, options)) ADD_FAILURE() << "could not write " << name;
    }
    return folder;
}

inline CardTree makeCardTree(const std::filesystem::path& root) {
    namespace cc = outside::Crossconst;
    CardTree tree{root, {}};
    // P2: one recording over three files chained by Previous and Next.
    const auto p2 = makeP2Card(root / "P2", {{"0001AB", std::nullopt, "0002AB"}, {"0002AB", "0001AB", "0003AB"},
                                             {"0003AB", "0002AB", std::nullopt}},
                               false, "VIDEO", true);
    tree.clips.push_back({p2.essences[0], cc::QLBMediaCorporationPanasonic, {p2.essences[1], p2.essences[2]}});
    // XDCAM HD: two clips and the proxy of the first, which is a file of its own.
    const auto hd = makeXdcamHd(root / "XDCAMHD", CardCase::upper, false);
    tree.clips.push_back({hd.clips[0], cc::QLBMediaCorporationSony});
    tree.clips.push_back({hd.clips[1], cc::QLBMediaCorporationSony});
    tree.clips.push_back({hd.sub, cc::QLBMediaCorporationSony});
    // XDCAM EX in lower case, as a FAT card may show it: 423_0001_01 and _02 are one
    // recording spanning two clip folders.
    const auto ex = makeXdcamEx(root / "EX", CardCase::lower);
    tree.clips.push_back({ex.clips[0], cc::QLBMediaCorporationSony, {ex.clips[1]}});
    // Canon XF: the first clip of the card's clip folder carries the others.
    const auto xf = makeCanonXf(root / "XF", false, "XF305", "<ClipContents/>");
    tree.clips.push_back({xf.clipFiles[0], cc::QLBMediaCorporationCanon, {xf.clipFiles[1], xf.clipFiles[2]}});
    // A Panasonic AVCHD card (no AVF_INFO, no CANON marker): its streams are one clip.
    AVCHDCardOptions avchd;
    avchd.clips = 2;
    const auto pana = makeAvchd(root / "AVCCAM", avchd);
    tree.clips.push_back({pana.streams[0], cc::QLBMediaCorporationPanasonic, {pana.streams[1]}});
    // JVC ProHD QuickTime clips.
    const auto jvc = makeJvcCqav(root / "JVC", {"CLIP0001"}, {"01:00:00:00"}, false, false, true);
    tree.clips.push_back({jvc.movies[0], cc::QLBMediaCorporationJVC});
    // A DPX reel and a plain movie: no camera maker.
    tree.clips.push_back({makeDpxReel(root / "scans" / "reel1", 3), ""});
    // A still-camera time lapse: enough JPEG frames to be read as one sequence.
    tree.clips.push_back({makeDpxReel(root / "timelapse" / "day1", 91, testmedia::ImageKind::JPEG), ""});
    const auto plain = root / "edit" / "cut.mov";
    std::filesystem::create_directories(plain.parent_path());
    if (!testmedia::writeQuickTimeMovie(plain, {})) ADD_FAILURE() << "could not write " << plain;
    tree.clips.push_back({plain, ""});
    return tree;
}

}  // namespace mediorb::formats_tests

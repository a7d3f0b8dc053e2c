#pragma once
// Canon cards for the tests, in a temporary folder, upper or all lower case: XF and Cinema
// EOS cards (CONTENTS/CLIPS/<clip folder>/ with MXF files whose header names the camera,
// written by FFmpeg's MXF muxer, and the clip XML), and EOS still-camera movie folders.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::formats_tests {

inline std::string canonName(std::string relative, bool lowerCase) {
    if (lowerCase) {
        std::transform(relative.begin(), relative.end(), relative.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return relative;
}

// An MXF file with one video and audioTracks mono audio tracks whose identification names
// company and product (no tag: FFmpeg's own names).
inline bool writeCanonMXF(const std::filesystem::path& path, const std::string& company, const std::string& product,
                          int audioTracks = 4) {
    std::filesystem::create_directories(path.parent_path());
    testmedia::MxfOptions options;
    options.video.frameCount = 2;
    options.audio.assign(static_cast<std::size_t>(audioTracks), testmedia::AudioOptions{48000, 1, 16, {}, {}});
    if (!company.empty()) options.containerTags.emplace_back("company_name", company);
    if (!product.empty()) options.containerTags.emplace_back("product_name", product);
    return static_cast<bool>(testmedia::writeMxfFile(path, options));
}

struct XFCard {
    std::filesystem::path root;
    std::vector<std::filesystem::path> clipFiles;  // AA000101, AA000102, AA000201
    std::filesystem::path clipXML;                  // of AA0001
};

// CONTENTS/CLIPS001/AA0001 with two MXF files and the clip XML, AA0002 with one MXF file.
inline XFCard makeCanonXf(const std::filesystem::path& root, bool lowerCase, const std::string& product,
                          const std::string& clipXML) {
    XFCard card{root, {}, {}};
    const auto file = [&](const std::string& relative) { return root / canonName(relative, lowerCase); };
    for (const char* relative : {"CONTENTS/CLIPS001/AA0001/AA000101.MXF", "CONTENTS/CLIPS001/AA0001/AA000102.MXF",
                                 "CONTENTS/CLIPS001/AA0002/AA000201.MXF"}) {
        const auto path = file(relative);
        if (!writeCanonMXF(path, "CANON", product, 1)) ADD_FAILURE() << "could not write " << path;
        card.clipFiles.push_back(path);
    }
    card.clipXML = file("CONTENTS/CLIPS001/AA0001/AA0001.XML");
    std::ofstream(card.clipXML, std::ios::binary) << clipXML;
    std::ofstream(file("CONTENTS/CLIPS001/AA0001/AA000101.BMP"), std::ios::binary) << "BM";
    return card;
}

}  // namespace mediorb::formats_tests

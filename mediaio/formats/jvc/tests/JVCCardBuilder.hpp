#pragma once
// JVC ProHD cards for the tests, in a temporary folder, upper or all lower case: the
// QuickTime layout (PRIVATE/JVC/CQAV/CLIP with the clip XML in INFO) and the XDCAM EX
// layout (PRIVATE/JVC/BPAV/CLPR/<clip>/<clip>.MP4).

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::formats_tests {

inline std::string jvcName(std::string relative, bool lowerCase) {
    if (lowerCase) {
        std::transform(relative.begin(), relative.end(), relative.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return relative;
}

inline std::string jvcClipXML(const std::string& startTc, bool dropFrame) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Clip>\n<TimeCode startTc=\"" + startTc + "\" dropFrame=\"" +
           (dropFrame ? "true" : "false") + "\"/>\n</Clip>\n";
}

struct JVCCard {
    std::vector<std::filesystem::path> movies;
    std::vector<std::filesystem::path> xmls;
};

// Movies (a few bytes each, or real QuickTime movies) with their clip XML; an empty
// startTc writes no XML for that clip.
inline JVCCard makeJvcCqav(const std::filesystem::path& root, const std::vector<std::string>& clips,
                           const std::vector<std::string>& startTcs, bool dropFrame, bool lowerCase,
                           bool realMovies = false) {
    JVCCard card;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto movie = root / jvcName("PRIVATE/JVC/CQAV/CLIP/" + clips[i] + ".MOV", lowerCase);
        std::filesystem::create_directories(movie.parent_path());
        if (realMovies) {
            if (!testmedia::writeQuickTimeMovie(movie, {})) ADD_FAILURE() << "could not write " << movie;
        } else {
            std::ofstream(movie, std::ios::binary) << "moov";
        }
        card.movies.push_back(movie);
        if (i < startTcs.size() && !startTcs[i].empty()) {
            const auto xml = root / jvcName("PRIVATE/JVC/CQAV/INFO/" + clips[i] + ".XML", lowerCase);
            std::filesystem::create_directories(xml.parent_path());
            std::ofstream(xml, std::ios::binary) << jvcClipXML(startTcs[i], dropFrame);
            card.xmls.push_back(xml);
        }
    }
    return card;
}

inline std::filesystem::path makeJvcBpav(const std::filesystem::path& root, const std::string& clip, bool lowerCase) {
    const auto movie = root / jvcName("PRIVATE/JVC/BPAV/CLPR/" + clip + "/" + clip + ".MP4", lowerCase);
    std::filesystem::create_directories(movie.parent_path());
    testmedia::Mp4Options options;
    options.video.frameCount = 2;
    if (!testmedia::writeMp4Movie(movie, options)) ADD_FAILURE() << "could not write " << movie;
    return movie;
}

}  // namespace mediorb::formats_tests

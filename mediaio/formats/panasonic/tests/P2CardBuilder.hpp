#pragma once
// P2 and VariCam cards for the tests, made in a temporary folder in upper or all lower
// case: essence files (real MXF from the generator where a probe must see them, else a
// few bytes), audio channel files, clip XML with the Previous/Next chain, icons and proxies.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::formats_tests {

struct P2Clip {
    std::string name;                  // "0001AB"
    std::optional<std::string> previous{};
    std::optional<std::string> next{};
    std::vector<int> audioChannels{};  // written as <name>0<c>.MXF
    std::string extraXML{};            // inside ClipContent
    bool writeXML = true;
    std::string xmlText{};             // replaces the whole XML when set
};

struct P2Card {
    std::filesystem::path root;
    std::filesystem::path contents;
    std::vector<std::filesystem::path> essences;  // in the order of the clips given
};

inline std::string p2Name(std::string relative, bool lowerCase) {
    if (lowerCase) {
        std::transform(relative.begin(), relative.end(), relative.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return relative;
}

inline std::string p2ClipXML(const P2Clip& clip) {
    std::string connection;
    if (clip.previous) connection += "<Previous><ClipName>" + *clip.previous + "</ClipName></Previous>\n";
    if (clip.next) connection += "<Next><ClipName>" + *clip.next + "</ClipName></Next>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
           "<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
           "<ClipContent>\n<ClipName>" + clip.name + "</ClipName>\n" + clip.extraXML +
           "<Relation>\n<Connection>\n" + connection + "</Connection>\n</Relation>\n</ClipContent>\n</P2Main>\n";
}

// essenceFolder: "VIDEO" for P2, "AVCLIP" for VariCam. With realMXF the essence files are
// MXF files written by FFmpeg (video and one audio track).
inline P2Card makeP2Card(const std::filesystem::path& root, const std::vector<P2Clip>& clips, bool lowerCase,
                         const std::string& essenceFolder = "VIDEO", bool realMXF = false) {
    P2Card card{root, root / p2Name("CONTENTS", lowerCase), {}};
    const auto write = [&](const std::string& relative, const std::string& text) {
        const auto path = root / p2Name(relative, lowerCase);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    for (const auto& clip : clips) {
        const std::string essence = "CONTENTS/" + essenceFolder + "/" + clip.name + ".MXF";
        std::filesystem::path essencePath;
        if (realMXF) {
            essencePath = root / p2Name(essence, lowerCase);
            std::filesystem::create_directories(essencePath.parent_path());
            testmedia::MxfOptions options;
            options.video.frameCount = 2;
            if (!testmedia::writeMxfFile(essencePath, options)) ADD_FAILURE() << "could not write " << essencePath;
        } else {
            essencePath = write(essence, "essence");
        }
        card.essences.push_back(essencePath);
        for (int channel : clip.audioChannels) {
            write("CONTENTS/AUDIO/" + clip.name + "0" + std::to_string(channel) + ".MXF", "audio");
        }
        if (clip.writeXML) write("CONTENTS/CLIP/" + clip.name + ".XML", clip.xmlText.empty() ? p2ClipXML(clip) : clip.xmlText);
        write("CONTENTS/ICON/" + clip.name + ".BMP", "BM");
    }
    return card;
}

}  // namespace mediorb::formats_tests

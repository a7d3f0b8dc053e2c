#pragma once
// Sony card trees for the format tests, built in a temporary folder: XDCAM HD (Clip and
// Sub folders), XAVC (the same under XDROOT) and XDCAM EX (BPAV/CLPR clip folders with
// MP4 clips and their XML files). Each builder lays the card out in the cameras' upper
// case or with every name in lower case, as a FAT card mounted with lower-case short
// names shows it. Clip files are real: MXF from FFmpeg's muxer, MP4 from the generator.

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/mxf/tests/MxfFixtures.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::formats_tests {

enum class CardCase { upper, lower };

inline std::string cardName(std::string name, CardCase cardCase) {
    if (cardCase == CardCase::lower) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

inline std::filesystem::path writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A clip XML file of the kind Sony cameras write beside a clip.
inline std::string sonyClipXml(const std::string& ltcValue, const std::string& tcFps,
                               const std::string& lens = "E PZ 18-110 F4 G OSS") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n"
           "  <Duration value=\"5\"/>\n"
           "  <LtcChangeTable tcFps=\"" + tcFps + "\" halfStep=\"false\">\n"
           "    <LtcChange frameCount=\"0\" value=\"" + ltcValue + "\" status=\"increment\"/>\n"
           "    <LtcChange frameCount=\"4\" value=\"04000001\" status=\"end\"/>\n"
           "  </LtcChangeTable>\n"
           "  <Device manufacturer=\"Sony\" modelName=\"PXW-FS7M2\" serialNo=\"0012345\"/>\n"
           "  <Lens modelName=\"" + lens + "\"/>\n"
           "  <AcquisitionRecord>\n"
           "    <Group name=\"ExifGPS\">\n"
           "      <Item name=\"Latitude\" value=\"52 31.2 N\"/>\n"
           "      <Item name=\"Longitude\" value=\"13 24.5 E\"/>\n"
           "      <Item name=\"Altitude\" value=\"34\"/>\n"
           "    </Group>\n"
           "  </AcquisitionRecord>\n"
           "</NonRealTimeMeta>\n";
}

struct SonyMxfCard {
    std::filesystem::path root;
    std::vector<std::filesystem::path> clips;  // in the Clip folder
    std::filesystem::path sub;                 // the proxy of the first clip
    std::filesystem::path clipXml;             // the first clip's XML
};

// Clip/<names>.MXF, Sub/<first>S01.MXF and Clip/<first>M01.XML, under XDROOT when asked.
inline SonyMxfCard makeXdcamHd(const std::filesystem::path& root, CardCase cardCase, bool xdroot,
                               const std::vector<std::string>& names = {"C0001", "C0002"}) {
    SonyMxfCard card;
    card.root = xdroot ? root / cardName("XDROOT", cardCase) : root;
    const auto clipFolder = card.root / cardName("Clip", cardCase);
    for (const auto& name : names) {
        card.clips.push_back(writeFFmpegMxf(clipFolder / cardName(name + ".MXF", cardCase), {25, 1}, "01:00:00:00",
                                            false));
    }
    card.sub = writeFFmpegMxf(card.root / cardName("Sub", cardCase) / cardName(names.front() + "S01.MXF", cardCase),
                              {25, 1}, "01:00:00:00", false);
    card.clipXml = writeText(clipFolder / cardName(names.front() + "M01.XML", cardCase),
                             sonyClipXml("12000010", "25"));
    return card;
}

struct SonyExCard {
    std::filesystem::path root;
    std::vector<std::filesystem::path> clips;
    std::vector<std::filesystem::path> xmls;
};

// BPAV/CLPR/<folder>/<folder>.MP4 with <folder>M01.XML for every folder name.
inline SonyExCard makeXdcamEx(const std::filesystem::path& root, CardCase cardCase,
                              const std::vector<std::string>& folders = {"423_0001_01", "423_0001_02"},
                              const std::string& ltcValue = "45000001", const std::string& tcFps = "29.97") {
    SonyExCard card;
    card.root = root;
    const auto clpr = root / cardName("BPAV", cardCase) / cardName("CLPR", cardCase);
    for (const auto& folder : folders) {
        const auto clipFolder = clpr / cardName(folder, cardCase);
        std::filesystem::create_directories(clipFolder);
        const auto clip = clipFolder / cardName(folder + ".MP4", cardCase);
        testmedia::Mp4Options options;
        auto written = testmedia::writeMp4Movie(clip, options);
        EXPECT_TRUE(written.ok());
        card.clips.push_back(clip);
        card.xmls.push_back(writeText(clipFolder / cardName(folder + "M01.XML", cardCase), sonyClipXml(ltcValue, tcFps)));
    }
    return card;
}

}  // namespace mediorb::formats_tests

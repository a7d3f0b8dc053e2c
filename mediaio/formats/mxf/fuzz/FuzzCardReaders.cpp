// libFuzzer target over the card XML and byte readers of the other card families: the
// P2 clip XML values and clip chain, the VariCam clip XML lines, the Canon clip XML
// items, the JVC ProHD start-timecode tag, and the AVCHD MDPM timecode readings.
//
// Readers that take a card file read the input from tiny cards laid out once in a scratch
// folder. The P2 chain needs several clip files: the input is split at NUL bytes, part i
// becoming the clip XML of clip i (a missing part leaves that clip without one).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/avchd/HDFMDPMTimecode.hpp"
#include "formats/canon/HDFCanonCardRules.hpp"
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/Log.hpp"

namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

constexpr const char* kP2Clips[] = {"0001AB", "0002AB", "0003AB"};

void writeFile(const fs::path& path, std::string_view bytes) {
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

struct Cards {
    fs::path root;
    fs::path p2Contents;
    fs::path jvcClip;
    fs::path jvcInfo;

    Cards() : root(fs::temp_directory_path() / ("fuzz-card-readers-" + std::to_string(::getpid()))) {
        // The readers warn about every malformed item; at fuzzing speed that is only noise.
        outside::foundation::log::setLevel(outside::foundation::log::Level::error);
        p2Contents = root / "P2" / "CONTENTS";
        fs::create_directories(p2Contents / "VIDEO");
        fs::create_directories(p2Contents / "CLIP");
        for (const char* clip : kP2Clips) writeFile(p2Contents / "VIDEO" / (std::string(clip) + ".MXF"), "");
        const fs::path cqav = root / "JVC" / "PRIVATE" / "JVC" / "CQAV";
        fs::create_directories(cqav / "CLIP");
        fs::create_directories(cqav / "INFO");
        jvcClip = cqav / "CLIP" / "CLIP0001.MOV";
        jvcInfo = cqav / "INFO" / "CLIP0001.XML";
        writeFile(jvcClip, "");
    }
    ~Cards() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const Cards& cards() {
    static const Cards instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Cards& card = cards();

    // The clip XML texts.
    mediorb::MetadataDictionary metadata;
    metadata[cc::kHDFMediaMetadataDimensions] = mediorb::MetadataValue::size(1280, 720);
    mediorb::HDFPanasonicP2Utility::applyClipXML(metadata, text);
    (void)mediorb::HDFPanasonicVaricamUtility::clipXMLEntries(text);
    (void)mediorb::canon::clipXMLItems(text);

    // The P2 clip chain over the NUL-separated parts.
    std::size_t from = 0;
    for (const char* clip : kP2Clips) {
        const fs::path xml = card.p2Contents / "CLIP" / (std::string(clip) + ".XML");
        if (from > text.size()) {
            std::error_code ignored;
            fs::remove(xml, ignored);
            continue;
        }
        const std::size_t end = std::min(text.find('\0', from), text.size());
        writeFile(xml, std::string_view(text).substr(from, end - from));
        from = end + 1;
    }
    static const mediorb::HDFPanasonicP2Utility p2;
    const auto spans = p2.orderedSpanURLsForVideoFile(card.p2Contents / "VIDEO" / (std::string(kP2Clips[0]) + ".MXF"));
    if (spans.size() > std::size(kP2Clips)) __builtin_trap();

    // The JVC clip XML's start timecode.
    writeFile(card.jvcInfo, text);
    static const mediorb::HDFJVCProHDProResUtility jvc;
    (void)jvc.bcdStartTimecodeForVideoFileAtURL(card.jvcClip);
    (void)jvc.videoFileIsDropFrame(card.jvcClip);

    // The MDPM readings over the bytes as read from the start of a stream.
    const std::vector<std::uint8_t> bytes(data, data + size);
    using Reader = mediorb::HDFMDPMTimecodeReader;
    for (const auto& reading : {Reader::genericReading(bytes), Reader::canonReading(bytes), Reader::sonyReading(bytes),
                                Reader::panasonicReading(bytes),
                                Reader::timecodeAtOffset(bytes, size == 0 ? 0 : data[0] % (size + 4))}) {
        if (reading) (void)reading->textualTimecode();
    }
    return 0;
}

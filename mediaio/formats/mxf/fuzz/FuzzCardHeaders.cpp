// libFuzzer target over what the card utilities read from camera files: the MXF header
// lookups (local items by tag and length, the KLV walk of the rewrite check), the Sony
// clip XML scan and its LTC lookup, and the ARRI index.xml node lookups.
//
// The first byte picks nothing; every reader gets every input, so one corpus serves all.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mxf/MXFLocalItems.hpp"
#include "formats/sony/SonyClipXml.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace {

namespace avm = outside::QuillonAVMediaFoundation;

// The tags and lengths of the MXF utility's key sets.
constexpr std::uint16_t kItems[][2] = {{0x1502, 2}, {0x1501, 8}, {0x1503, 1}, {0x3C01, 8},  {0x3C04, 8}, {0x4401, 32},
                                       {0x3F0B, 8}, {0x0202, 8}, {0x3D09, 4}, {0x3C05, 16}, {0x4B01, 8}};

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-card-headers-" + std::to_string(::getpid()) + ".xml");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto& item : kItems) {
        const std::uint8_t tag[2] = {static_cast<std::uint8_t>(item[0] >> 8), static_cast<std::uint8_t>(item[0])};
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(item[1] >> 8), static_cast<std::uint8_t>(item[1])};
        if (auto value = mediorb::mxf::localItemValue(tag, length, bytes)) {
            if (value->size() != item[1] || value->data() < data || value->data() + value->size() > data + size) {
                __builtin_trap();
            }
        }
        // The file may claim any size at least as large as what was read.
        for (std::uint64_t fileSize : {static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size) * 3}) {
            if (auto offset = mediorb::mxf::localSetItemValueOffset(bytes, fileSize, item[0], item[1])) {
                if (*offset + item[1] > size) __builtin_trap();
            }
        }
    }
    (void)mediorb::mxf::holdsPartitionPackKey(bytes);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)mediorb::sony::clipXmlValues(text);
    if (auto info = avm::AVMXmlUtility::findXmlTagInfoInText("<LtcChange frameCount=", text, "status=\"increment\"")) {
        if (auto value = avm::AVMXmlUtility::stripValueFromInfo(*info, "value=\"")) {
            if (auto timecode = avm::AVMTimeCode::reverseTimecodeString(*value)) {
                unsigned h = 0, m = 0, s = 0, f = 0;
                (void)avm::AVMTimeCode::breakTextualTimecodeIntoComponents(*timecode, h, m, s, f);
            }
        }
    }

    // The ARRI index file, read the way the utility reads it.
    if (std::FILE* file = std::fopen(scratchFile().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        const auto clips = avm::AVMXmlUtility::nodesWithCompleteTagDescription("<clip id=\"A001C001\">", scratchFile());
        if (!clips.empty()) {
            std::vector<avm::AVMXmlNode> timecodes;
            avm::AVMXmlUtility::recursivleyFindChildNodeFromParent(clips.front(), "<timecode>", timecodes);
            if (!timecodes.empty()) {
                if (auto string = avm::AVMXmlUtility::childNodeWithName("string", timecodes.front())) {
                    const std::string value = string->stringValue();
                    if (avm::AVMTimeCode::textualTimecodeHasProperForm(value)) {
                        (void)avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(value);
                    }
                }
            }
        }
    }
    return 0;
}

#pragma once
// Small helpers of the conversion tests: a private temporary folder and the FFmpeg tools
// as independent oracles, started with an argument vector (never a shell).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace conversion_tests {

class TempFolder : public testsupport::TemporaryFolder {
public:
    TempFolder() : testsupport::TemporaryFolder("conversion") {}
    bool ok() const { return !path().empty(); }
};

// Runs the program found on PATH with the arguments; its standard output, or nothing when
// it cannot start or ends with a failure.
inline std::optional<std::vector<std::uint8_t>> runProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    auto result = testsupport::runTool(arguments);
    if (!result.succeeded()) return std::nullopt;
    return std::vector<std::uint8_t>(result.standardOutput.begin(), result.standardOutput.end());
}

// ffprobe's description of the file's streams and format, as JSON.
inline std::optional<nlohmann::json> ffprobe(const std::filesystem::path& file) {
    auto output = runProgram({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", "file:" + file.string()});
    if (!output) return std::nullopt;
    auto parsed = nlohmann::json::parse(output->begin(), output->end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// How many streams of the codec type ("video", "audio") ffprobe lists.
inline int ffprobeStreamCount(const nlohmann::json& probe, const std::string& codecType) {
    int count = 0;
    for (const auto& stream : probe.value("streams", nlohmann::json::array())) {
        if (stream.value("codec_type", "") == codecType) ++count;
    }
    return count;
}

// The writer's file is the hidden staging name beside the output, with its extension;
// the output's own name is given only to the completed file.
inline bool isStagedNameFor(const std::filesystem::path& written, const std::filesystem::path& output) {
    const std::string name = written.filename().string();
    return written.parent_path() == output.parent_path() && written.extension() == output.extension() &&
           name.rfind("." + output.stem().string() + ".partial-", 0) == 0;
}


// The top-level box types of a QuickTime or MPEG-4 file, in file order.
inline std::vector<std::string> topLevelBoxes(const std::filesystem::path& path) {
    std::vector<std::string> types;
    std::ifstream file(path, std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
    std::uint64_t at = 0;
    while (at + 8 <= size && types.size() < 64) {
        unsigned char head[16] = {};
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(head), 16);
        std::uint64_t length = (std::uint64_t(head[0]) << 24) | (std::uint64_t(head[1]) << 16) | (std::uint64_t(head[2]) << 8) | head[3];
        if (length == 1) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | head[i];
        } else if (length == 0) {
            length = size - at;
        }
        if (length < 8) break;
        types.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
        at += length;
    }
    return types;
}

}  // namespace conversion_tests

#pragma once
// Helpers of the audio bridge tests: a private temporary folder, and FFmpeg's own tools run
// as independent oracles (the shared test tool runner: an argument vector, never a shell).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace audio_bridge_tests {

class TempFolder : public testsupport::TemporaryFolder {
public:
    TempFolder() : testsupport::TemporaryFolder("ffaud") {}
};

// The tool's standard output when it exits with 0.
inline std::optional<std::string> runTool(const std::vector<std::string>& arguments) {
    auto result = testsupport::runTool(arguments);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

// The samples of one audio stream ("0:a:0") as FFmpeg decodes them, in a raw format
// ("s16le", "s32le", "f32le"), interleaved.
template <class T>
std::vector<T> decodedSamples(const std::filesystem::path& file, const std::string& rawFormat, const std::string& map = "0:a:0") {
    const auto codec = "pcm_" + rawFormat;
    auto bytes = runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + file.string(), "-map", map, "-f", rawFormat, "-c:a", codec, "-"});
    EXPECT_TRUE(bytes.has_value()) << file;
    std::vector<T> samples(bytes ? bytes->size() / sizeof(T) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(T));
    return samples;
}

// ffprobe's description of the file's streams (packets counted).
inline nlohmann::json probeStreams(const std::filesystem::path& file) {
    auto text = runTool({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", "file:" + file.string()});
    EXPECT_TRUE(text.has_value()) << file;
    auto json = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
    return json.is_discarded() ? nlohmann::json::object() : json;
}

// The names of the folder's entries.
inline std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
    return names;
}

inline std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.filename().string());
    return names;
}

}  // namespace audio_bridge_tests

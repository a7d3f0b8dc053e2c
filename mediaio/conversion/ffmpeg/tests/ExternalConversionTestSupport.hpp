#pragma once
// Small helpers of the FFmpeg-only conversion tests: a private folder, and ffprobe and
// ffmpeg as independent oracles, started with an argument vector (never a shell).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace external_conversion_tests {

class ScratchFolder : public testsupport::TemporaryFolder {
public:
    ScratchFolder() : testsupport::TemporaryFolder("extconv") {}
    // The names of the entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs the tool found on PATH with the arguments; its standard output when it exits with 0.
inline std::optional<std::string> runTool(const std::vector<std::string>& args) {
    auto result = testsupport::runTool(args);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

// ffprobe's streams (frames counted) and format of the file as JSON.
inline std::optional<nlohmann::json> probe(const std::filesystem::path& file) {
    auto text = runTool({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json",
                         "file:" + file.string()});
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The samples of the file's audio stream number `audioIndex` as ffmpeg decodes them, in the
// raw form ("s32le", "f32le").
inline std::optional<std::string> ffmpegDecodedSamples(const std::filesystem::path& file, int audioIndex,
                                                       const std::string& rawFormat) {
    return runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + file.string(), "-map",
                    "0:a:" + std::to_string(audioIndex), "-f", rawFormat, "-c:a", "pcm_" + rawFormat, "pipe:1"});
}

// The pictures of the file's first video stream as ffmpeg decodes them, scaled to
// width x height RGB24, one string of bytes per picture.
inline std::optional<std::vector<std::string>> ffmpegDecodedPictures(const std::filesystem::path& file, int width,
                                                                     int height) {
    auto bytes = runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + file.string(), "-map", "0:v:0", "-vf",
                          "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "pipe:1"});
    if (!bytes) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    std::vector<std::string> pictures;
    for (std::size_t at = 0; at + size <= bytes->size(); at += size) pictures.push_back(bytes->substr(at, size));
    return pictures;
}

}  // namespace external_conversion_tests

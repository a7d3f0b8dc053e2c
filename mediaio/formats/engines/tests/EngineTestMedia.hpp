#pragma once
// What the playback-engine tests share: ffprobe's JSON report of a file (started with an
// argument vector, never a shell) as the independent oracle, and byte helpers for
// damaged copies of generated files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

extern char** environ;

namespace mediorb::engines_tests {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace tm = mediorb::testmedia;

inline const HDFFFmpegUtility& ffmpeg() { return *HDFFFmpegUtility::sharedInstance(); }
inline const HDFAppleAVUtility& apple() { return *HDFAppleAVUtility::sharedInstance(); }

// ffprobe -count_frames -show_streams -show_format -of json; nothing when it fails.
inline std::optional<nlohmann::json> ffprobeReport(const std::filesystem::path& file) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments{"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                                       "-of", "json", "file:" + file.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The first stream of the codec type ("video", "audio", "data") in a report.
inline const nlohmann::json* firstStream(const nlohmann::json& report, const std::string& type) {
    const auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return nullptr;
    for (const auto& stream : *streams)
        if (stream.value("codec_type", "") == type) return &stream;
    return nullptr;
}

inline double numberIn(const nlohmann::json& object, const std::string& key) {
    return std::stod(object.value(key, std::string("nan")));
}

// "30000/1001" as a double.
inline double rationalIn(const nlohmann::json& object, const std::string& key) {
    const std::string text = object.value(key, std::string("0/0"));
    const auto slash = text.find('/');
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mediorb::engines_tests

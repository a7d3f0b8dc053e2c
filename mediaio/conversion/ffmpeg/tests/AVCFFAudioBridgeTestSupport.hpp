#pragma once
// Helpers of the audio bridge tests: a private temporary folder, and FFmpeg's own tools run
// as independent oracles (posix_spawn with an argument vector, output read from a pipe).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace audio_bridge_tests {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ffaud-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The tool's standard output when it exits with 0.
inline std::optional<std::string> runTool(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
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

#pragma once
// Small helpers of the conversion tests: a private temporary folder and the FFmpeg tools
// as independent oracles, started with an argument vector (never a shell).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace conversion_tests {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "conversion-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs the program found on PATH with the arguments; its standard output, or nothing when
// it cannot start or ends with a failure.
inline std::optional<std::vector<std::uint8_t>> runProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::vector<std::uint8_t> output;
    if (spawned == 0) {
        std::uint8_t buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.insert(output.end(), buffer, buffer + n);
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// ffprobe's description of the file's streams and format, as JSON.
inline std::optional<nlohmann::json> ffprobe(const std::filesystem::path& file) {
    auto output = runProgram({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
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

}  // namespace conversion_tests

#include "MediaTestSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace outside::mediatest {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "media-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const TemporaryFolder& SuiteFolder::get() {
    static TemporaryFolder folder;
    return folder;
}

int runProgram(const std::vector<std::string>& arguments, std::string* output) {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return -1;
    }
    std::string collected;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) collected.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = std::move(collected);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(all) == 0;
}

std::string ffprobeValue(const std::filesystem::path& path, const std::string& streams, const std::string& entry,
                         bool countFrames, bool countPackets) {
    std::vector<std::string> arguments{"ffprobe", "-v", "error"};
    if (countFrames) arguments.push_back("-count_frames");
    if (countPackets) arguments.push_back("-count_packets");
    if (!streams.empty()) {
        arguments.push_back("-select_streams");
        arguments.push_back(streams);
    }
    arguments.insert(arguments.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1",
                                       "file:" + path.string()});
    std::string output;
    if (runProgram(arguments, &output) != 0) return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    const auto newline = output.find('\n');
    if (newline != std::string::npos) output.resize(newline);
    return output;
}

std::vector<std::string> ffprobeStreamTypes(const std::filesystem::path& path) {
    std::string output;
    runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                "default=noprint_wrappers=1:nokey=1", "file:" + path.string()},
               &output);
    std::vector<std::string> types;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) types.push_back(line);
    return types;
}

std::optional<std::int64_t> ffprobeInteger(const std::filesystem::path& path, const std::string& streams,
                                           const std::string& entry, bool countFrames, bool countPackets) {
    const std::string text = ffprobeValue(path, streams, entry, countFrames, countPackets);
    if (text.empty() || text == "N/A") return std::nullopt;
    return std::stoll(text);
}

std::optional<double> ffprobeDouble(const std::filesystem::path& path, const std::string& streams, const std::string& entry) {
    const std::string text = ffprobeValue(path, streams, entry);
    if (text.empty() || text == "N/A") return std::nullopt;
    return std::stod(text);
}

std::int64_t ffprobeAudioSampleCount(const std::filesystem::path& path) {
    std::string output;
    runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of", "csv=p=0",
                "file:" + path.string()},
               &output);
    std::int64_t total = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) total += std::stoll(line);
    return total;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t size) {
    auto bytes = readFile(from);
    if (bytes.size() > size) bytes.resize(size);
    writeFile(to, bytes);
}

}  // namespace outside::mediatest

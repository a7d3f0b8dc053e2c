/*
 * Runs the ffmpeg and ffprobe programs for media tests and turns their printed text into values a
 * test can compare. The integer and floating-point probes go through the single-value text probe,
 * which builds the ffprobe arguments and cuts the output to one line. The stream type and sample
 * count probes read ffprobe's output line by line instead. A probe without output ends as an empty
 * result or a zero sum, not as an error. The file helpers work on whole files held in memory.
 */
#include "MediaTestSupport.hpp"

#include <cstdio>
#include <sstream>
#include <utility>

#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/ToolRunner.hpp"

namespace outside::mediatest {

const TemporaryFolder& SuiteFolder::get() {
    static TemporaryFolder folder;
    return folder;
}

int runProgram(const std::vector<std::string>& arguments, std::string* output) {
    testsupport::ToolResult result = testsupport::runTool(arguments);
    // The caller's output string stays untouched here, so old text in it survives a failed start.
    if (!result.started) return -1;
    if (output) *output = std::move(result.standardOutput);
    return result.exitStatus;
}

bool ffmpeg(const std::vector<std::string>& arguments) {
    // With -nostdin ffmpeg does not read the test runner's input, and -y lets it replace an
    // existing file without asking. The caller's arguments follow these global options.
    std::vector<std::string> all{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = testsupport::runTool(all);
    if (!result.succeeded()) std::fprintf(stderr, "ffmpeg %s\n", result.describe().c_str());
    return result.succeeded();
}

std::string ffprobeValue(const std::filesystem::path& path, const std::string& streams, const std::string& entry,
                         bool countFrames, bool countPackets) {
    std::vector<std::string> arguments;
    // Entries such as nb_read_frames stay N/A unless ffprobe is told to count, which makes it go
    // through the whole stream.
    if (countFrames) arguments.push_back("-count_frames");
    if (countPackets) arguments.push_back("-count_packets");
    if (!streams.empty()) {
        arguments.push_back("-select_streams");
        arguments.push_back(streams);
    }
    arguments.insert(arguments.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1"});
    std::string output = testsupport::ffprobeOutput(path, arguments).value_or("");
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    // Several matching streams or entries print one line each, and the first wins: "48000\n44100"
    // becomes "48000".
    const auto newline = output.find('\n');
    if (newline != std::string::npos) output.resize(newline);
    return output;
}

std::vector<std::string> ffprobeStreamTypes(const std::filesystem::path& path) {
    const std::string output =
        testsupport::ffprobeOutput(path, {"-show_entries", "stream=codec_type", "-of", "default=noprint_wrappers=1:nokey=1"})
            .value_or("");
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
    // Conversion stops at the first character that is no digit, so "30000/1001" gives 30000, and
    // text without a leading number throws.
    return std::stoll(text);
}

std::optional<double> ffprobeDouble(const std::filesystem::path& path, const std::string& streams, const std::string& entry) {
    const std::string text = ffprobeValue(path, streams, entry);
    if (text.empty() || text == "N/A") return std::nullopt;
    return std::stod(text);
}

std::int64_t ffprobeAudioSampleCount(const std::filesystem::path& path) {
    const std::string output =
        testsupport::ffprobeOutput(path, {"-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of", "csv=p=0"})
            .value_or("");
    // Each line holds one frame's sample count, so 1024, 1024 and 512 add up to 2560.
    std::int64_t total = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) total += std::stoll(line);
    return total;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    testsupport::writeBytes(path, bytes);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) { return testsupport::readBytes(path); }

void writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t size) {
    auto bytes = readFile(from);
    // The size check keeps resize from padding a shorter file with zeros: asking for 200 bytes of
    // a 100-byte file copies just the 100.
    if (bytes.size() > size) bytes.resize(size);
    writeFile(to, bytes);
}

}  // namespace outside::mediatest

#pragma once
// What the media layer tests share: a temporary folder, the ffmpeg and ffprobe programs
// (started with an argument vector, never a shell) as writers of the few kinds the
// test-media generator does not write and as the independent oracle of what a file holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"

namespace outside::mediatest {

using testsupport::TemporaryFolder;

// One folder for a whole test suite's files: made by the first call, removed at exit.
class SuiteFolder {
public:
    static const TemporaryFolder& get();
    static std::filesystem::path path(const std::string& name) { return get() / name; }
};

// Runs the program (looked up on PATH) with the arguments; answers its exit status, or -1
// when it could not be started. Standard output goes to `output` when given.
int runProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

// ffmpeg -hide_banner -loglevel error -y <arguments>; true on success.
bool ffmpeg(const std::vector<std::string>& arguments);

// One value of ffprobe's stream or format entries, e.g. ("v:0", "stream=nb_read_frames")
// with -count_frames. Empty when ffprobe has none.
std::string ffprobeValue(const std::filesystem::path& path, const std::string& streams, const std::string& entry,
                         bool countFrames = false, bool countPackets = false);
// ffprobe's codec_type of every stream, in order.
std::vector<std::string> ffprobeStreamTypes(const std::filesystem::path& path);
std::optional<std::int64_t> ffprobeInteger(const std::filesystem::path& path, const std::string& streams,
                                           const std::string& entry, bool countFrames = false, bool countPackets = false);
std::optional<double> ffprobeDouble(const std::filesystem::path& path, const std::string& streams, const std::string& entry);

// The samples of the first audio stream as ffprobe decodes them (the sum over its frames).
std::int64_t ffprobeAudioSampleCount(const std::filesystem::path& path);

// Writes the bytes as a file.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
// The first `size` bytes of the file as a new file.
void writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t size);

}  // namespace outside::mediatest

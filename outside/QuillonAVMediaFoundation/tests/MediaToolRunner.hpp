#pragma once
// The FFmpeg command-line tools, the independent oracles of the media tests, run with an
// argument vector on files the tests wrote into their own temporary folders.

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/FFprobe.hpp"
#include "testsupport/ToolRunner.hpp"

namespace avmf_tests {

// ffmpeg -v error -nostdin -y <arguments>; its standard output and how it ended.
inline testsupport::ToolResult runFFmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"ffmpeg", "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return testsupport::runTool(all);
}

// The "file:" form of a path, so that no part of it is read as a protocol.
inline std::string fileURL(const std::filesystem::path& file) { return "file:" + file.string(); }

// "key=value" lines of ffprobe for the first stream's entries; empty when ffprobe fails.
inline std::string probeStream(const std::filesystem::path& file, const std::string& entries) {
    return testsupport::ffprobeOutput(file, {"-select_streams", "0", "-show_entries", "stream=" + entries, "-of",
                                             "default=noprint_wrappers=1"})
        .value_or("");
}

// The first picture of the file decoded by the ffmpeg tool into packed RGB24 bytes.
inline std::vector<unsigned char> decodeToRGB24(const std::filesystem::path& file) {
    const auto result = runFFmpeg({"-i", fileURL(file), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!result.succeeded()) return {};
    return std::vector<unsigned char>(result.standardOutput.begin(), result.standardOutput.end());
}

}  // namespace avmf_tests

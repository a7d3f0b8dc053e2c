#pragma once
// Runs the FFmpeg command-line tools, the independent oracles of the media tests,
// on files the tests wrote into their own temporary folders.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace avmf_tests {

// Single-quotes an argument for /bin/sh (the paths come from mkdtemp, but quote anyway).
inline std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Standard output of the command; standard error is dropped.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// "key=value" lines of ffprobe for the first stream's entries.
inline std::string probeStream(const std::filesystem::path& file, const std::string& entries) {
    return commandOutput("ffprobe -v error -select_streams 0 -show_entries stream=" + entries +
                         " -of default=noprint_wrappers=1 " + shellQuoted(file.string()));
}

// The first picture of the file decoded by the ffmpeg tool into packed RGB24 bytes.
inline std::vector<unsigned char> decodeToRGB24(const std::filesystem::path& file) {
    const std::string raw = commandOutput("ffmpeg -v error -i " + shellQuoted(file.string()) +
                                          " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return std::vector<unsigned char>(raw.begin(), raw.end());
}

}  // namespace avmf_tests

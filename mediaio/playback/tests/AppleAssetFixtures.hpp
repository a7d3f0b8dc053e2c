#pragma once
// Movies for the platform-file players and readers, written at test time, and ffprobe's
// view of their frames as the independent oracle.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/ToolRunner.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace mediorb::playbacktests {

// The presentation time (seconds) of every decoded frame of the first video stream, as
// `ffprobe -count_frames -show_frames` reports them, in output order; nothing when ffprobe
// cannot be run or fails.
inline std::optional<std::vector<double>> ffprobeFrameTimes(const std::filesystem::path& file) {
    const auto probed = testsupport::runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                              "-show_frames", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                                              "file:" + file.string()});
    if (!probed.succeeded()) return std::nullopt;
    const std::string& text = probed.standardOutput;
    std::vector<double> times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) times.push_back(std::stod(line));
    }
    return times;
}

// The pattern frame number a 32-bit ARGB picture shows.
inline std::optional<int> patternFrameOfARGB(const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& buffer) {
    if (!buffer) return std::nullopt;
    const int width = buffer->width();
    const int height = buffer->height();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = row[x * 4 + 1 + c];
    }
    return testmedia::identifyPatternFrame(rgb.data(), width * 3, width, height);
}

struct MovieCase {
    const char* name;
    bool mp4;  // H.264 in MPEG-4, else ProRes in QuickTime
    testmedia::Rational rate;
    int frames;
};

inline std::filesystem::path writeMovie(const std::filesystem::path& folder, const MovieCase& movie, int audioTracks = 1) {
    const auto path = folder / (std::string(movie.name) + (movie.mp4 ? ".mp4" : ".mov"));
    testmedia::VideoOptions video;
    video.width = 64;
    video.height = 36;
    video.frameRate = movie.rate;
    video.frameCount = movie.frames;
    if (movie.mp4) {
        testmedia::Mp4Options options;
        options.video = video;
        options.audio.assign(static_cast<std::size_t>(audioTracks), testmedia::AudioOptions{});
        EXPECT_TRUE(testmedia::writeMp4Movie(path, options).ok()) << path;
    } else {
        testmedia::QuickTimeOptions options;
        options.video = video;
        options.audio.assign(static_cast<std::size_t>(audioTracks), testmedia::AudioOptions{});
        EXPECT_TRUE(testmedia::writeQuickTimeMovie(path, options).ok()) << path;
    }
    return path;
}

// The movie rewritten with its header first (ffmpeg -movflags +faststart), then cut to
// `fraction` of its size: the header lists every frame, the later frames are missing.
inline std::filesystem::path writeMovieCutAfterItsHeader(const std::filesystem::path& folder, const MovieCase& movie,
                                                         double fraction) {
    const auto whole = writeMovie(folder, movie, 0);
    const auto first = folder / ("header-first-" + whole.filename().string());
    const auto rewritten = testsupport::runTool({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                                                 "file:" + whole.string(), "-c", "copy", "-movflags", "+faststart",
                                                 "file:" + first.string()});
    EXPECT_TRUE(rewritten.succeeded()) << rewritten.describe();
    std::filesystem::resize_file(first, static_cast<std::uintmax_t>(
                                            static_cast<double>(std::filesystem::file_size(first)) * fraction));
    return first;
}

// A file of bytes no demuxer takes for a movie.
inline std::filesystem::path writeNotAMovie(const std::filesystem::path& folder) {
    const auto path = folder / "not-a-movie.mov";
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
    return path;
}

}  // namespace mediorb::playbacktests

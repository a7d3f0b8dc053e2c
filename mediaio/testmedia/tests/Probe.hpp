#pragma once
// Test helpers: a private temporary folder, ffprobe as the independent oracle, and a small
// FFmpeg decode of every video frame of a file to RGB so the pattern can be read back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/TemporaryFolder.hpp"

namespace testmedia_tests {

using testsupport::TemporaryFolder;

// ffprobe -count_frames -show_streams -show_format -of json.
// Nothing when ffprobe fails or prints no JSON.
std::optional<nlohmann::json> ffprobe(const std::filesystem::path& file);

// The pattern frame number of every decoded frame of the first video stream, in output order
// (-1 for a frame that does not show the pattern). Nothing when the file does not decode.
std::optional<std::vector<int>> decodedPatternFrames(const std::filesystem::path& file);

// Every decoded sample of the first audio stream, channel by channel, as doubles in [-1, 1].
std::optional<std::vector<std::vector<double>>> decodedAudio(const std::filesystem::path& file);

}  // namespace testmedia_tests

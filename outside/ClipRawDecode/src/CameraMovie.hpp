#pragma once
// Camera Blackmagic RAW clips are QuickTime movies: one video track whose sample entry
// names the raw codec ('brxq', 'brst', ...), a timecode track and PCM sound. FFmpeg's
// QuickTime demuxer reads every fact of the container; the frames themselves cannot be
// decoded on this system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace outside::ClipRawDecode::detail {

// A run of interleaved PCM sample frames stored together in the file.
struct AudioChunk {
    std::uint64_t offset = 0;       // of its first byte in the file
    std::uint64_t firstSample = 0;  // its first sample frame in the clip
    std::uint64_t samples = 0;
};

struct CameraMovie {
    std::uint32_t width = 0, height = 0;
    std::uint64_t frameCount = 0;
    float frameRate = 0;
    std::string timecode;
    std::vector<std::pair<std::string, std::string>> tags;  // the movie's own text tags
    std::uint32_t channels = 0, bitDepth = 0, sampleRate = 0;
    bool bigEndian = false;
    std::uint64_t sampleCount = 0;
    std::vector<AudioChunk> audioChunks;
};

// True when the file starts as a QuickTime movie does (its first box is a known top box).
bool looksLikeQuickTime(const std::uint8_t* head, std::size_t size);

// The facts of a camera clip, or nullopt with why in error.
std::optional<CameraMovie> readCameraMovie(const std::filesystem::path& path, std::string& error);

}  // namespace outside::ClipRawDecode::detail

#pragma once
// Writes a camera-style QuickTime movie at test time through FFmpeg's QuickTime muxer:
// one video track whose sample entry carries the given four-character code and opaque
// frame bytes, a timecode track when a start timecode is given, and interleaved PCM
// sound. The layout of the camera clips that the raw readers meet: the container is
// read, the frames are not.

#include <cstdint>
#include <filesystem>
#include <string>

namespace rawtest {

struct CameraMovieLayout {
    char codecTag[5] = "brxq";
    int width = 64, height = 32;
    int rateNumerator = 24, rateDenominator = 1;
    int frames = 10;
    std::string timecode;  // "HH:MM:SS:FF", empty for no timecode track
    int channels = 2;      // 0 for no sound
    int sampleRate = 48000;
    int bitDepth = 24;
    bool bigEndian = false;
    int samplesPerFrame = 2000;
};

// The value of sound sample s of channel c in a written movie, at its bit depth.
std::int32_t cameraMovieSample(std::uint64_t s, int c, int bitDepth);

// True when written.
bool writeCameraMovie(const std::filesystem::path& path, const CameraMovieLayout& layout);

}  // namespace rawtest

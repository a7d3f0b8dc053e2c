#pragma once
// Clips of the synthetic RED format for the tests, and ffprobe run with an argument
// vector as the independent reader of extracted audio.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arri/tests/AriFixtures.hpp"
#include "outside/Cinderclip/Cinderclip.hpp"
#include "testsupport/FFprobe.hpp"


namespace rawbench::testing {

namespace r3dk = outside::Cinderclip;

// A clip whose frame i has red level i × 256 (so an 8-bit decode's red byte is i).
inline r3dk::SyntheticClip clipWithFrames(std::uint32_t width, std::uint32_t height, std::size_t frames,
                                          float rate = 24.0f) {
    r3dk::SyntheticClip clip;
    clip.width = width;
    clip.height = height;
    clip.videoFrameRate = rate;
    clip.timecodeFrameRate = rate;
    for (std::size_t i = 0; i < frames; ++i)
        clip.frames.push_back({static_cast<std::uint16_t>((i % 256) * 256), 0x4000, 0x8000, 0});
    return clip;
}

// Adds `blocks` audio blocks of `samples` samples a channel, sample s of channel c of
// block b being (b × 1000 + s) × 65536 + c.
inline void addAudio(r3dk::SyntheticClip& clip, std::uint32_t rate, std::uint32_t mask, std::size_t blocks,
                     std::uint32_t samples) {
    clip.items.emplace_back("samplerate", std::to_string(rate));
    clip.items.emplace_back("channel_mask", std::to_string(mask));
    const auto channels = static_cast<std::uint32_t>(__builtin_popcount(mask & 0xF));
    clip.audioSamplesPerBlock = samples;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::vector<std::int32_t> block;
        for (std::uint32_t s = 0; s < samples; ++s)
            for (std::uint32_t c = 0; c < channels; ++c)
                block.push_back(static_cast<std::int32_t>((b * 1000 + s) * 65536 + c));
        clip.audioBlocks.push_back(std::move(block));
    }
}

inline std::filesystem::path writeClip(const std::filesystem::path& path, const r3dk::SyntheticClip& clip) {
    r3dk::writeSyntheticClip(path, clip);
    return path;
}

struct ProbedAudio {
    int channels = 0;
    int sampleRate = 0;
    long long samples = 0;
    std::string codec;
};

// What ffprobe reads of the file's first audio stream: channels, rate, codec, and the
// samples of every decoded frame summed.
inline std::optional<ProbedAudio> probeAudio(const std::filesystem::path& file) {
    const auto stream = testsupport::ffprobeOutput(file, {"-select_streams", "a:0", "-show_entries",
                                                          "stream=channels,sample_rate,codec_name", "-of",
                                                          "default=noprint_wrappers=1"});
    const auto frames =
        testsupport::ffprobeOutput(file, {"-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of", "csv=p=0"});
    if (!stream || !frames) return std::nullopt;
    ProbedAudio probed;
    std::size_t pos = 0;
    const std::string& s = *stream;
    while (pos < s.size()) {
        const std::size_t end = s.find('\n', pos);
        const std::string line = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.rfind("channels=", 0) == 0) probed.channels = std::stoi(line.substr(9));
        if (line.rfind("sample_rate=", 0) == 0) probed.sampleRate = std::stoi(line.substr(12));
        if (line.rfind("codec_name=", 0) == 0) probed.codec = line.substr(11);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    std::size_t start = 0;
    const std::string& f = *frames;
    while (start < f.size()) {
        const std::size_t end = f.find('\n', start);
        const std::string line = f.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) probed.samples += std::stoll(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return probed;
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace rawbench::testing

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

// A camera clip's container as the r3d demuxer reads it: a RED1 header atom (its file
// name field holding `fileName`), `audioBlocks` REDA audio atoms (a 24-byte head, then)
// `samplesPerBlock`
// 32-bit big-endian samples a channel (sample s of channel c being s × 4096 + c, s
// counted over the whole clip), a frame offset table (RDVO) and the closing REOB atom
// that points at it; no frame data.
struct CameraClipLayout {
    std::uint32_t width = 4096, height = 2160;
    std::uint16_t rateNum = 24000, rateDen = 1001;
    std::uint32_t frames = 10;
    std::uint8_t channels = 0;
    std::uint32_t sampleRate = 48000;
    std::uint32_t audioBlocks = 0, samplesPerBlock = 0;
    std::string fileName;
};
inline std::int32_t cameraSample(std::uint64_t s, std::uint32_t c) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s * 4096 + c));
}
inline std::vector<std::uint8_t> cameraClip(const CameraClipLayout& layout) {
    std::vector<std::uint8_t> out;
    const auto be32 = [&out](std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto be16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    const auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
    be32(324);
    tag("RED1");
    out.push_back(1);  // version
    out.push_back(0);
    be16(0);
    be32(layout.rateNum);  // timescale
    be32(0);             // file number
    out.resize(out.size() + 32, 0);
    be32(layout.width);
    be32(layout.height);
    be16(0);
    be16(layout.rateNum);
    be16(layout.rateDen);
    out.push_back(layout.channels);
    std::string name = layout.fileName.substr(0, 256);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(out.size() + 257 - name.size(), 0);
    std::uint64_t sample = 0;
    for (std::uint32_t b = 0; b < layout.audioBlocks; ++b) {
        be32(8 + 24 + layout.samplesPerBlock * layout.channels * 4);
        tag("REDA");
        be32(static_cast<std::uint32_t>(sample * layout.rateNum / layout.sampleRate));  // dts
        be32(layout.sampleRate);
        be32(layout.samplesPerBlock);
        be32(b);  // packet number
        be16(0);
        out.push_back(1);
        out.push_back(0);
        be32(0);
        for (std::uint32_t s = 0; s < layout.samplesPerBlock; ++s, ++sample)
            for (std::uint32_t c = 0; c < layout.channels; ++c) be32(static_cast<std::uint32_t>(cameraSample(sample, c)));
    }
    const auto rdvo = static_cast<std::uint32_t>(out.size());
    be32(8 + 4 * layout.frames);
    tag("RDVO");
    for (std::uint32_t i = 0; i < layout.frames; ++i) be32(0x1000 + i);
    be32(56);
    tag("REOB");
    be32(rdvo);
    out.resize(out.size() + 44, 0);
    return out;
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

// Mixing several audio files into one stream and decoding one into linear PCM, over the
// same readers and writers as the other audio conversions.

#include <algorithm>
#include <memory>
#include <vector>

#include "MediaFileIO.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

using detail::AudioEncoderStream;
using detail::AudioInput;
using detail::OutputFile;
using foundation::Error;
using foundation::Result;

constexpr const char* kDomain = "AVMAudioConversions";
constexpr int kChunk = 4096;

}  // namespace

Result<std::filesystem::path> AVMAudioConversions::mixAudioFileURLs(const std::vector<std::filesystem::path>& inputs,
                                                                  const std::filesystem::path& outputURL,
                                                                  std::uint32_t formatId, std::int64_t bitRate,
                                                                  int sampleRate, int numberOfChannels) {
    if (inputs.empty()) return Error::make(kDomain, 1, "No audio files to mix");
    std::vector<std::unique_ptr<AudioInput>> files;
    int rate = sampleRate;
    int widest = 0;
    for (const auto& path : inputs) {
        auto input = AudioInput::open(path, rate);
        if (!input) return input.error();
        if (rate <= 0) rate = input.value()->sampleRate();
        widest = std::max(widest, input.value()->channels());
        files.push_back(std::move(input.value()));
    }
    const int channels = numberOfChannels > 0 ? numberOfChannels : widest;
    if (channels <= 0) return Error::make(kDomain, 1, "The audio files have no channels to mix");
    auto file = OutputFile::create(outputURL);
    if (!file) return file.error();
    const int depth = files.front()->pcmBitDepth() == 16 ? 16 : files.front()->pcmBitDepth() == 32 ? 32 : 24;
    auto stream = AudioEncoderStream::add(*file.value(), formatId, rate, channels, depth, bitRate);
    if (!stream) return stream.error();
    if (auto s = file.value()->writeHeader(); !s) return s.error();

    std::vector<std::vector<float>> mix(static_cast<std::size_t>(channels), std::vector<float>(kChunk));
    std::vector<std::vector<float>> in;
    std::vector<bool> ended(files.size(), false);
    while (true) {
        for (auto& plane : mix) std::fill(plane.begin(), plane.end(), 0.0f);
        int longest = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (ended[i]) continue;
            const int inChannels = files[i]->channels();
            in.assign(static_cast<std::size_t>(inChannels), std::vector<float>(kChunk));
            std::vector<float*> planes;
            for (auto& plane : in) planes.push_back(plane.data());
            auto got = files[i]->read(planes.data(), kChunk);
            if (!got) return got.error();
            if (got.value() == 0) {
                ended[i] = true;
                continue;
            }
            longest = std::max(longest, got.value());
            for (int c = 0; c < channels; ++c) {
                const float* source = nullptr;
                if (c < inChannels) source = in[std::size_t(c)].data();
                else if (inChannels == 1) source = in[0].data();
                if (!source) continue;
                auto& target = mix[std::size_t(c)];
                for (int n = 0; n < got.value(); ++n) target[std::size_t(n)] += source[n];
            }
        }
        if (longest == 0) break;
        std::vector<const float*> planes;
        for (auto& plane : mix) {
            for (int n = 0; n < longest; ++n) plane[std::size_t(n)] = std::clamp(plane[std::size_t(n)], -1.0f, 1.0f);
            planes.push_back(plane.data());
        }
        if (auto s = stream.value()->write(planes.data(), longest); !s) return s.error();
    }
    if (auto s = stream.value()->flush(); !s) return s.error();
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

Result<std::filesystem::path> AVMAudioConversions::convertAudioFileToLPCM(const std::filesystem::path& input,
                                                                        const std::filesystem::path& outputURL, int bitDepth) {
    auto source = AudioInput::open(input, 0);
    if (!source) return source.error();
    const int channels = source.value()->channels();
    if (channels <= 0) return Error::make(kDomain, 1, "The audio file has no channels");
    auto file = OutputFile::create(outputURL);
    if (!file) return file.error();
    auto stream = AudioEncoderStream::add(*file.value(), kAVMAudioFormatLinearPCM, source.value()->sampleRate(), channels,
                                          bitDepth, 0);
    if (!stream) return stream.error();
    if (auto s = file.value()->writeHeader(); !s) return s.error();
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(kChunk));
    std::vector<float*> planes;
    for (auto& plane : buffers) planes.push_back(plane.data());
    while (true) {
        auto got = source.value()->read(planes.data(), kChunk);
        if (!got) return got.error();
        if (got.value() == 0) break;
        std::vector<const float*> constPlanes(planes.begin(), planes.end());
        if (auto s = stream.value()->write(constPlanes.data(), got.value()); !s) return s.error();
    }
    if (auto s = stream.value()->flush(); !s) return s.error();
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

}  // namespace outside::QuillonAVMediaFoundation

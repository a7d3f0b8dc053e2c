#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "MediaFileIO.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

using detail::AudioEncoderStream;
using detail::AudioInput;
using detail::OutputFile;
using foundation::Error;
using foundation::Result;
using foundation::Status;

constexpr const char* kDomain = "AVMAudioConversions";
constexpr int kChunk = 4096;

AVMAudioStreamBasicDescription floatStereo(bool interleaved) {
    AVMAudioStreamBasicDescription d;
    d.sampleRate = 48000;
    d.formatID = kAVMAudioFormatLinearPCM;
    d.formatFlags = kAVMLinearPCMFormatFlagIsFloat | kAVMLinearPCMFormatFlagIsPacked |
                    (interleaved ? 0 : kAVMLinearPCMFormatFlagIsNonInterleaved);
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 32;
    d.framesPerPacket = 1;
    d.bytesPerFrame = interleaved ? 8 : 4;
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

struct Inputs {
    std::vector<std::unique_ptr<AudioInput>> files;
    int sampleRate = 0;
};

Result<Inputs> openInputs(const std::vector<std::filesystem::path>& paths, int sampleRate) {
    if (paths.empty()) return Error::make(kDomain, 1, "No audio files to combine");
    Inputs inputs;
    for (const auto& p : paths) {
        auto input = AudioInput::open(p, sampleRate > 0 ? sampleRate : inputs.sampleRate);
        if (!input) return input.error();
        if (inputs.sampleRate == 0) inputs.sampleRate = input.value()->sampleRate();
        inputs.files.push_back(std::move(input.value()));
    }
    return inputs;
}

// Reads every input in step and hands each chunk (planes of all inputs' channels
// in order, shorter inputs padded with silence) to the block, until all have ended.
Status pumpInputs(Inputs& inputs, const std::function<Status(const std::vector<const float*>&, int)>& block) {
    std::vector<std::vector<std::vector<float>>> buffers;
    for (const auto& f : inputs.files)
        buffers.emplace_back(static_cast<std::size_t>(f->channels()), std::vector<float>(kChunk));
    std::vector<bool> ended(inputs.files.size(), false);
    while (true) {
        int longest = 0;
        std::vector<int> got(inputs.files.size(), 0);
        for (std::size_t i = 0; i < inputs.files.size(); ++i) {
            if (ended[i]) continue;
            std::vector<float*> planes;
            for (auto& b : buffers[i]) planes.push_back(b.data());
            auto n = inputs.files[i]->read(planes.data(), kChunk);
            if (!n) return n.error();
            got[i] = n.value();
            if (got[i] == 0) ended[i] = true;
            longest = std::max(longest, got[i]);
        }
        if (longest == 0) return {};
        std::vector<const float*> all;
        for (std::size_t i = 0; i < inputs.files.size(); ++i) {
            for (auto& b : buffers[i]) {
                std::fill(b.begin() + got[i], b.begin() + longest, 0.0f);
                all.push_back(b.data());
            }
        }
        if (auto s = block(all, longest); !s) return s;
    }
}

int pcmDepthFor(int sourceDepth) { return sourceDepth == 16 ? 16 : sourceDepth == 32 ? 32 : 24; }

}  // namespace

AVMAudioStreamBasicDescription AVMAudioConversions::canonicalOSXAudioStreamDescription() { return floatStereo(true); }

AVMAudioStreamBasicDescription AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription() {
    return floatStereo(false);
}

std::optional<AVMOptions> AVMAudioConversions::audioFormatDictionaryForAudioFormat(std::uint32_t formatId) {
    AVMOptionList rates;
    std::uint64_t channels = 0;
    if (formatId == kAVMAudioFormatLinearPCM) {
        for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) rates.emplace_back(r);
        channels = 64;
    } else if (formatId == kAVMAudioFormatMPEG4AAC) {
        for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000})
            rates.emplace_back(r);
        channels = 8;
    } else {
        return std::nullopt;
    }
    AVMOptions options;
    options.set(Crossconst::kAVMAudioSampleRatesList, std::move(rates));
    options.set(Crossconst::kAVMAudioChannelRangeValue, AVMRatio{1, channels});
    return options;
}

Result<std::filesystem::path> AVMAudioConversions::writeBlankLPCMAudioFileToURL(const std::filesystem::path& url,
                                                                              const AVMMediaTimeRange& timeRange,
                                                                              int sampleRate, int numberOfChannels,
                                                                              int bitDepth) {
    if (!timeRange.isValid() || !timeRange.duration.isNumeric())
        return Error::make(kDomain, 2, "The time range of the silence is not valid");
    const double seconds = AVMTimeGetSeconds(timeRange.duration);
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestBlankSeconds)
        return Error::make(kDomain, 3, "The silence is longer than a day or negative");
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        return Error::make(kDomain, 4, "LPCM is written with 16, 24 or 32 bits");
    auto file = OutputFile::create(url);
    if (!file) return file.error();
    auto stream = AudioEncoderStream::add(*file.value(), kAVMAudioFormatLinearPCM, sampleRate, numberOfChannels,
                                          bitDepth, 0);
    if (!stream) return stream.error();
    if (auto s = file.value()->writeHeader(); !s) return s.error();
    const auto samples = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
    if (auto s = stream.value()->writeSilence(samples); !s) return s.error();
    if (auto s = stream.value()->flush(); !s) return s.error();
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

Result<std::filesystem::path> AVMAudioConversions::combineAudioFileURLs(const std::vector<std::filesystem::path>& inputs,
                                                                      const std::filesystem::path& outputURL,
                                                                      std::uint32_t formatId, std::int64_t bitRate,
                                                                      int sampleRate, int numberOfChannels) {
    auto opened = openInputs(inputs, sampleRate);
    if (!opened) return opened.error();
    int total = 0;
    for (const auto& f : opened.value().files) total += f->channels();
    const int channels = numberOfChannels > 0 ? numberOfChannels : total;
    auto file = OutputFile::create(outputURL);
    if (!file) return file.error();
    auto stream = AudioEncoderStream::add(*file.value(), formatId, opened.value().sampleRate, channels,
                                          pcmDepthFor(opened.value().files.front()->pcmBitDepth()), bitRate);
    if (!stream) return stream.error();
    if (auto s = file.value()->writeHeader(); !s) return s.error();
    auto& out = *stream.value();
    // More channels than the output has: none is dropped, channel i is mixed into output
    // channel i mod the count, each output channel the mean of the channels it takes (so
    // that a mix never clips). A second sound track's sound stays in the output.
    std::vector<std::vector<float>> mixes;
    auto status = pumpInputs(opened.value(), [&](const std::vector<const float*>& planes, int count) {
        std::vector<const float*> mapped(static_cast<std::size_t>(channels), nullptr);  // nullptr: silence
        for (int c = 0; c < channels && c < static_cast<int>(planes.size()); ++c) mapped[std::size_t(c)] = planes[std::size_t(c)];
        if (static_cast<int>(planes.size()) > channels && count > 0) {
            mixes.resize(static_cast<std::size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                auto& mix = mixes[std::size_t(c)];
                mix.assign(static_cast<std::size_t>(count), 0.0f);
                int taken = 0;
                for (std::size_t from = std::size_t(c); from < planes.size(); from += std::size_t(channels), ++taken)
                    for (int i = 0; i < count; ++i) mix[std::size_t(i)] += planes[from][i];
                for (auto& sample : mix) sample /= static_cast<float>(taken);
                mapped[std::size_t(c)] = mix.data();
            }
        }
        return out.write(mapped.data(), count);
    });
    if (!status) return status.error();
    if (auto s = out.flush(); !s) return s.error();
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

Result<std::filesystem::path> AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
    const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& outputURL, std::uint32_t formatId,
    std::int64_t bitRate, int sampleRate) {
    auto opened = openInputs(inputs, sampleRate);
    if (!opened) return opened.error();
    auto file = OutputFile::create(outputURL);
    if (!file) return file.error();
    std::vector<std::unique_ptr<AudioEncoderStream>> streams;
    for (const auto& f : opened.value().files) {
        auto stream = AudioEncoderStream::add(*file.value(), formatId, opened.value().sampleRate, f->channels(),
                                              pcmDepthFor(f->pcmBitDepth()), bitRate);
        if (!stream) return stream.error();
        streams.push_back(std::move(stream.value()));
    }
    if (auto s = file.value()->writeHeader(); !s) return s.error();
    auto status = pumpInputs(opened.value(), [&](const std::vector<const float*>& planes, int count) -> Status {
        std::size_t first = 0;
        for (auto& s : streams) {
            if (auto w = s->write(planes.data() + first, count); !w) return w;
            first += static_cast<std::size_t>(s->channels());
        }
        return {};
    });
    if (!status) return status.error();
    for (auto& s : streams)
        if (auto f = s->flush(); !f) return f.error();
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

Result<std::vector<std::filesystem::path>> AVMAudioConversions::extractLPCMAudioChannelsFromFile(
    const std::filesystem::path& file, const std::filesystem::path& placeInDirectory) {
    std::error_code ec;
    if (!std::filesystem::is_directory(placeInDirectory, ec))
        return Error::make(kDomain, 5, "No folder at " + placeInDirectory.string());
    auto opened = openInputs({file}, 0);
    if (!opened) return opened.error();
    auto& input = *opened.value().files.front();
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::vector<std::unique_ptr<AudioEncoderStream>> streams;
    for (int c = 0; c < input.channels(); ++c) {
        auto out = OutputFile::create(placeInDirectory /
                                      (file.stem().string() + "_" + std::to_string(c + 1) + ".wav"));
        if (!out) return out.error();
        auto stream = AudioEncoderStream::add(*out.value(), kAVMAudioFormatLinearPCM, input.sampleRate(), 1,
                                              pcmDepthFor(input.pcmBitDepth()), 0);
        if (!stream) return stream.error();
        if (auto s = out.value()->writeHeader(); !s) return s.error();
        outputs.push_back(std::move(out.value()));
        streams.push_back(std::move(stream.value()));
    }
    auto status = pumpInputs(opened.value(), [&](const std::vector<const float*>& planes, int count) -> Status {
        for (std::size_t c = 0; c < streams.size(); ++c)
            if (auto w = streams[c]->write(&planes[c], count); !w) return w;
        return {};
    });
    if (!status) return status.error();
    std::vector<std::filesystem::path> written;
    for (std::size_t c = 0; c < streams.size(); ++c) {
        if (auto f = streams[c]->flush(); !f) return f.error();
        if (auto f = outputs[c]->finish(); !f) return f.error();
        written.push_back(outputs[c]->path());
    }
    return written;
}

void AVMAudioConversions::extractLPCMAudioChannelsFromFile(
    const std::filesystem::path& file, const std::filesystem::path& placeInDirectory,
    const std::function<void(std::vector<std::filesystem::path>)>& completionBlock) {
    auto result = extractLPCMAudioChannelsFromFile(file, placeInDirectory);
    if (completionBlock) completionBlock(result ? std::move(result.value()) : std::vector<std::filesystem::path>{});
}

}  // namespace outside::QuillonAVMediaFoundation

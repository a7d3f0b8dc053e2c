#pragma once
// The FFmpeg plumbing of the conversions that write files: new output files that
// never replace an existing one, a muxer over them, PCM/AAC encoder streams fed
// with planar float samples, and audio inputs decoded and resampled to planar float.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "outside/foundation/Error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

// Creates the file exclusively (O_EXCL, no link followed); on a clash takes the
// next free "name-N.ext". Answers the path made.
foundation::Result<std::filesystem::path> reserveOutputFile(const std::filesystem::path& path);

// A muxer writing one reserved file; a writer that is not finished removes its file.
class OutputFile {
public:
    static foundation::Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& requested);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    AVFormatContext* context() const { return context_; }
    const std::filesystem::path& path() const { return path_; }
    foundation::Status writeHeader();
    foundation::Status writePacket(AVPacket* packet);  // takes the packet's reference
    // Writes the trailer and closes the file; the file stays.
    foundation::Status finish();

    OutputFile(std::filesystem::path path, AVFormatContext* context) : path_(std::move(path)), context_(context) {}

private:
    std::filesystem::path path_;
    AVFormatContext* context_;
    bool finished_ = false;
};

// Writes every packet the encoder has ready into the file's stream.
foundation::Status drainEncoder(AVCodecContext* codec, AVStream* stream, OutputFile& file);

// One encoded audio stream of an output file.
class AudioEncoderStream {
public:
    // formatId 'lpcm' (bitDepth 16, 24 or 32 float) or 'aac ' (bitRate).
    static foundation::Result<std::unique_ptr<AudioEncoderStream>> add(OutputFile& file, std::uint32_t formatId,
                                                                      int sampleRate, int channels, int bitDepth,
                                                                      std::int64_t bitRate);
    ~AudioEncoderStream();
    AudioEncoderStream(const AudioEncoderStream&) = delete;
    AudioEncoderStream& operator=(const AudioEncoderStream&) = delete;

    int channels() const;
    // Planar float samples, one plane per channel (nullptr plane = silence).
    foundation::Status write(const float* const* planes, int count);
    foundation::Status writeSilence(std::int64_t count);
    foundation::Status flush();

    AudioEncoderStream(OutputFile& file, AVStream* stream, AVCodecContext* codec);

private:
    foundation::Status sendFrame(AVFrame* frame);
    foundation::Status drain();
    OutputFile& file_;
    AVStream* stream_;
    AVCodecContext* codec_;
    AVAudioFifo* fifo_ = nullptr;
    std::int64_t samplesWritten_ = 0;
};

// The first audio stream of a file, decoded and resampled to planar float at a rate.
class AudioInput {
public:
    static foundation::Result<std::unique_ptr<AudioInput>> open(const std::filesystem::path& path, int sampleRate = 0);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    // Bits of the source's samples when it is PCM, else 0.
    int pcmBitDepth() const { return pcmBitDepth_; }
    // Fills up to `count` samples per channel; answers how many (0 at the end).
    foundation::Result<int> read(float* const* planes, int count);

    AudioInput() = default;

private:
    foundation::Status fill(int wanted);
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    int channels_ = 0;
    int sampleRate_ = 0;
    int pcmBitDepth_ = 0;
    bool ended_ = false;
    bool flushed_ = false;
};

foundation::Error ffmpegError(const char* domain, std::int64_t code, const std::string& what, int averror);

}  // namespace outside::QuillonAVMediaFoundation::detail

#pragma once
// The clip layer the Blackmagic RAW decode queue talks to: a factory from the program's
// private frameworks folder, a codec that opens clips, clips with their frame count,
// size, rate, timecode, metadata and audio, and jobs: a read job calls the registered
// callback's readComplete with the frame on the layer's worker thread, a
// decode-and-process job calls processComplete with the processed image. flushJobs
// waits until every submitted job has finished.
//
// The synthetic clip format (all numbers little-endian):
//   0   "QBRAWSYN"
//   8   u32 version (1), u32 width, u32 height, u32 frame count, f32 frame rate,
//       u32 audio channels, u32 audio bit depth, u32 audio sample rate,
//       u32 audio sample count (channels 0: no audio)
//   44  u32 n, then n bytes of the start timecode text ("HH:MM:SS:FF")
//       u32 m metadata items, each: u16 key length, key bytes, u8 variant type,
//       u32 value length, value bytes (types 2 i16, 3 u16, 4 i32, 5 u32, 6 f32,
//       7 UTF-8 text, 8 an array: u8 element type then the elements)
//   then the frames, each width x height x 3 u16 samples R, G, B, rows top to bottom,
//   then the audio samples, interleaved PCM.
// Every size is checked against the file before anything is read or allocated.
// A file laid out as a QuickTime movie is a camera clip: its size, rate, frame count,
// timecode, text tags and PCM sound are read from the movie (through FFmpeg's QuickTime
// demuxer), and a read of one of its frames answers kNotImplemented, as no decoder of
// camera frames exists on this system (kCameraFrameMessage says so).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace outside::ClipRawDecode {

using Result = std::int32_t;
inline constexpr Result kOK = 0;
inline constexpr Result kFail = static_cast<Result>(0x80004005);
inline constexpr Result kNotImplemented = static_cast<Result>(0x80000001);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057);

inline constexpr const char* kCameraFrameMessage = "camera frames of this format cannot be decoded on this system";

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
inline constexpr std::uint32_t kResourceFormatBGRAU8 = fourCC('b', 'g', 'r', 'a');
inline constexpr std::uint32_t kResourceFormatRGBU16Planar = fourCC('1', '6', 'p', 'l');
inline constexpr std::uint32_t kResolutionScaleFull = fourCC('f', 'u', 'l', 'l');
inline constexpr std::uint32_t kResolutionScaleHalf = fourCC('h', 'a', 'l', 'f');
inline constexpr std::uint32_t kResolutionScaleQuarter = fourCC('q', 'r', 't', 'r');
inline constexpr std::uint32_t kResolutionScaleEighth = fourCC('e', 'i', 't', 'h');

// A metadata value by variant type: 2 i16, 3 u16, 4 i32, 5 u32, 6 f32, 7 string, 8 array.
struct Variant {
    std::uint8_t type = 0;
    std::variant<std::int64_t, double, std::string, std::vector<std::uint8_t>> value;
};
// An array value: its element type and bounds, or a failure of one of these reads.
struct SafeArray {
    Result dataResult = kOK, typeResult = kOK, lowerResult = kOK, upperResult = kOK;
    std::uint8_t elementType = 0;
    std::int64_t lowerBound = 0, upperBound = -1;
};

class ProcessedImage {
public:
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> resource;
};

class Frame;
class Job {
public:
    virtual ~Job() = default;
    virtual Result submit() = 0;
};
using JobRef = std::shared_ptr<Job>;

class Frame {
public:
    virtual ~Frame() = default;
    virtual Result setResolutionScale(std::uint32_t scale) = 0;
    virtual Result setResourceFormat(std::uint32_t format) = 0;
    virtual Result createJobDecodeAndProcessFrame(JobRef& job) = 0;
};

class Callback {
public:
    virtual ~Callback() = default;
    virtual Result queryInterface() { return kNotImplemented; }
    virtual void readComplete(const JobRef& job, Result result, const std::shared_ptr<Frame>& frame) = 0;
    virtual void decodeComplete(const JobRef&, Result) {}
    virtual void processComplete(const JobRef& job, Result result, const std::shared_ptr<ProcessedImage>& image) = 0;
};

class ClipAudio {
public:
    virtual ~ClipAudio() = default;
    virtual Result sampleCount(std::uint64_t& count) const = 0;
    virtual Result bitDepth(std::uint32_t& depth) const = 0;
    virtual Result channelCount(std::uint32_t& channels) const = 0;
    virtual Result sampleRate(std::uint32_t& rate) const = 0;
    // Up to maxSamples samples from sampleIndex into buffer (bufferBytes long).
    virtual Result getAudioSamples(std::uint64_t sampleIndex, void* buffer, std::uint32_t bufferBytes,
                                   std::uint32_t maxSamples, std::uint32_t& samplesRead,
                                   std::uint32_t& bytesRead) const = 0;
};

class Clip {
public:
    virtual ~Clip() = default;
    virtual Result width(std::uint32_t& value) const = 0;
    virtual Result height(std::uint32_t& value) const = 0;
    virtual Result frameCount(std::uint64_t& value) const = 0;
    virtual Result frameRate(float& value) const = 0;
    virtual Result timecodeForFrame(std::uint64_t frame, std::string& text) const = 0;
    // The metadata items in order: key and value.
    virtual std::vector<std::pair<std::string, Variant>> metadataItems() const = 0;
    virtual SafeArray arrayOf(const Variant& value) const = 0;
    // nullptr when the clip has no audio.
    virtual std::shared_ptr<ClipAudio> queryAudio() = 0;
    // kNotImplemented for a frame of a camera clip; a read job whose frame cannot be read
    // calls readComplete with kFail.
    virtual Result createJobReadFrame(std::uint64_t frameIndex, JobRef& job) = 0;
};

class Codec {
public:
    virtual ~Codec() = default;
    virtual Result openClip(const std::filesystem::path& path, std::shared_ptr<Clip>& clip) = 0;
    virtual Result setCallback(Callback* callback) = 0;
    virtual Result flushJobs() = 0;
};

class Factory {
public:
    virtual ~Factory() = default;
    virtual Result createCodec(std::shared_ptr<Codec>& codec) = 0;
};

// The factory of the layer "loaded" from the folder; nullptr when the folder does not exist.
std::shared_ptr<Factory> CreateClipRawFactoryInstanceFromPath(const std::filesystem::path& folder);
// The program's private frameworks folder: the folder of the running program.
std::filesystem::path privateFrameworksPath();
// Why the last failing open of this thread failed.
std::string lastOpenError();

// Writes a synthetic clip (for fixtures and tools).
struct SyntheticClip {
    std::uint32_t width = 0, height = 0;
    float frameRate = 25.0f;
    std::uint32_t frameCount = 0;
    std::uint32_t audioChannels = 0, audioBitDepth = 16, audioSampleRate = 48000;
    std::uint64_t audioSampleCount = 0;
    std::string timecode;
    std::vector<std::pair<std::string, Variant>> metadata;
    // Sample (x, y, channel) of frame f; the default is a ramp.
    std::uint16_t (*sample)(std::uint32_t x, std::uint32_t y, int channel, std::uint32_t frame) = nullptr;
    // Audio sample s of channel c.
    std::int32_t (*audio)(std::uint64_t s, std::uint32_t c) = nullptr;
};
std::vector<std::uint8_t> writeSyntheticClip(const SyntheticClip& clip);

}  // namespace outside::ClipRawDecode

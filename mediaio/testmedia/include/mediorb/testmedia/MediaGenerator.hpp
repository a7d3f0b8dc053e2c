#pragma once
// Small real media files for tests and benchmarks, written with FFmpeg's libraries at test
// time. Never linked into a product: the fixtures are tiny (64x36 by default, a few frames),
// carry a pattern a decoder can check (TestPattern.hpp) and come back with what was written.
//
// Every function answers an Error instead of throwing; an existing file at the path is
// replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <outside/foundation/Error.hpp>

#include "mediorb/testmedia/TestPattern.hpp"

namespace mediorb::testmedia {

using outside::foundation::Error;
using outside::foundation::Result;

// The error domain of this library.
inline constexpr const char* kErrorDomain = "mediorb.testmedia";

enum class ErrorCode : std::int64_t {
    InvalidOptions = 1,   // a size, rate, count or timecode the writer does not accept
    EncoderMissing = 2,   // this FFmpeg has none of the encoders the kind can use
    EncoderFailed = 3,    // an encoder refused its settings or a frame
    MuxerFailed = 4,      // the container refused a stream, a header or a packet
    WriteFailed = 5,      // the file could not be created or written
    Unexpected = 6,       // out of memory or another failure inside the library
};

// An exact frame rate: 24000/1001 stays 24000/1001.
struct Rational {
    int num = 25;
    int den = 1;
};

// Ordered tags; a key may appear more than once and the container keeps every entry.
using Tags = std::vector<std::pair<std::string, std::string>>;

struct VideoOptions {
    int width = 64;
    int height = 36;
    Rational frameRate{25, 1};
    int frameCount = 3;
    Tags tags{};  // stream tags
    // A fixed pseudo-random grain over the pattern's lower half, new in every frame: content
    // an encoder must spend bits on (rate-control checks). The bars the pattern is
    // identified by stay clean.
    bool grain = false;
    // For encodings of 10 bits and more: every row's luma rises one 10-bit code value a
    // pixel from 64 (wrapping at 940), chroma mid-grey. Neighbours differ in the low two
    // bits only, detail an 8-bit step on the way loses.
    bool lumaRamp = false;
};

struct AudioOptions {
    int sampleRate = 48000;
    int channels = 2;
    int bitDepth = 16;  // PCM kinds: 8, 16, 24 or 32; coded kinds (AAC, MP2) ignore it
    // Samples per channel; unset means as long as the video, or 4800 without video.
    std::optional<std::int64_t> sampleCount{};
    Tags tags{};  // stream tags
    // Channel c carries a sine of toneFrequency * (c + 1) Hz at half of full scale.
    double toneFrequency = kPatternToneFrequency;
};

// A data stream (FFmpeg media type data) with its own tags and a few small packets.
struct DataStreamOptions {
    Tags tags{};
    int packetCount = 1;
};

// What a writer produced, in stream order of the file.
struct WrittenMedia {
    std::filesystem::path path{};
    std::string formatName{};               // FFmpeg muxer name ("mov", "mp4", "nut", ...)
    std::string videoCodec{};               // FFmpeg encoder name, empty without video
    int videoFrames = 0;
    std::vector<std::string> audioCodecs{}; // one per audio stream
    std::vector<std::int64_t> audioSamples{};
    int dataStreams = 0;
};

// ---- QuickTime movies --------------------------------------------------------------

enum class QuickTimeVideoCodec { ProRes, MJPEG, CineForm };

struct QuickTimeOptions {
    VideoOptions video;
    bool withVideo = true;  // false: a sound-only movie (no timecode track then)
    QuickTimeVideoCodec codec = QuickTimeVideoCodec::ProRes;
    std::string proresProfile = "standard";  // prores_ks's profile name: "proxy", "lt", "standard", "hq"
    std::vector<AudioOptions> audio{AudioOptions{}};  // PCM tracks; two for a two-track movie
    // "HH:MM:SS:FF"; empty means no timecode track. With dropFrame the last separator is
    // written as ";" (only 29.97 and 59.94 allow it).
    std::string startTimecode{};
    bool dropFrame = false;
    Tags containerTags{};
    // The index ahead of the media, as files prepared for the web have it: a copy cut
    // short keeps its index and so lists more than it holds.
    bool indexFirst = false;
};

// MOV with ProRes (prores_ks), MJPEG or CineForm video, PCM audio and a tmcd track.
Result<WrittenMedia> writeQuickTimeMovie(const std::filesystem::path& path, const QuickTimeOptions& options);

// ---- MPEG-4 ------------------------------------------------------------------------

struct Mp4Options {
    VideoOptions video;
    bool withVideo = true;  // false: sound only, as an .m4a file has it
    std::vector<AudioOptions> audio{AudioOptions{}};  // AAC tracks
    std::string startTimecode{};
    bool dropFrame = false;
    Tags containerTags{};
};

// MP4 with H.264 (libx264, or MPEG-4 part 2 when this FFmpeg has no libx264) and AAC.
Result<WrittenMedia> writeMp4Movie(const std::filesystem::path& path, const Mp4Options& options);

// ---- MPEG-2 program stream ---------------------------------------------------------

struct ProgramStreamOptions {
    VideoOptions video;                  // frame rate from MPEG-2's list (23.976 ... 60)
    std::vector<AudioOptions> audio{};     // MP2 tracks, none by default
};

// MPEG-2 program stream (the "vob" muxer) with MPEG-2 video.
Result<WrittenMedia> writeMpegProgramStream(const std::filesystem::path& path, const ProgramStreamOptions& options);

// ---- NUT ---------------------------------------------------------------------------

struct NutOptions {
    bool withVideo = true;               // FFV1 video
    VideoOptions video;
    std::vector<AudioOptions> audio{};     // PCM tracks
    std::vector<DataStreamOptions> data{DataStreamOptions{}};
    Tags containerTags{};
};

// NUT keeps arbitrary container and stream tags as they are, data streams included.
Result<WrittenMedia> writeNutFile(const std::filesystem::path& path, const NutOptions& options);

// ---- WAV ---------------------------------------------------------------------------

struct WavOptions {
    AudioOptions audio;
    Tags containerTags{};
};

// WAV with little-endian PCM of the given depth (8-bit is unsigned, as WAV has it).
Result<WrittenMedia> writeWaveFile(const std::filesystem::path& path, const WavOptions& options);

// ---- CineForm ----------------------------------------------------------------------

enum class CineFormContainer { QuickTime, AVI };

struct CineFormOptions {
    VideoOptions video;
    CineFormContainer container = CineFormContainer::QuickTime;
    std::vector<AudioOptions> audio{};     // PCM tracks, none by default
};

// CineForm (FFmpeg's cfhd encoder, 4:2:2 10-bit) in MOV or AVI.
Result<WrittenMedia> writeCineFormMovie(const std::filesystem::path& path, const CineFormOptions& options);

// ---- MXF ---------------------------------------------------------------------------

enum class MxfVideoCodec { MPEG2, DNxHR };

struct MxfOptions {
    VideoOptions video;                  // DNxHR needs at least 256x120
    MxfVideoCodec codec = MxfVideoCodec::MPEG2;
    std::vector<AudioOptions> audio{AudioOptions{}};  // PCM, 48 kHz, 16 or 24 bit
    std::string startTimecode{};
    bool dropFrame = false;
    Tags containerTags{};
};

// OP1a MXF from FFmpeg's mxf muxer.
Result<WrittenMedia> writeMxfFile(const std::filesystem::path& path, const MxfOptions& options);

// ---- Single image frames -----------------------------------------------------------

enum class ImageKind { DPX, TIFF, JPEG };

struct ImageOptions {
    ImageKind kind = ImageKind::DPX;
    int width = 64;
    int height = 36;
    int bitDepth = 8;     // DPX 8, 10, 12 or 16; TIFF 8 or 16; JPEG 8
    int frameIndex = 0;   // which frame of the pattern the image shows
};

// One DPX, TIFF or JPEG frame, written by FFmpeg's image encoder as a complete file.
Result<WrittenMedia> writeImageFrame(const std::filesystem::path& path, const ImageOptions& options);

}  // namespace mediorb::testmedia

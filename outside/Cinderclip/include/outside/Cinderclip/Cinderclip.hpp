#pragma once
// The RED clip layer. A `Clip` opens one clip file and answers its facts, its metadata
// items, its audio blocks and decodes of its frames. Two kinds of file open:
//
// - Camera .R3D files (an atom of type "RED1" at offset 4). Their container facts (size,
//   frame count, frame rate, the header's file name) and their sound come from
//   libavformat's r3d demuxer: each audio atom is one block of 32-bit big-endian samples
//   ("samplerate", "channel_mask" and "sample_size" items describe them). The RMD sidecar
//   is "<clip>.RMD" beside the "<clip>_NNN.R3D" segments. Their frames are REDCODE
//   wavelet data, for which no decoder exists on this system: every frame decode answers
//   kDecodeCodecUnavailable with kCameraFrameMessage, never a picture. The header holds
//   no timecode or UUID that is publicly laid out; they have none here.
// - Files with a "RED2" header atom: its layout is not public and the r3d demuxer refuses
//   it. They load as camera clips without facts (isUnreadableRed2Clip), and every frame
//   decode answers kDecodeCodecUnavailable with kRed2ClipMessage.
//
// - Synthetic clips of our own ("QRCLIP01"), which tests, fixtures and the fuzz target
//   write with writeSyntheticClip. Every field is little-endian:
//
//     offset  size  field
//     0       8     magic "QRCLIP01"
//     8       4     width (1 .. 32768)
//     12      4     height (1 .. 32768)
//     16      4     video frame count (at most 2^24)
//     20      4     video frame rate, IEEE float
//     24      4     timecode frame rate, IEEE float
//     28      4     audio block count (at most 2^20)
//     32      4     audio samples per channel in one block (at most 2^20)
//     36      4     Kelvin, IEEE float
//     40      4     Tint, IEEE float
//     44      4     ISO
//     48      4     metadata item count (at most 4096)
//     52      ...   items: u16 key length, key bytes, u16 text length, text bytes
//             ...   timecode text, UUID text, RMD sidecar path: each u16 length + bytes
//                   (length 0 = none)
//             8×N   one record per frame: u16 red, green, blue, step (16-bit levels)
//             ...   audio blocks: channels × samples × 4 bytes each, big-endian
//                   signed 32-bit samples interleaved by channel; the channels are the
//                   set bits 0..3 of the "channel_mask" item, the rate its "samplerate"
//
//   Frame i decodes to a picture whose pixel (x, y) holds, at full resolution,
//   level + step × (x + y) for each of red, green and blue, clamped to 65535; a decode
//   mode that divides the size samples every f-th pixel (f = the mode's divisor).
//   Every length and count is checked against the file before anything is allocated.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CL/cl.h>

namespace outside::Cinderclip {

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// Decode modes: the size divisor of each.
inline constexpr std::int32_t kModeFullPremium = static_cast<std::int32_t>(fourCC('D', 'F', 'R', 'P'));
inline constexpr std::int32_t kModeHalfPremium = static_cast<std::int32_t>(fourCC('D', 'H', 'R', 'P'));
inline constexpr std::int32_t kModeHalfGood = static_cast<std::int32_t>(fourCC('D', 'H', 'R', 'G'));
inline constexpr std::int32_t kModeQuarterGood = static_cast<std::int32_t>(fourCC('D', 'Q', 'R', 'G'));
inline constexpr std::int32_t kModeEighthGood = static_cast<std::int32_t>(fourCC('D', 'E', 'R', 'G'));
inline constexpr std::int32_t kModeSixteenthGood = static_cast<std::int32_t>(fourCC('D', 'S', 'R', 'G'));
inline constexpr std::int32_t kModeRocketCustom = static_cast<std::int32_t>(fourCC('D', 'R', 'C', 'R'));
// 1, 2, 4, 8 or 16; 0 for a mode that is not a scaled decode.
std::uint32_t modeDivisor(std::int32_t mode);

// Output pixel types.
inline constexpr std::int32_t kPixelBGRA8 = static_cast<std::int32_t>(fourCC('B', 'R', 'A', '8'));  // B G R A, 8-bit
inline constexpr std::int32_t kPixelRGB16 = static_cast<std::int32_t>(fourCC('R', 'B', '6', 'I'));  // R G B, 16-bit big-endian
inline constexpr std::int32_t kPixelBGR8 = static_cast<std::int32_t>(fourCC('B', 'G', 'R', '8'));   // B G R, 8-bit
// Bytes a pixel of the type takes; 0 for an unknown type.
std::uint32_t bytesPerPixel(std::int32_t pixelType);

// Load statuses of a clip.
inline constexpr std::int32_t kLoadOK = 0;
inline constexpr std::int32_t kLoadNotFound = 1;
inline constexpr std::int32_t kLoadNotAClip = 2;
inline constexpr std::int32_t kLoadDamaged = 3;
inline constexpr std::int32_t kLoadNoPath = 7;

// Decode statuses.
inline constexpr std::int32_t kDecodeOK = 0;
inline constexpr std::int32_t kDecodeNotLoaded = 1;
inline constexpr std::int32_t kDecodeBadIndex = 2;
inline constexpr std::int32_t kDecodeBadJob = 3;
inline constexpr std::int32_t kDecodeCodecUnavailable = 4;

inline constexpr const char* kCameraFrameMessage =
    "REDCODE frames of camera .R3D clips cannot be decoded here: no REDCODE decoder exists on this system";

inline constexpr const char* kRed2ClipMessage =
    "clips with a RED2 header cannot be read on this system: the layout of that header is not public";

// Initialises the layer; the folder names where decoder libraries would live (unused
// here). Answers 0. Counts its calls.
std::int32_t InitializeSdk(const std::string& libraryFolder, std::uint32_t flags);
std::uint64_t initializeSdkCallCount();

struct VideoDecodeJob {
    std::int32_t mode = kModeFullPremium;
    std::int32_t pixelType = kPixelBGRA8;
    void* outputBuffer = nullptr;
    std::size_t outputBufferSize = 0;
    std::size_t bytesPerRow = 0;
};

struct ImageProcessingSettings {
    float kelvin = 5600.0f;
    float tint = 0.0f;
    std::uint32_t iso = 800;
};

class ClipData;

class Clip {
public:
    Clip();
    // Opens the clip at the path; status() tells the outcome. An empty path gives 7.
    explicit Clip(const std::string& path);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    std::int32_t load(const std::string& path);
    std::int32_t status() const { return status_; }
    bool isCameraClip() const;
    // A clip with a RED2 header: recognised, but nothing of it can be read here.
    bool isUnreadableRed2Clip() const;

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint64_t videoFrameCount() const;
    float videoFrameRate() const;
    float timecodeFrameRate() const;
    // nullptr when the clip has none (only index 0 exists).
    const char* timecode(std::size_t index) const;
    // Writes the UUID text (NUL-terminated) into the buffer; false when there is none or
    // it does not fit.
    bool uuid(char* buffer, std::size_t size) const;
    // nullptr when the clip names no sidecar.
    const char* rmdPath() const;

    bool metadataExists(const std::string& key) const;
    std::optional<std::int64_t> metadataInteger(const std::string& key) const;
    const char* metadataText(const std::string& key) const;
    std::size_t metadataCount() const;
    const char* metadataKey(std::size_t index) const;
    const char* metadataTextAt(std::size_t index) const;

    ImageProcessingSettings recordedImageProcessingSettings() const;
    ImageProcessingSettings defaultImageProcessingSettings() const { return {}; }

    // Block count; the largest block's bytes go to largestBlockSize.
    std::uint64_t audioBlockCountAndSize(std::size_t& largestBlockSize) const;
    std::uint64_t audioSampleCount() const;
    std::uint32_t audioChannelCount() const;
    // Copies block `block` into the buffer; size holds the buffer's bytes on entry and
    // the bytes written on return.
    std::int32_t decodeAudioBlock(std::uint64_t block, void* buffer, std::size_t& size) const;

    std::int32_t decodeVideoFrame(std::uint64_t index, const VideoDecodeJob& job) const;
    // Renders frame `index` at the given output size (any size) into the buffer.
    std::int32_t renderFrame(std::uint64_t index, std::uint32_t width, std::uint32_t height, std::int32_t pixelType,
                             void* buffer, std::size_t bufferSize, std::size_t bytesPerRow) const;

private:
    std::int32_t status_ = kLoadNoPath;
    std::unique_ptr<ClipData> data_;
};

// --- Asynchronous decompression (the stage before the OpenCL debayer) ---

struct AsyncDecompressJob;
using AsyncCallback = void (*)(AsyncDecompressJob* job, std::int32_t status);

struct AsyncDecompressJob {
    const Clip* clip = nullptr;
    std::int32_t mode = kModeFullPremium;
    std::uint64_t frameNumber = 0;
    std::uint32_t trackNumber = 0;
    void* outputBuffer = nullptr;
    std::size_t outputBufferSize = 0;
    AsyncCallback callback = nullptr;
    void* privateData = nullptr;
};

// Decompresses into the raw form the debayer takes: 16-bit RGB (kPixelRGB16) at the
// mode's size. Each submitted job gets its callback exactly once, on a thread of the
// decoder's own.
class AsyncDecoder {
public:
    AsyncDecoder() = default;
    ~AsyncDecoder();
    AsyncDecoder(const AsyncDecoder&) = delete;
    AsyncDecoder& operator=(const AsyncDecoder&) = delete;
    static std::uint32_t threadsAvailable();
    // The raw bytes a job needs; 0 when the clip is not open.
    static std::size_t decodeBufferSize(const AsyncDecompressJob& job);
    std::int32_t open(std::uint32_t threads, bool useAllThreads);
    // 0 when accepted (the callback follows); non-zero when refused (no callback).
    std::int32_t decodeForGpuSdk(AsyncDecompressJob& job);
    void close();
    static std::uint64_t callbacksDelivered();

private:
    std::vector<std::thread> workers_;
    bool open_ = false;
};

// --- OpenCL debayer stage ---

// The OpenCL functions REDCL calls, filled by the caller from the ICD loader.
struct OpenCLEntryPoints {
    cl_mem (*createBuffer)(cl_context, cl_mem_flags, std::size_t, void*, cl_int*) = nullptr;
    cl_int (*releaseMemObject)(cl_mem) = nullptr;
};

// Turns raw 16-bit RGB into 'y416' (16-bit A Y Cb Cr, little-endian) on an OpenCL
// device. Answers 0 on success, 11 when the device cannot run the kernel, other
// non-zero values for OpenCL failures.
class REDCL {
public:
    REDCL(const OpenCLEntryPoints& api, std::string workingFolder);
    ~REDCL();
    REDCL(const REDCL&) = delete;
    REDCL& operator=(const REDCL&) = delete;
    std::int32_t checkCompatibility(cl_context context, cl_command_queue commandQueue);

    struct DebayerJob {
        const void* raw = nullptr;
        std::size_t rawSize = 0;
        std::int32_t pixelType = kPixelRGB16;
        std::int32_t mode = kModeFullPremium;
        std::uint32_t width = 0;   // raw size
        std::uint32_t height = 0;
        ImageProcessingSettings settings;
        std::size_t resultFrameSize() const { return static_cast<std::size_t>(width) * height * 8; }
    };
    // Runs the job between two device buffers and waits for it.
    std::int32_t processAndWait(cl_command_queue commandQueue, const DebayerJob& job, cl_mem inputBuffer,
                                cl_mem outputBuffer);

private:
    struct Program;
    OpenCLEntryPoints api_;
    std::string workingFolder_;
    std::unique_ptr<Program> program_;
};


// --- RED Rocket cards ---

// The card's record. BoardModel: 1 RED Rocket, 2 RED Rocket X.
struct RocketInfo {
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    std::int32_t BoardModel = 0;
    std::int32_t DriverVersion[4] = {0, 0, 0, 0};
    std::int32_t FirmwareVersion[4] = {0, 0, 0, 0};
    bool PCIOK = false;
    std::int32_t MinimumDriverVersion[4] = {0, 0, 0, 0};
    std::int32_t MinimumFirmwareVersion[4] = {0, 0, 0, 0};
    std::int32_t MinimumRocketXDriverVersion[4] = {0, 0, 0, 0};
    std::int32_t MinimumRocketXFirmwareVersion[4] = {0, 0, 0, 0};
};

inline constexpr std::int32_t kRocketOK = 0;
inline constexpr std::int32_t kRocketNoCard = 3;
inline constexpr std::int32_t kRocketNotOpen = 4;
inline constexpr std::int32_t kRocketBadJob = 5;
inline constexpr std::int32_t kRocketOutdated = 12;

struct RocketDecodeJob;
using RocketCallback = void (*)(RocketDecodeJob* job, std::int32_t status);

struct RocketDecodeJob {
    const Clip* clip = nullptr;
    std::uint64_t frameNumber = 0;
    RocketCallback callback = nullptr;
    void* privateData = nullptr;
    std::int32_t mode = kModeRocketCustom;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    std::uint32_t resizeWidth = 0;
    std::uint32_t resizeHeight = 0;
    std::int32_t pixelType = kPixelRGB16;
    void* outputBuffer = nullptr;
    std::size_t bytesPerRow = 0;
    std::size_t outputBufferSize = 0;
};

// No RED Rocket card exists on this system: the cards are a double that a program
// (its tests) installs. Without one installed the card count is 0.
struct RocketCardDouble {
    RocketInfo info;
    std::int32_t openAnswer = kRocketOK;  // 0, 12 or any failure
};
void installRocketCards(std::vector<RocketCardDouble> cards);

class RedRocket {
public:
    RedRocket() = default;
    ~RedRocket();
    RedRocket(const RedRocket&) = delete;
    RedRocket& operator=(const RedRocket&) = delete;
    static std::int64_t availableCards();
    std::int32_t open(std::int64_t device, RocketInfo& info);
    // 0 when accepted; the callback then runs exactly once on the card's thread.
    std::int32_t decode(RocketDecodeJob* job, int flags);
    bool isOpen() const { return device_ >= 0; }

private:
    std::int64_t device_ = -1;
    std::vector<std::thread> pending_;
};

// --- The synthetic clip format ---

struct SyntheticFrame {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    std::uint16_t step = 0;
};

struct SyntheticClip {
    std::uint32_t width = 64;
    std::uint32_t height = 32;
    float videoFrameRate = 24.0f;
    float timecodeFrameRate = 24.0f;
    std::vector<SyntheticFrame> frames;
    std::uint32_t audioSamplesPerBlock = 0;
    // Blocks of interleaved samples (channels × samplesPerBlock each).
    std::vector<std::vector<std::int32_t>> audioBlocks;
    ImageProcessingSettings recorded;
    std::vector<std::pair<std::string, std::string>> items;
    std::string timecode;
    std::string uuid;
    std::string rmdPath;
};

std::vector<std::uint8_t> encodeSyntheticClip(const SyntheticClip& clip);
bool writeSyntheticClip(const std::filesystem::path& path, const SyntheticClip& clip);

}  // namespace outside::Cinderclip

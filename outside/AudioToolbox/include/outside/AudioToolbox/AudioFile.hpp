#pragma once
// An uncompressed audio file being written: WAVE (little-endian integer or float PCM) or
// AIFF (big-endian integer PCM). The file is created new, never replacing a file and never
// through a link; the caller writes sample bytes at offsets inside the sample data, and
// close() fills in the chunk sizes. A file that was never closed keeps a header that
// describes no samples.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::AudioToolbox {

using AudioFileTypeID = std::uint32_t;
inline constexpr AudioFileTypeID kAudioFileAIFFType = QuillonAVMediaFoundation::makeFourCharCode('A', 'I', 'F', 'F');
inline constexpr AudioFileTypeID kAudioFileWAVEType = QuillonAVMediaFoundation::makeFourCharCode('W', 'A', 'V', 'E');

inline constexpr const char* kAudioFileErrorDomain = "AudioFileErrorDomain";

enum class AudioFileError : std::int64_t {
    unsupportedFileType = 1,    // neither WAVE nor AIFF
    unsupportedDataFormat = 2,  // a description the container cannot hold
    createFailed = 3,           // the file exists, is a link, or cannot be made
    writeFailed = 4,            // a write past the container's size limit, or an I/O error
    notOpen = 5,                // the file was closed already
    fileExists = 6,             // something lies at the path already
};

class AudioFile {
public:
    // The largest sample data a file holds: both containers count bytes in 32 bits.
    static constexpr std::uint64_t kMaximumDataBytes = 0xFFFFFF00u;

    // A new file at path with the description's samples: linear PCM, packed, interleaved,
    // 8, 16, 24, 32 or 64 bits (float: 32 or 64, WAVE only), 1 to 65535 channels, a
    // positive rate. WAVE takes little-endian samples, AIFF big-endian integers.
    static foundation::Result<std::unique_ptr<AudioFile>> createWithURL(
        const std::filesystem::path& path, AudioFileTypeID fileType,
        const QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& description);

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Writes the bytes at startingByte inside the sample data; answers the count written.
    foundation::Result<std::uint32_t> writeBytes(std::uint64_t startingByte, std::span<const std::uint8_t> bytes);
    // Fills in the sizes and closes the file; later writes fail.
    foundation::Status close();
    // Closes the file and removes it.
    void abandon();

    const std::filesystem::path& path() const { return path_; }
    AudioFileTypeID fileType() const { return fileType_; }
    const QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& description() const { return description_; }
    // Bytes of sample data so far (the end of the furthest write).
    std::uint64_t dataBytes() const { return dataBytes_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    AudioFile() = default;
    foundation::Status writeHeader();

    std::filesystem::path path_;
    AudioFileTypeID fileType_ = 0;
    QuillonAVMediaFoundation::AVMAudioStreamBasicDescription description_{};
    int fd_ = -1;
    std::uint64_t headerBytes_ = 0;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace outside::AudioToolbox

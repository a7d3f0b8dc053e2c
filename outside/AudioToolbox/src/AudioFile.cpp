/*
 * Writes one WAVE or AIFF file through a raw descriptor, header first and samples directly behind
 * it. createWithURL checks the description, makes the file and writes a header for zero samples,
 * which fixes headerBytes_; writeBytes adds that length to its offsets; close pads odd data and
 * writes the header again with the final sizes. Only dataBytes_ differs between the two headers,
 * so they have equal length and the samples stay in place. A negative fd_ marks a closed file,
 * which writeBytes and close refuse.
 */
#include "outside/AudioToolbox/AudioFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace outside::AudioToolbox {

using QuillonAVMediaFoundation::AVMAudioStreamBasicDescription;

namespace {

foundation::Error fileError(AudioFileError code, std::string description) {
    return foundation::Error::make(kAudioFileErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

bool isFloat(const AVMAudioStreamBasicDescription& d) { return (d.formatFlags & QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsFloat) != 0; }
bool isBigEndian(const AVMAudioStreamBasicDescription& d) {
    return (d.formatFlags & QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsBigEndian) != 0;
}

// Byte writers for the two byte orders of the headers.
struct Bytes {
    std::vector<std::uint8_t> data;
    void tag(const char* t) { data.insert(data.end(), t, t + 4); }
    void le16(std::uint32_t v) { for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void le32(std::uint32_t v) { for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void be16(std::uint32_t v) { for (int i = 1; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void be32(std::uint32_t v) { for (int i = 3; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void be64(std::uint64_t v) { for (int i = 7; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
};

// AIFF keeps its rate as an 80-bit IEEE extended number.
void appendExtended(Bytes& out, double value) {
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    // The format wants a mantissa in [1, 2), hence the minus one: 48000 is 0.732421875 × 2^16, so
    // the field holds 16 - 1 + 16383 = 16398 (0x400E).
    out.be16(static_cast<std::uint32_t>(exponent - 1 + 16383));
    // A mantissa of at least 0.5 lands at or above 2^63, which sets the explicit integer bit on
    // top; 48000 gives 0xBB80000000000000.
    out.be64(static_cast<std::uint64_t>(std::ldexp(mantissa, 64)));
}

// pwrite may take fewer bytes than asked, so the loop carries on from where it stopped; an answer
// of 0 counts as failure, or the loop could spin. Explicit offsets leave the file position unused,
// so header and samples can be written in any order.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

foundation::Status validate(AudioFileTypeID type, const AVMAudioStreamBasicDescription& d) {
    if (type != kAudioFileWAVEType && type != kAudioFileAIFFType)
        return fileError(AudioFileError::unsupportedFileType, "Only WAVE and AIFF files are written");
    const std::uint32_t bits = d.bitsPerChannel;
    // WAVE keeps the frame size in 16 bits and the rate in 32, hence those limits. 16-bit stereo
    // must give 16 / 8 × 2 = 4 bytes a frame. Zero bits can pass here and fall to the range checks
    // below.
    const bool shapeOK = d.formatID == QuillonAVMediaFoundation::kAVMAudioFormatLinearPCM &&
                         (d.formatFlags & QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsNonInterleaved) == 0 &&
                         std::isfinite(d.sampleRate) && d.sampleRate >= 1.0 && d.sampleRate <= 4294967295.0 &&
                         d.channelsPerFrame >= 1 && d.channelsPerFrame <= 65535 && d.framesPerPacket == 1 && bits % 8 == 0 &&
                         d.bytesPerFrame == bits / 8 * d.channelsPerFrame && d.bytesPerPacket == d.bytesPerFrame &&
                         d.bytesPerFrame <= 65535;
    if (!shapeOK) return fileError(AudioFileError::unsupportedDataFormat, "The samples are not packed interleaved linear PCM");
    if (type == kAudioFileWAVEType) {
        const bool ok = isFloat(d) ? (bits == 32 || bits == 64) : (bits >= 8 && bits <= 32);
        if (!ok || isBigEndian(d)) return fileError(AudioFileError::unsupportedDataFormat, "WAVE holds little-endian PCM of 8 to 32 bits or float");
    } else {
        // A single byte has no byte order, so 8-bit samples pass without the big-endian flag.
        const bool ok = !isFloat(d) && bits >= 8 && bits <= 32 && (isBigEndian(d) || bits == 8);
        if (!ok) return fileError(AudioFileError::unsupportedDataFormat, "AIFF holds big-endian integer PCM of 8 to 32 bits");
    }
    return {};
}

}  // namespace

foundation::Result<std::unique_ptr<AudioFile>> AudioFile::createWithURL(const std::filesystem::path& path, AudioFileTypeID fileType,
                                                                       const AVMAudioStreamBasicDescription& description) {
    if (auto valid = validate(fileType, description); !valid) return valid.error();
    std::unique_ptr<AudioFile> file(new AudioFile());
    file->path_ = path;
    file->fileType_ = fileType;
    file->description_ = description;
    // O_CREAT with O_EXCL checks and creates in one step and fails with EEXIST even on a dangling
    // link. The failure paths below never call abandon(), which would remove what already lies
    // there.
    file->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file->fd_ < 0 && errno == EEXIST)
        return fileError(AudioFileError::fileExists, "Something lies at the path already: " + path.string());
    if (file->fd_ < 0)
        return fileError(AudioFileError::createFailed, "The audio file could not be created: " + path.string() + ": " + std::strerror(errno));
    if (auto header = file->writeHeader(); !header) {
        file->abandon();
        return header.error();
    }
    return file;
}

// Neither pads nor updates the header, so a file dropped before close() still declares zero
// samples.
AudioFile::~AudioFile() {
    if (fd_ >= 0) ::close(fd_);
}

foundation::Status AudioFile::writeHeader() {
    const AVMAudioStreamBasicDescription& d = description_;
    // writeBytes keeps dataBytes_ within kMaximumDataBytes, so the cast loses nothing and the RIFF
    // and FORM sizes, header and pad included, still fit 32 bits.
    const auto data = static_cast<std::uint32_t>(dataBytes_);
    const std::uint32_t pad = data & 1u;
    const std::uint32_t frames = d.bytesPerFrame ? data / d.bytesPerFrame : 0;
    Bytes h;
    if (fileType_ == kAudioFileWAVEType) {
        const bool extensible = d.channelsPerFrame > 2;
        const std::uint32_t tag = isFloat(d) ? 3 : 1;
        // 40 is the 16 basic bytes, a 2-byte extension length and the 22 bytes it counts: valid
        // bits (2), channel mask (4) and subformat GUID (16).
        const std::uint32_t fmtSize = extensible ? 40 : (isFloat(d) ? 18 : 16);
        const std::uint32_t factSize = isFloat(d) ? 12 : 0;
        h.tag("RIFF");
        // The size leaves out the 8 bytes of "RIFF" and itself: 4 data bytes of 16-bit stereo give
        // 4 + 8 + 16 + 0 + 8 + 4 + 0 = 40 in a 48-byte file.
        h.le32(4 + 8 + fmtSize + factSize + 8 + data + pad);
        h.tag("WAVE");
        h.tag("fmt ");
        h.le32(fmtSize);
        h.le16(extensible ? 0xFFFE : tag);
        h.le16(d.channelsPerFrame);
        h.le32(static_cast<std::uint32_t>(std::lround(d.sampleRate)));
        h.le32(static_cast<std::uint32_t>(std::lround(d.sampleRate)) * d.bytesPerFrame);
        h.le16(d.bytesPerFrame);
        h.le16(d.bitsPerChannel);
        if (extensible) {
            h.le16(22);
            h.le16(d.bitsPerChannel);
            h.le32(0);  // no speaker positions claimed
            h.le32(tag);
            const std::uint8_t guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            h.data.insert(h.data.end(), guidTail, guidTail + 12);
        } else if (isFloat(d)) {
            h.le16(0);
        }
        if (isFloat(d)) {
            h.tag("fact");
            h.le32(4);
            h.le32(frames);
        }
        h.tag("data");
        h.le32(data);
    } else {
        h.tag("FORM");
        // The pad byte counts here but not in the SSND size: 3 data bytes give 46 + 3 + 1 = 50
        // here and 8 + 3 = 11 there.
        h.be32(4 + 8 + 18 + 8 + 8 + data + pad);
        h.tag("AIFF");
        h.tag("COMM");
        h.be32(18);
        h.be16(d.channelsPerFrame);
        h.be32(frames);
        h.be16(d.bitsPerChannel);
        appendExtended(h, d.sampleRate);
        h.tag("SSND");
        h.be32(8 + data);
        h.be32(0);
        h.be32(0);
    }
    // A second header of another length would overwrite the first samples or leave a gap before
    // them.
    if (headerBytes_ != 0 && headerBytes_ != h.data.size())
        return fileError(AudioFileError::writeFailed, "The header changed size");
    headerBytes_ = h.data.size();
    if (!writeAll(fd_, h.data.data(), h.data.size(), 0))
        return fileError(AudioFileError::writeFailed, "The audio file header could not be written: " + path_.string());
    return {};
}

foundation::Result<std::uint32_t> AudioFile::writeBytes(std::uint64_t startingByte, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fileError(AudioFileError::notOpen, "The audio file is closed");
    // Subtracting after the first test keeps a huge startingByte from wrapping the sum round to a
    // small number.
    if (startingByte > kMaximumDataBytes || bytes.size() > kMaximumDataBytes - startingByte)
        return fileError(AudioFileError::writeFailed, "The audio file would grow past its size limit");
    if (!writeAll(fd_, bytes.data(), bytes.size(), static_cast<off_t>(headerBytes_ + startingByte)))
        return fileError(AudioFileError::writeFailed, "The samples could not be written: " + path_.string());
    // Rewriting earlier bytes leaves the length alone, and a failed write never gets this far.
    dataBytes_ = std::max<std::uint64_t>(dataBytes_, startingByte + bytes.size());
    return static_cast<std::uint32_t>(bytes.size());
}

foundation::Status AudioFile::close() {
    if (fd_ < 0) return fileError(AudioFileError::notOpen, "The audio file is closed");
    foundation::Status status;
    if (dataBytes_ & 1u) {
        const std::uint8_t zero = 0;  // chunks of both containers end on an even offset
        if (!writeAll(fd_, &zero, 1, static_cast<off_t>(headerBytes_ + dataBytes_)))
            status = fileError(AudioFileError::writeFailed, "The samples could not be written: " + path_.string());
    }
    // After a failed pad the header keeps its zero sizes. The descriptor is given up either way,
    // and the first error is the one answered.
    if (status) status = writeHeader();
    if (::close(fd_) != 0 && status)
        status = fileError(AudioFileError::writeFailed, "The audio file could not be closed: " + path_.string());
    fd_ = -1;
    return status;
}

// Works on a closed file too: the path is removed whether or not fd_ was still open.
void AudioFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace outside::AudioToolbox

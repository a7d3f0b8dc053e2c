/*
 * Finds values in MXF header bytes and rewrites one of them in place. There are two ways to an
 * item: a plain search for its four tag and length bytes, and a walk over the KLV packets that
 * accepts it only inside a local set. Lookups work on windows of the file held in memory. The
 * rewrite reads the head itself, demands that search and walk land on the same offset, and writes
 * over the value without moving other bytes. All its checks come before the first write.
 */
#include "formats/mxf/MXFLocalItems.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "formats/base/HDFRegularFile.hpp"
#include "outside/foundation/Log.hpp"

#include <unistd.h>

namespace mediorb::mxf {

namespace fnd = outside::foundation;

namespace {

// Eleven of the key's 16 bytes are compared; the last five are left out, so partition packs that
// differ in those still match.
constexpr std::array<std::uint8_t, 11> kPartitionPackKeyPrefix{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05,
                                                               0x01, 0x01, 0x0D, 0x01, 0x02};
constexpr std::size_t kKeySize = 16;

fnd::Error mxfError(MXFErrorCode code, std::string description, const std::filesystem::path& path) {
    return fnd::Error::make(kMXFErrorDomain, static_cast<std::int64_t>(code), std::move(description), path.string());
}

// Writes bytes at offset; the count written, which is less than the size when a
// write failed.
std::size_t writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: if 3 of 8
    // bytes land at offset 100, the next call asks for 5 at 103.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        // An interrupted call has written nothing and is repeated. Any other error, and a count of
        // zero, ends the loop, since repeating a call that makes no progress could go on forever.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

}  // namespace

std::span<const std::uint8_t> partitionPackKeyPrefix() { return kPartitionPackKeyPrefix; }

bool holdsPartitionPackKey(std::span<const std::uint8_t> head) {
    // The whole 11-byte prefix has to fit in the 100 bytes, so the last start that counts is 89.
    // The min keeps first() within a shorter head.
    return byteSequenceLocation(kPartitionPackKeyPrefix, head.first(std::min(head.size(), kRecognitionWindowSize))) !=
           kByteSequenceNotFound;
}

std::int64_t byteSequenceLocation(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> data) {
    // std::search reports an empty pattern as found at the start, which would read as offset 0;
    // here it counts as not found.
    if (pattern.empty() || pattern.size() > data.size()) return kByteSequenceNotFound;
    const auto found = std::search(data.begin(), data.end(), pattern.begin(), pattern.end());
    if (found == data.end()) return kByteSequenceNotFound;
    return static_cast<std::int64_t>(found - data.begin());
}

std::optional<std::span<const std::uint8_t>> localItemValue(std::span<const std::uint8_t> tag,
                                                            std::span<const std::uint8_t> length,
                                                            std::span<const std::uint8_t> data) {
    if (tag.size() != 2 || length.size() != 2) return std::nullopt;
    // Tag and length are searched for together, at any alignment, and the first hit decides: when
    // its value is cut off, later hits are not tried.
    const std::array<std::uint8_t, 4> pattern{tag[0], tag[1], length[0], length[1]};
    const std::int64_t at = byteSequenceLocation(pattern, data);
    if (at == kByteSequenceNotFound) return std::nullopt;
    const std::size_t valueLength = (std::size_t{length[0]} << 8) | length[1];
    const std::size_t valueStart = static_cast<std::size_t>(at) + pattern.size();
    // The pattern was found whole, so valueStart is at most data.size() and the subtraction cannot
    // wrap. The returned span points into data and must not outlive it.
    if (valueLength > data.size() - valueStart) return std::nullopt;
    return data.subspan(valueStart, valueLength);
}

std::optional<std::size_t> localSetItemValueOffset(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                                   std::uint16_t tag, std::uint16_t length) {
    const std::int64_t start = byteSequenceLocation(
        kPartitionPackKeyPrefix, head.first(std::min(head.size(), kRecognitionWindowSize)));
    if (start == kByteSequenceNotFound) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(start);
    // A packet needs 17 bytes at hand, its key and first length byte. Testing at against the size
    // first keeps the subtraction from wrapping.
    while (at < head.size() && head.size() - at >= kKeySize + 1) {
        const std::span<const std::uint8_t> key = head.subspan(at, kKeySize);
        // Every KLV key of an MXF file is a SMPTE label.
        if (key[0] != 0x06 || key[1] != 0x0E || key[2] != 0x2B || key[3] != 0x34) return std::nullopt;
        std::size_t lengthAt = at + kKeySize;
        std::uint64_t valueLength = head[lengthAt];
        std::size_t berSize = 1;
        // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
        // bytes that follow. So 83 00 01 00 is a length of 256, and berSize becomes 4.
        if (valueLength >= 0x80) {
            const std::size_t count = valueLength & 0x7F;
            if (count == 0 || count > 8) return std::nullopt;  // indefinite, or more than 64 bits
            if (head.size() - lengthAt - 1 < count) return std::nullopt;
            valueLength = 0;
            for (std::size_t i = 0; i < count; ++i) valueLength = (valueLength << 8) | head[lengthAt + 1 + i];
            berSize += count;
        }
        const std::uint64_t valueStart = static_cast<std::uint64_t>(lengthAt) + berSize;
        // Subtracting valueLength from fileSize, once it is known to be no larger, avoids a sum
        // that a huge length could wrap. The bound is the file, not head, because a packet may go
        // on past the window.
        if (valueLength > fileSize || valueStart > fileSize - valueLength) return std::nullopt;
        // A local set with 2-byte tags and 2-byte lengths: 06 0E 2B 34 02 53 ...
        if (key[4] == 0x02 && key[5] == 0x53) {
            const std::uint64_t setEnd = std::min<std::uint64_t>(valueStart + valueLength, head.size());
            std::uint64_t item = valueStart;
            while (item + 4 <= setEnd) {
                const std::uint16_t itemTag = static_cast<std::uint16_t>((head[item] << 8) | head[item + 1]);
                const std::uint16_t itemLength = static_cast<std::uint16_t>((head[item + 2] << 8) | head[item + 3]);
                if (itemTag == tag && itemLength == length) {
                    // The first match settles the answer: if its value runs past the set or the
                    // window, no later item is tried.
                    if (item + 4 + itemLength > setEnd) return std::nullopt;
                    return static_cast<std::size_t>(item + 4);
                }
                item += 4 + std::uint64_t{itemLength};
            }
        }
        // next lies at least 17 bytes past at, so each round makes progress; the check above keeps
        // this sum within fileSize.
        const std::uint64_t next = valueStart + valueLength;
        if (next >= head.size()) return std::nullopt;
        at = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

fnd::Result<FileWindows> readFileWindows(const std::filesystem::path& path, std::size_t windowSize, bool withTail) {
    if (path.empty()) return mxfError(MXFErrorCode::NotARegularFile, "No file was given", path);
    // Non-blocking, so that a pipe in place of a media file cannot hold the caller.
    const HDFRegularFile file(path);
    if (!file.isOpen()) {
        return mxfError(MXFErrorCode::NotARegularFile,
                        file.isNotARegularFile() ? "The item is not a regular file" : "The file cannot be opened", path);
    }
    FileWindows windows;
    windows.fileSize = file.size();
    const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(windows.fileSize, windowSize));
    auto head = file.read(0, window);
    if (!head) return mxfError(MXFErrorCode::ReadFailed, "The head of the file cannot be read", path);
    windows.head = std::move(*head);
    if (withTail) {
        if (window == windows.fileSize) {
            windows.tail = windows.head;
        } else {
            // The two windows may overlap: with a window of 1,000,000, a file of 1,500,000 bytes
            // gives a head of bytes 0 to 999,999 and a tail from 500,000 on.
            auto tail = file.read(windows.fileSize - window, window);
            if (!tail) return mxfError(MXFErrorCode::ReadFailed, "The tail of the file cannot be read", path);
            windows.tail = std::move(*tail);
        }
    }
    return windows;
}

fnd::Status rewriteLocalSetItem(const std::filesystem::path& path, std::uint16_t tag, std::uint16_t length,
                                std::span<const std::uint8_t> value) {
    // Checked before the file is opened: a longer value would spill into the next item, and a
    // shorter one would leave old bytes behind.
    if (value.size() != length) {
        return mxfError(MXFErrorCode::BadTimecode, "The new value does not have the item's length", path);
    }
    if (path.empty()) return mxfError(MXFErrorCode::NotARegularFile, "No file was given", path);
    const HDFRegularFile file(path, true, HDFRegularFile::Access::update);
    if (!file.isOpen()) {
        return mxfError(MXFErrorCode::NotARegularFile,
                        file.isNotARegularFile() ? "The item is not a regular file"
                                                 : "The file cannot be opened for update",
                        path);
    }
    const std::uint64_t fileSize = file.size();
    const auto read = file.read(0, static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kLookupWindowSize)));
    if (!read) return mxfError(MXFErrorCode::ReadFailed, "The head of the file cannot be read", path);
    const std::vector<std::uint8_t>& head = *read;
    if (!holdsPartitionPackKey(head)) {
        return mxfError(MXFErrorCode::NotMXF, "The file has no MXF partition pack at its start", path);
    }
    const std::array<std::uint8_t, 4> pattern{static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag),
                                              static_cast<std::uint8_t>(length >> 8),
                                              static_cast<std::uint8_t>(length)};
    const std::int64_t found = byteSequenceLocation(pattern, head);
    if (found == kByteSequenceNotFound) {
        return mxfError(MXFErrorCode::ItemNotFound, "The item is not in the head of the file", path);
    }
    // The lookups read the first occurrence of the pattern; it is written only when it
    // is a real item of a header set, never a chance match inside some other value.
    const std::size_t valueOffset = static_cast<std::size_t>(found) + pattern.size();
    const auto itemOffset = localSetItemValueOffset(head, fileSize, tag, length);
    if (!itemOffset || *itemOffset != valueOffset || valueOffset + length > head.size()) {
        return mxfError(MXFErrorCode::ItemNotInLocalSet, "The item found is not part of a header set", path);
    }
    // This views the copy in memory read before the write, so it still holds the old bytes once
    // the file has changed.
    const std::span<const std::uint8_t> previous(head.data() + valueOffset, length);
    if (const std::size_t written = writeFully(file.descriptor(), value, valueOffset); written < value.size()) {
        // Only the bytes that were changed are put back: the rest are as they were.
        if (writeFully(file.descriptor(), previous.first(written), valueOffset) < written) {
            fnd::log::error("the MXF item at {} of {} could not be restored after a failed write", valueOffset,
                            path.string());
        }
        return mxfError(MXFErrorCode::WriteFailed, "The new value could not be written", path);
    }
    // pwrite may leave the data in the system's cache, so success is reported only after fsync.
    if (::fsync(file.descriptor()) != 0) {
        return mxfError(MXFErrorCode::WriteFailed, "The new value could not be flushed to disk", path);
    }
    return {};
}

}  // namespace mediorb::mxf

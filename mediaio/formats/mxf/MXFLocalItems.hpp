#pragma once
// Reading MXF header values straight from the bytes of a file. MXF header metadata is a
// run of KLV packets; its sets are local sets whose items are a 2-byte local tag, a
// 2-byte big-endian length and the value. The lookups here find an item by its tag and
// length as a byte pattern; the KLV walk tells whether a found item really lies inside
// a local set, which the in-place rewrite demands before it writes.
//
// Nothing here trusts a length or an offset read from the file: every value that would
// run past the bytes at hand is not found.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace mediorb::mxf {

// "Not found" of byteSequenceLocation: the largest signed 64-bit value.
inline constexpr std::int64_t kByteSequenceNotFound = INT64_MAX;
// Header lookups read at most this much from the head and from the tail of a file.
inline constexpr std::size_t kLookupWindowSize = 1'000'000;
// Recognition looks for the partition-pack key in this many leading bytes.
inline constexpr std::size_t kRecognitionWindowSize = 100;

inline constexpr const char* kMXFErrorDomain = "HDFMXFErrorDomain";
enum class MXFErrorCode : std::int64_t {
    NotARegularFile = 1,  // missing, a folder, a device or a pipe
    ReadFailed = 2,
    WriteFailed = 3,
    NotMXF = 4,             // no partition-pack key where MXF files have it
    ItemNotFound = 5,       // the item is not in the header window
    ItemNotInLocalSet = 6,  // the pattern is found but is no item of a header set
    BadTimecode = 7,        // the new timecode or the file's timecode base cannot be used
};

// The 11 bytes every SMPTE partition-pack key starts with.
std::span<const std::uint8_t> partitionPackKeyPrefix();

// Whether the partition-pack key starts within the leading kRecognitionWindowSize bytes.
bool holdsPartitionPackKey(std::span<const std::uint8_t> head);

// Offset of the first occurrence of pattern in data; kByteSequenceNotFound when there is
// none or the pattern is empty.
std::int64_t byteSequenceLocation(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> data);

// The value of the first item whose tag and 2-byte length field equal the given bytes,
// found as a pattern anywhere in data. nullopt when the pattern is absent, when tag or
// length is not 2 bytes, or when the value would run past the end of data.
std::optional<std::span<const std::uint8_t>> localItemValue(std::span<const std::uint8_t> tag,
                                                            std::span<const std::uint8_t> length,
                                                            std::span<const std::uint8_t> data);

// Offset (within head) of the value of the first item (tag, length) that lies inside a
// local set, walking the KLV packets from the first partition pack in the leading
// kRecognitionWindowSize bytes. head is the leading part of a file of fileSize bytes. The
// walk gives up (nullopt) at a BER length of more than 8 bytes or an indefinite one, or a
// packet that runs past the end of the file; it ends at the end of head.
std::optional<std::size_t> localSetItemValueOffset(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                                   std::uint16_t tag, std::uint16_t length);

// The leading and trailing windows of a regular file: min(size, window) bytes each (the
// same bytes twice for a file shorter than the window). Pipes, devices and folders are
// refused without being read.
struct FileWindows {
    std::uint64_t fileSize = 0;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
};
outside::foundation::Result<FileWindows> readFileWindows(const std::filesystem::path& path,
                                                         std::size_t windowSize = kLookupWindowSize,
                                                         bool withTail = true);

// Writes value over the value of the first (tag, length) item in the first
// kLookupWindowSize bytes of a regular file, after checking that the file holds the
// partition-pack key in its first kRecognitionWindowSize bytes, that the first occurrence
// of the item's pattern (the one lookups read) is an item of a local set, and that value
// has the item's length. Exactly those bytes are written; the file is flushed. Any failed
// check leaves the file as it was; a failed write puts the old bytes back.
outside::foundation::Status rewriteLocalSetItem(const std::filesystem::path& path, std::uint16_t tag,
                                                std::uint16_t length, std::span<const std::uint8_t> value);

}  // namespace mediorb::mxf

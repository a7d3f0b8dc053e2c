#pragma once
// The problems found with one listed file, as a bit set; 0 means none. The
// overall result of a verification is the OR of every reported entry's bits.

#include <cstdint>

namespace outside::Paperlyn {

using RPTVerificationFileError = std::uint64_t;

inline constexpr RPTVerificationFileError kRPTVerificationFileErrorNone = 0;
// Nothing is at the listed path.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorFileMissing = 1u << 0;
// The file's size differs from the listed size.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorSizeMismatch = 1u << 1;
// A listed checksum differs from the file's checksum.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorChecksumMismatch = 1u << 2;
// Only checksums of algorithms this build cannot compute are listed.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorUnsupportedAlgorithm = 1u << 3;
// The file exists but could not be read to its end.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorReadFailed = 1u << 4;
// The listed path leaves the list's folder (absolute, "..", or a link that
// leads out); such a file is never read.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorPathOutsideRoot = 1u << 5;
// The entry itself is malformed (no path, a bad size or checksum text).
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorMalformedEntry = 1u << 6;
// Something other than a regular file is at the listed path.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorNotARegularFile = 1u << 7;
// The list file as a whole could not be read (malformed, truncated, a wrong
// encoding); it is reported as one failed entry naming the list itself.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorUnreadableList = 1u << 8;
// The entry was never looked at: the run stopped or was cancelled before it.
// Such entries are accounted for, never counted as verified or failed.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorNotChecked = 1u << 9;
// A file in a folder sealed by an ASC MHL history that its newest manifest
// does not list (added since, or left out): reported after the listed entries.
inline constexpr RPTVerificationFileError kRPTVerificationFileErrorNotListed = 1u << 10;

}  // namespace outside::Paperlyn

#pragma once
// Helpers shared by the builders and verifiers of the reports library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/Paperlyn/RPTVerificationBlocks.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn::detail {

foundation::Error paperlynError(std::int64_t code, std::string description, std::string reason = {});

// Hex digits of a digest of the algorithm (0 for an unknown number).
std::size_t hexLengthOfAlgorithm(QuillonSecurity::ChecksumType algorithm);
// Lower-case form of hex text of the given length, or nothing when it is not.
std::optional<std::string> normalisedHex(std::string_view text, std::size_t length);
// Byte order of a 64-bit hex value reversed ("0123..." <-> "...2301").
std::string reversedHexBytes(std::string_view hex);

// "2024-05-01T12:00:00Z".
std::string xmlDateTime(foundation::Date date);
// "2024-05-01_120000" in UTC, for file names.
std::string fileNameStamp(foundation::Date date);
foundation::Date currentDate();

// path below root, as "a/b/c" (lexically; no "..", nothing outside), or nothing.
std::optional<std::string> relativePathBelow(const std::filesystem::path& root, const std::filesystem::path& path);

// True when path, with its links resolved, is not below root (resolved too):
// the verifiers would refuse to read such an entry, so the builders leave it out.
bool leadsOutside(const std::filesystem::path& root, const std::filesystem::path& path);

// Writes all bytes, retrying short writes; false on failure.
bool writeAll(int fd, std::string_view bytes);

// True for text that is valid UTF-8 and holds only characters XML 1.0 allows.
bool isValidXMLText(std::string_view text);

// Gives the pages of text below upTo back to the system, a MiB or more at a
// time (released: how far it has gone so far): a reader that is done with
// those bytes never looks at them again. The string keeps its size; those
// pages read as zeros if touched.
void releaseReadText(std::string& text, std::size_t upTo, std::size_t& released);

// The whole content of a list file, refusing files over kMaximumListBytes.
foundation::Result<std::string> readListBytes(const std::filesystem::path& file);

// Checks each listed file in list order against the disk below root and makes
// the calls the verifiers promise.
// A document that failed reports nothing. listSealsRoot: the list describes
// the whole folder (an ASC MHL history), so a file there that it does not name
// is reported, after the listed entries, as not listed. The cancel flag may
// be null; summary is filled with the run's account of the list.
RPTVerificationFileError runVerification(const std::filesystem::path& listFile, const std::filesystem::path& root,
                                         const foundation::Result<RPTListedDocument>& document,
                                         const RPTFileEntryEnumerationBlock& entryBlock,
                                         const RPTVerificationUpdateBlock& updateBlock, bool listSealsRoot,
                                         const RPTVerificationCancelFlag* cancel, RPTVerificationSummary& summary);

// The document as a verification may use it: a list without entries, or a
// checksum list of which no line is a checksum line, is an error naming why.
foundation::Result<RPTListedDocument> usableDocument(foundation::Result<RPTListedDocument> document);

// Whether listed paths may be opened through the kernel's confined lookup
// (openat2) where it has one; off, the portable walk does it. For tests of
// the walk on kernels that have openat2.
void setKernelConfinedLookupAllowed(bool allowed);

}  // namespace outside::Paperlyn::detail

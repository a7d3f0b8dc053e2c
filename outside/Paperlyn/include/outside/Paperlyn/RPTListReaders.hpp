#pragma once
// Readers of the two list formats: MHL (MHL 1.0/1.1 and ASC MHL 2.0 manifests)
// and checksum lists (the coreutils "<hex>  <path>" form and the BSD
// "ALGO (path) = hex" form). They work on bytes only and never touch the disk,
// so the verifiers, the tests and the fuzz targets share them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/Paperlyn/RPTListedFiles.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn {

inline constexpr const char* kPaperlynErrorDomain = "Paperlyn";
enum PaperlynErrorCode : std::int64_t {
    kPaperlynErrorUnreadableFile = 1,
    kPaperlynErrorEncoding = 2,
    kPaperlynErrorMalformedXML = 3,
    kPaperlynErrorNotAnMHL = 4,
    kPaperlynErrorUnsupportedVersion = 5,
    kPaperlynErrorMalformedEntry = 6,
    kPaperlynErrorLineTooLong = 7,
    kPaperlynErrorWriteFailed = 8,
    kPaperlynErrorTooLarge = 9,
    kPaperlynErrorNoEntries = 10,
    kPaperlynErrorNotAList = 11,
    kPaperlynErrorTruncated = 12,
    kPaperlynErrorChainMismatch = 13,
};

// Lists larger than this are refused rather than read into memory.
inline constexpr std::uint64_t kMaximumListBytes = 1ull << 30;
// A checksum-list line longer than this is a malformed entry.
inline constexpr std::size_t kMaximumListLineBytes = 64u * 1024u;
// A listed path longer than this (the longest path the kernel opens) is a
// malformed entry, its text never kept.
inline constexpr std::size_t kMaximumListedPathBytes = 4096;
// An MHL entry (one "hash" element) longer than this is a malformed entry,
// never parsed: a list costs about its own size, whatever one entry holds.
inline constexpr std::size_t kMaximumEntryBytes = 1u << 20;

enum class RPTListFormat { mhl1, ascMHL2, checksumList };

struct RPTListedDocument {
    RPTListFormat format = RPTListFormat::checksumList;
    std::string version;
    RPTListedFiles files;
    // An ASC MHL manifest's ignore patterns ("processinfo/ignore/pattern"):
    // names (or, with a "/", paths) of what the sealed folder leaves out.
    std::vector<std::string> ignorePatterns;
};

// True when the bytes begin (after a byte-order mark and white space, in UTF-8
// or UTF-16) with "<": the start of an XML document. No checksum list does.
bool looksLikeXML(std::string_view head);

// Decodes UTF-8 or UTF-16 (with or without byte-order mark) into UTF-8,
// refusing invalid sequences, NUL characters and an XML declaration whose
// encoding contradicts the bytes.
foundation::Result<std::string> decodeXMLText(std::string_view bytes);
// The same, taking the bytes over (UTF-8 is then not copied).
foundation::Result<std::string> decodeXMLText(std::string&& bytes);

// Reads an MHL 1.x hash list or an ASC MHL 2.0 manifest. Folder hashes of a
// manifest are not files and are left out. Never throws.
foundation::Result<RPTListedDocument> readMHLDocument(std::string_view bytes);
// The same, taking the bytes over. An MHL 1.x list is then read in pieces
// and the text already read is given back as it goes, so the reading needs
// little more than the list's size: its bytes, then its entries.
foundation::Result<RPTListedDocument> readMHLDocument(std::string&& bytes);

// One generation an ASC MHL chain file ("ascmhl_chain.xml") names.
struct RPTChainGeneration {
    std::uint32_t sequence = 0;
    // The manifest's file name inside the "ascmhl" folder, as listed.
    std::string path;
    // Its C4 id ("c4" and 88 base-58 digits of its SHA-512), when listed.
    std::optional<std::string> c4;
};

// Reads an ASC MHL chain file: its generations in file order. Fails on text
// that is no chain file, a generation without a number or a path. Never throws.
foundation::Result<std::vector<RPTChainGeneration>> readASCMHLChain(std::string_view bytes);

// The C4 id of bytes: "c4" then the SHA-512 digest in base 58, padded with
// "1" to 88 digits.
std::string c4Identifier(std::string_view bytes);

// Reads a checksum list. hint is the algorithm the list's file name implies (0:
// decide by the length of each checksum); uncheckableHint marks a list whose
// name names an algorithm this build cannot compute. Never throws.
foundation::Result<RPTListedDocument> readChecksumList(std::string_view bytes,
                                                       QuillonSecurity::ChecksumType hint = 0,
                                                       bool uncheckableHint = false);
// The same, taking the bytes over: the text already read is given back as
// it goes, so the reading needs little more than the list's size.
foundation::Result<RPTListedDocument> readChecksumList(std::string&& bytes, QuillonSecurity::ChecksumType hint = 0,
                                                       bool uncheckableHint = false);

}  // namespace outside::Paperlyn

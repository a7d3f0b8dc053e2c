#pragma once
// File attributes through statx, exclusive creation and atomic replacement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::foundation {

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// An Error in the POSIX domain for errno value err about path.
Error posixError(int err, const std::filesystem::path& path, const std::string& what);

enum class FileType { regular, directory, symlink, other };

struct FileAttributes {
    FileType type = FileType::other;
    std::uint64_t size = 0;
    Date modificationDate;
    std::optional<Date> creationDate;  // birth time, where the file system keeps one
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  // permission and type bits as st_mode
    std::uint64_t linkCount = 0;
};

// followLinks false describes a symlink itself.
Result<FileAttributes> attributesOfItem(const std::filesystem::path& path, bool followLinks = true);
// The same of a file already open: what the descriptor refers to, with no
// second lookup of any path.
Result<FileAttributes> attributesOfOpenFile(int fd);

// True when anything, a dangling symlink included, is at the path.
bool itemExists(const std::filesystem::path& path);

// Creates a new file with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0644 before umask) and
// answers its open descriptor; EEXIST is an error with code EEXIST.
Result<int> createFileExclusively(const std::filesystem::path& path);

// Writes bytes to a temporary file in the same folder, flushes it and renames it
// over the path, so readers see the old or the new content, never a part.
Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status writeFileAtomically(const std::filesystem::path& path, const std::string& text);

// Opens a file from outside for reading, only when it is a regular file. Its type
// is looked at before the open, so a FIFO, a device node or a socket is never
// opened (an open of those can block, or act on the device); the open itself does
// not block, and the descriptor is checked again to be the regular file that was
// looked at. followLinks false refuses a link at the path itself (ELOOP). The
// descriptor answered blocks on reads as usual; the caller closes it.
// Errors: EISDIR for a folder, EINVAL for anything else that is no regular file.
Result<int> openRegularFileForReading(const std::filesystem::path& path, bool followLinks = true);

// The whole content of a regular file (opened as above), refusing more than maxBytes.
Result<std::string> readFileContents(const std::filesystem::path& path,
                                     std::uint64_t maxBytes = 1ull << 30, bool followLinks = true);

}  // namespace outside::foundation

#pragma once
// A file named by a card, a folder or a peer, opened only when it is a regular file.
// The open never waits: a FIFO or a device named like a frame or a sidecar is opened
// non-blocking and then refused by its fstat, so no reader can hang on it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mediorb {

class HDFRegularFile {
public:
    enum class Access { read, update };

    // A link is followed only when followLinks; update opens for reading and writing.
    explicit HDFRegularFile(const std::filesystem::path& path, bool followLinks = true,
                            Access access = Access::read);
    ~HDFRegularFile();
    HDFRegularFile(const HDFRegularFile&) = delete;
    HDFRegularFile& operator=(const HDFRegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The item could be opened but is no regular file (a folder, FIFO, device or socket).
    bool isNotARegularFile() const { return notRegular_; }
    std::uint64_t size() const { return size_; }
    // For writes in place; -1 when not open. The descriptor stays this object's.
    int descriptor() const { return fd_; }

    // Exactly `length` bytes at `offset`, or nothing.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const;
    // From the start, at most maxBytes; a file that shrank since it was opened is read as
    // far as it goes.
    std::string readLeading(std::size_t maxBytes) const;
    // The path of the file that was opened, wherever links led; empty when unknown.
    std::filesystem::path resolvedPath() const;

private:
    int fd_ = -1;
    bool notRegular_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace mediorb

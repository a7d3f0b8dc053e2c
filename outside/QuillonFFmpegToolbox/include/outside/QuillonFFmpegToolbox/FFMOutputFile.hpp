#pragma once
// A file made new for a muxer: created exclusively (never replacing a file, never through a
// link) and written through an AVIOContext of its own. A file that is not finished can be
// discarded, which removes it only while its name still leads to the file this object made.

#include <sys/types.h>

#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avio.h>
}

#include "outside/foundation/Error.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMOutputFile {
public:
    // The new file at path; an error (EEXIST among them) when it cannot be created.
    static foundation::Result<std::unique_ptr<FFMOutputFile>> createNewFile(const std::filesystem::path& path);
    // Closes the file; it stays where it is.
    ~FFMOutputFile();
    FFMOutputFile(const FFMOutputFile&) = delete;
    FFMOutputFile& operator=(const FFMOutputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The context a muxer writes through; null once closed.
    AVIOContext* ioContext() const { return io_; }
    bool isOpen() const { return fd_ >= 0; }
    // Flushes and closes. False when a write, the flush or the close failed.
    bool close();
    // Closes and removes the file.
    void discard();

private:
    FFMOutputFile() = default;
    static int writePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    void freeContext();

    std::filesystem::path path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool writeFailed_ = false;
    AVIOContext* io_ = nullptr;
};

}  // namespace outside::QuillonFFmpegToolbox

/*
 * Creates a new file on disk and lets FFmpeg write to it through an AVIOContext whose callbacks
 * work on the plain descriptor. Bytes gather in the context's buffer and reach the disk in
 * writePacket; close flushes them and reports whether every write succeeded, while discard drops
 * them and removes the file.
 */
#include "outside/QuillonFFmpegToolbox/FFMOutputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace outside::QuillonFFmpegToolbox {

namespace {
constexpr int kBufferSize = 1 << 16;
}

foundation::Result<std::unique_ptr<FFMOutputFile>> FFMOutputFile::createNewFile(const std::filesystem::path& path) {
    std::unique_ptr<FFMOutputFile> file(new FFMOutputFile());
    file->path_ = path;
    // O_EXCL makes an existing path an error, so nothing is overwritten, and O_NOFOLLOW refuses a
    // symbolic link.
    file->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file->fd_ < 0) return ffmError(AVERROR(errno), "The output file could not be created: " + path.string());
    struct stat info {};
    // Device and inode identify this very file, so discard can later recognise it even if the path
    // has come to name another.
    if (::fstat(file->fd_, &info) == 0) {
        file->device_ = info.st_dev;
        file->inode_ = info.st_ino;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    file->io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, &writePacket, &seek) : nullptr;
    if (!file->io_) {
        // Without a context nobody else owns the buffer; av_free accepts null if that allocation
        // was what failed.
        av_free(buffer);
        file->discard();
        return ffmError(AVERROR(ENOMEM), "No memory for the output file");
    }
    return file;
}

FFMOutputFile::~FFMOutputFile() { close(); }

int FFMOutputFile::writePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<FFMOutputFile*>(opaque);
    int written = 0;
    // write may take only part: of 65536 bytes it may accept 40000, and the next round sends the
    // other 25536.
    while (written < size) {
        const ssize_t n = ::write(self->fd_, buffer + written, static_cast<std::size_t>(size - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            self->writeFailed_ = true;
            return AVERROR(errno);
        }
        written += static_cast<int>(n);
    }
    return written;
}

std::int64_t FFMOutputFile::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FFMOutputFile*>(opaque);
    // lseek does not know FFmpeg's force flag.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->fd_, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(self->fd_, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

void FFMOutputFile::freeContext() {
    if (!io_) return;
    // avio_context_free leaves the buffer alone, and FFmpeg may have replaced the one first
    // allocated, so the context's current pointer is freed.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool FFMOutputFile::close() {
    if (fd_ < 0) return !writeFailed_;
    if (io_) {
        // Must precede closing the descriptor, as the flush calls writePacket.
        avio_flush(io_);
        if (io_->error < 0) writeFailed_ = true;
    }
    freeContext();
    if (::close(fd_) != 0) writeFailed_ = true;
    fd_ = -1;
    return !writeFailed_;
}

void FFMOutputFile::discard() {
    const bool wasOpen = fd_ >= 0;
    freeContext();
    if (wasOpen) ::close(fd_);
    fd_ = -1;
    // After close the inode is still known, so a finished file can be discarded too; a second
    // discard stops here.
    if (!wasOpen && inode_ == 0) return;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
    inode_ = 0;
}

}  // namespace outside::QuillonFFmpegToolbox

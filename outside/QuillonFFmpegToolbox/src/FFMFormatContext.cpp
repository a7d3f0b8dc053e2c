/*
 * Opens media through FFmpeg, either from a path or from bytes in memory, and owns the resulting
 * format context. Both ways build the object first and fill it step by step, so an early error
 * return lets the destructor release whatever was already stored. For memory, FFmpeg pulls data
 * through the MemoryReader callbacks, so the bytes and the reader have to live as long as the
 * context; the object keeps both, along with the owner it was handed.
 */
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace outside::QuillonFFmpegToolbox {

namespace {
constexpr int kIOBufferSize = 32768;

std::string errorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

// Bytes in memory are one file: no demuxer (playlists, concat lists) may open another.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}
}  // namespace

foundation::Error ffmError(int averror, std::string description) {
    return foundation::Error::make(kFFMErrorDomain, averror, std::move(description), errorText(averror));
}

// Cursor over the bytes, handed to FFmpeg as the opaque pointer of its callbacks. The position
// stays between 0 and the size, which the arithmetic in read and seek relies on.
struct FFMFormatContext::MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::int64_t position = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const auto total = static_cast<std::int64_t>(self->bytes.size());
        if (size <= 0) return 0;
        if (self->position >= total) return AVERROR_EOF;
        // The last read may be short: with 100000 bytes and the position at 98304, a request for
        // 32768 gets 1696. The next one gets AVERROR_EOF, the end signal FFmpeg expects in place
        // of 0.
        const auto count = std::min<std::int64_t>(size, total - self->position);
        std::memcpy(buffer, self->bytes.data() + self->position, static_cast<std::size_t>(count));
        self->position += count;
        return static_cast<int>(count);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const auto total = static_cast<std::int64_t>(self->bytes.size());
        whence &= ~AVSEEK_FORCE;
        // AVSEEK_SIZE is a question about the length and must not move the position. AVSEEK_FORCE
        // is a flag mixed into whence, so it is stripped before the comparison.
        if (whence == AVSEEK_SIZE) return total;
        std::int64_t target;
        switch (whence) {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR:
                // Only a positive offset can overflow this sum, because the position is not
                // negative.
                if (offset > 0 && self->position > INT64_MAX - offset) return AVERROR(EINVAL);
                target = self->position + offset;
                break;
            case SEEK_END:
                if (offset > 0) return AVERROR(EINVAL);
                target = total + offset;
                break;
            default: return AVERROR(EINVAL);
        }
        // A target equal to the size is allowed and makes the next read report the end. A refused
        // seek leaves the position as it was.
        if (target < 0 || target > total) return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

// With readStreamInfo false, the call returns after the header, which is quicker but may leave
// stream parameters incomplete. Otherwise packets are probed to fill them in.
foundation::Result<std::shared_ptr<FFMFormatContext>> FFMFormatContext::openURL(const std::filesystem::path& path,
                                                                             bool readStreamInfo) {
    FFMBase::registerCodecs();
    std::shared_ptr<FFMFormatContext> result(new FFMFormatContext());
    result->path_ = path;
    // Only a file is opened: a FIFO left on a card would block the open until a writer
    // came, for ever, and a device such as /dev/zero never ends. A name that does not
    // exist is left to FFmpeg, which says so.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return ffmError(AVERROR(EINVAL), "Not a regular file, so it is not opened: " + path.string());
    AVDictionary* options = nullptr;
    // Limits FFmpeg to the file protocol, so a playlist cannot make it fetch something over the
    // network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The image demuxer would read "%03d" in a name as a frame-number pattern and
    // open a neighbouring file instead; the path names exactly one file.
    av_dict_set(&options, "pattern_type", "none", 0);
    // The explicit prefix keeps a name with a colon, such as "take:2.dpx", from being read as a
    // protocol.
    const std::string url = "file:" + path.string();
    int status = avformat_open_input(&result->context_, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (status < 0) {
        result->context_ = nullptr;
        return ffmError(status, "The file could not be opened by FFmpeg: " + path.string());
    }
    if (!readStreamInfo) return result;
    status = avformat_find_stream_info(result->context_, nullptr);
    if (status < 0) return ffmError(status, "The streams of the file could not be read: " + path.string());
    return result;
}

foundation::Result<std::shared_ptr<FFMFormatContext>> FFMFormatContext::openMemory(
    std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) {
    FFMBase::registerCodecs();
    std::shared_ptr<FFMFormatContext> result(new FFMFormatContext());
    // The bytes are not copied. The owner is kept so that the memory behind the span outlasts the
    // context reading it.
    result->owner_ = std::move(owner);
    result->memory_ = bytes;
    result->reader_ = std::make_unique<MemoryReader>();
    result->reader_->bytes = bytes;
    if (bytes.empty()) return ffmError(AVERROR_INVALIDDATA, "There are no bytes to open");

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer) return ffmError(AVERROR(ENOMEM), "No memory for the input buffer");
    result->io_ = avio_alloc_context(buffer, kIOBufferSize, 0, result->reader_.get(), &MemoryReader::read,
                                     nullptr, &MemoryReader::seek);
    if (!result->io_) {
        // Until avio_alloc_context succeeds the buffer belongs to this function. Afterwards it
        // hangs on io_, and the destructor frees it.
        av_free(buffer);
        return ffmError(AVERROR(ENOMEM), "No memory for the input context");
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return ffmError(AVERROR(ENOMEM), "No memory for the format context");
    // The custom IO has to be in place before the open, as no URL is given. The flag tells FFmpeg
    // to leave pb alone when it closes the context.
    context->pb = result->io_;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = &refuseNestedOpen;
    int status = avformat_open_input(&context, nullptr, nullptr, nullptr);
    if (status < 0) {
        // avformat_open_input frees the context on failure; the custom IO stays ours.
        return ffmError(status, "The bytes could not be opened by FFmpeg");
    }
    // Stored only now, since a failed open has already freed the context and the destructor would
    // otherwise close it again.
    result->context_ = context;
    status = avformat_find_stream_info(result->context_, nullptr);
    if (status < 0) return ffmError(status, "The streams of the bytes could not be read");
    return result;
}

FFMFormatContext::~FFMFormatContext() {
    // The format context goes first because it still points at the IO. The buffer is then freed
    // through io_->buffer, not the first allocation, because FFmpeg may have replaced it, and
    // avio_context_free does not free it.
    if (context_) avformat_close_input(&context_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

std::string FFMFormatContext::formatName() const {
    if (!context_ || !context_->iformat || !context_->iformat->name) return {};
    return context_->iformat->name;
}

}  // namespace outside::QuillonFFmpegToolbox

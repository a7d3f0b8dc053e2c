/*
 * Turns one file into small PNG pictures. The file is opened through a private descriptor and
 * FFmpeg picks a demuxer from its bytes; that demuxer's name then sends the work down one of two
 * paths. A still is decoded here from a single packet, scaled with swscale and encoded. For a
 * movie the probe is closed and the media base layer opens the path again, seeks to the wanted
 * frames and hands back pictures to be resized. Both paths share a mutex for large decodes and
 * watch the caller's cancel flag; failures give an empty result.
 */
#include "outside/Thumbnailer/ThumbnailMaker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Thumbnailer {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag guards
// no other data.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// The file's bytes as FFmpeg reads them: through the descriptor opened here, so no
// protocol, pattern or name of the path is ever interpreted.
struct FileSource {
    int fd = -1;
    // Taken from fstat at open, so seeks from the end use the length the file had then.
    std::int64_t size = 0;
    // The read offset is kept here because pread does not move the descriptor's own.
    std::int64_t position = 0;
    const std::atomic<bool>* cancel = nullptr;
};

// FFmpeg's read callback. A short read is a valid answer, so the loop repeats after a signal and
// not to fill the buffer.
int readBytes(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<FileSource*>(opaque);
    if (cancelled(source->cancel)) return AVERROR_EXIT;
    for (;;) {
        const ssize_t n = ::pread(source->fd, buffer, static_cast<std::size_t>(size), source->position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        // The end of the file has to be reported as an error code, since FFmpeg's read callbacks
        // may not return 0 for it.
        if (n == 0) return AVERROR_EOF;
        source->position += n;
        return static_cast<int>(n);
    }
}

// FFmpeg's seek callback. It moves the stored position without a system call. A target past the
// end is accepted, and the next read there reports the end of the file.
std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<FileSource*>(opaque);
    // With this flag FFmpeg is asking for the length, not a move, so the position stays as it is.
    if (whence & AVSEEK_SIZE) return source->size;
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = source->position + offset; break;
        case SEEK_END: target = source->size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    source->position = target;
    return target;
}

// A non-zero answer makes FFmpeg give up a blocking operation, which lets a cancel stop the
// probing between reads.
int interrupted(void* opaque) { return cancelled(static_cast<FileSource*>(opaque)->cancel) ? 1 : 0; }

// A file opened by FFmpeg's demuxers from its content alone.
class ProbedFile {
public:
    ProbedFile() = default;
    // The I/O context and the interrupt callback both hold the address of source_, so the object
    // must stay where it was built; it can be neither copied nor moved.
    ProbedFile(const ProbedFile&) = delete;
    ProbedFile& operator=(const ProbedFile&) = delete;
    // Frees in the reverse order of use: the demuxer reads through the I/O context, which reads
    // through the descriptor. Each test covers an open that stopped half way.
    ~ProbedFile() {
        if (context_) avformat_close_input(&context_);
        if (io_) {
            // FFmpeg may have replaced the buffer given to it, so the one freed is the context's
            // current one, not the pointer allocated in open.
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (source_.fd >= 0) ::close(source_.fd);
    }

    // Returns false on the first step that fails and leaves what was already acquired to the
    // destructor. Use one object for one file, as the members are filled without releasing earlier
    // values.
    bool open(const fs::path& path, const std::atomic<bool>* cancel) {
        // Non-blocking, so a FIFO named by a caller cannot hang the open; only regular
        // files are read.
        source_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (source_.fd < 0) return false;
        struct stat info {};
        // The checks run on the open descriptor and not on the path, so they describe the very
        // file that will be read. An empty file is refused too.
        if (::fstat(source_.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
        source_.size = info.st_size;
        source_.cancel = cancel;
        constexpr int kBufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer) return false;
        io_ = avio_alloc_context(buffer, kBufferSize, 0, &source_, readBytes, nullptr, seekBytes);
        if (!io_) {
            // The buffer has no owner until the I/O context exists, so it is freed by hand here.
            av_free(buffer);
            return false;
        }
        context_ = avformat_alloc_context();
        if (!context_) return false;
        context_->pb = io_;
        // Tells FFmpeg that the I/O context belongs to the caller, so closing the input leaves it
        // for the destructor.
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        context_->interrupt_callback = AVIOInterruptCB{interrupted, &source_};
        // No name: the demuxer is chosen by the bytes only.
        if (avformat_open_input(&context_, "", nullptr, nullptr) < 0) {
            context_ = nullptr;  // freed by FFmpeg
            return false;
        }
        return true;
    }

    AVFormatContext* context() const { return context_; }
    std::int64_t size() const { return source_.size; }

private:
    FileSource source_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
};

// Sorts by FFmpeg's demuxer name: "png_pipe" ends in "_pipe" and is a still. The movie names are
// compared whole, commas included, so they must match the name FFmpeg reports; "mp4" alone would
// not. Other demuxers, such as those for sound or text, give none.
ThumbnailSourceKind kindOfDemuxer(std::string_view name) {
    // FFmpeg's single-picture readers are all named "<kind>_pipe"; GIF has its own.
    if ((name.size() > 5 && name.substr(name.size() - 5) == "_pipe") || name == "gif") return ThumbnailSourceKind::still;
    static constexpr std::string_view kMovieDemuxers[] = {
        "mov,mp4,m4a,3gp,3g2,mj2", "mxf", "matroska,webm", "avi", "mpegts", "mpeg", "dv", "flv",
        "asf", "ogg", "gxf", "nut", "r3d",
    };
    for (const auto movie : kMovieDemuxers)
        if (name == movie) return ThumbnailSourceKind::movie;
    return ThumbnailSourceKind::none;
}

// The thumbnail size of a picture: within the box, proportions kept, never enlarged.
struct Size {
    int width = 0;
    int height = 0;
};

// Takes the tighter of the two side ratios, capped at 1.0. A 4000 x 3000 picture in a 256 x 256
// box has ratios 0.064 and 0.085, so it becomes 256 x 192. A size of zero or less gives an empty
// Size, which callers can test by its width.
Size fitted(std::int64_t width, std::int64_t height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0) return {};
    const double scale = std::min({static_cast<double>(boxWidth) / static_cast<double>(width),
                                   static_cast<double>(boxHeight) / static_cast<double>(height), 1.0});
    const auto side = [&](std::int64_t v) {
        // The lower bound keeps very thin pictures alive: 10000 x 10 in a 256 box would round to a
        // height of 0 and becomes 256 x 1.
        return static_cast<int>(std::clamp<double>(std::round(static_cast<double>(v) * scale), 1.0, 65536.0));
    };
    return {side(width), side(height)};
}

// Width and height from a JPEG's frame header, reading no byte outside the data.
std::optional<Size> jpegDimensions(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= size) {
        if (data[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;            // image data before any frame header
        const std::size_t length = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        // The length counts its own two bytes, so a smaller value is malformed and would leave the
        // walk inside the same segment.
        if (length < 2) return std::nullopt;
        // The three values left out lie in the same range but do not start a frame, so their bytes
        // must not be read as a size.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Length, sample precision, height and width take seven bytes, and all of them must be
            // present before they are read. Height and width are big-endian: 0x0B 0xB8 is 11 * 256
            // + 184 = 3000.
            if (i + 7 > size || length < 7) return std::nullopt;
            const int height = (data[i + 3] << 8) | data[i + 4];
            const int width = (data[i + 5] << 8) | data[i + 6];
            if (width <= 0 || height <= 0) return std::nullopt;
            return Size{width, height};
        }
        // Lands on the next marker. A first segment with length 16 has its length bytes at offset
        // 4, so the walk goes on at 20.
        i += length;
    }
    return std::nullopt;
}

// A JPEG or PNG whose data stops before its end marker was cut short: FFmpeg would
// still paint what it read, grey below, which is no picture of the file.
bool cutShort(AVCodecID codec, const AVPacket& packet) {
    const auto size = static_cast<std::size_t>(packet.size);
    const auto endsWith = [&](std::string_view tail) {
        return size >= tail.size() && std::memcmp(packet.data + size - tail.size(), tail.data(), tail.size()) == 0;
    };
    if (codec == AV_CODEC_ID_MJPEG) return !endsWith(std::string_view("\xFF\xD9", 2));
    if (codec == AV_CODEC_ID_PNG) return !endsWith(std::string_view("IEND\xAE\x42\x60\x82", 8));
    return false;
}

// Large pictures are decoded one at a time, so several threads making thumbnails never
// hold more than one of them in memory together.
std::mutex& largeDecodeGate() {
    static std::mutex gate;
    return gate;
}

// Holds the shared mutex for as long as this object lives, but takes it only once a large picture
// is announced. A 5000 x 4000 picture (20 million pixels) waits its turn; a 4000 x 3000 one (12
// million) goes straight on.
struct DecodeGate {
    std::unique_lock<std::mutex> lock{largeDecodeGate(), std::defer_lock};
    void enterFor(std::int64_t pixels) {
        // The ownership test allows repeated calls: locking again on the same thread would fail,
        // as the lock is not recursive.
        if (pixels > ThumbnailMaker::kLargeDecodePixels && !lock.owns_lock()) lock.lock();
    }
};

// The decoder calls this when it knows the picture's size but has not yet allocated its pixels,
// the last moment at which waiting still saves memory.
int gatedBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    if (auto* gate = static_cast<DecodeGate*>(codec->opaque))
        gate->enterFor(static_cast<std::int64_t>(frame->width) * frame->height);
    return avcodec_default_get_buffer2(codec, frame, flags);
}

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Takes the reported width and height from the image itself, so they agree with the PNG. A missing
// or invalid image gives nothing.
std::optional<Thumbnail> encoded(const avm::AVMImageRef& image) {
    if (!image || !image->isValid()) return std::nullopt;
    auto png = image->pngRepresentation();
    if (!png || png->empty()) return std::nullopt;
    const auto size = image->dimensions();
    return Thumbnail{static_cast<int>(size.width), static_cast<int>(size.height), std::move(*png)};
}

// Decodes the first packet of the first stream, scales it and encodes it. The file must already be
// open, and its demuxer must be one of the single-picture kinds.
std::optional<Thumbnail> stillThumbnail(ProbedFile& file, int boxWidth, int boxHeight, const std::atomic<bool>* cancel) {
    if (static_cast<std::uint64_t>(file.size()) > ThumbnailMaker::kLargestStillFileBytes) return std::nullopt;
    AVFormatContext* context = file.context();
    if (context->nb_streams < 1 || context->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return std::nullopt;
    const AVStream* stream = context->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;

    ffm::FFMPacketPtr packet(av_packet_alloc());
    if (!packet) return std::nullopt;
    bool havePacket = false;
    // Gives up after 16 packets, so a file with nothing usable in the wanted stream cannot keep
    // the loop going.
    for (int reads = 0; reads < 16 && !havePacket; ++reads) {
        if (av_read_frame(context, packet.get()) < 0) return std::nullopt;
        if (packet->stream_index == stream->index && packet->size > 0) havePacket = true;
        else av_packet_unref(packet.get());
    }
    if (!havePacket || cancelled(cancel)) return std::nullopt;
    if (cutShort(stream->codecpar->codec_id, *packet)) return std::nullopt;

    // A JPEG is decoded at the smallest scale that still covers the thumbnail.
    int lowres = 0;
    if (stream->codecpar->codec_id == AV_CODEC_ID_MJPEG) {
        const auto full = jpegDimensions(packet->data, static_cast<std::size_t>(packet->size));
        if (!full) return std::nullopt;
        // The full size is tested from the header, before any decoder exists.
        if (static_cast<std::int64_t>(full->width) * full->height > ThumbnailMaker::kLargestPicturePixels) return std::nullopt;
        const Size wanted = fitted(full->width, full->height, boxWidth, boxHeight);
        // Each step halves both sides. For 4000 x 3000 and a wanted 256 x 192, the widths tried
        // are 2000, 1000, 500 and 250; the last is too small, so lowres ends at 3 if the codec
        // allows it, and 500 x 375 is decoded.
        while (lowres < codec->max_lowres && (full->width >> (lowres + 1)) >= wanted.width &&
               (full->height >> (lowres + 1)) >= wanted.height)
            ++lowres;
    }

    DecodeGate gate;  // released after the decoder and its pictures are gone
    ffm::FFMCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    // With one thread the buffer callback runs on the calling thread, so the gate's mutex is
    // locked and unlocked by the same thread, as std::mutex requires.
    decoder->thread_count = 1;
    // The limit for kinds whose size was not read beforehand: the decoder refuses larger pictures
    // itself. This and the settings below must be in place before the decoder is opened.
    decoder->max_pixels = ThumbnailMaker::kLargestPicturePixels;
    decoder->lowres = lowres;
    decoder->opaque = &gate;
    decoder->get_buffer2 = gatedBuffer;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    ffm::FFMFramePtr picture(av_frame_alloc());
    if (!picture) return std::nullopt;
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return std::nullopt;
    int received = avcodec_receive_frame(decoder.get(), picture.get());
    // The decoder wants more input before it gives a picture. An empty packet says none will come,
    // so it hands over what it holds.
    if (received == AVERROR(EAGAIN)) {
        avcodec_send_packet(decoder.get(), nullptr);
        received = avcodec_receive_frame(decoder.get(), picture.get());
    }
    if (received < 0 || picture->width <= 0 || picture->height <= 0 || picture->format < 0 || cancelled(cancel))
        return std::nullopt;
    // Some decoders hand over what they could make of a damaged file, flagged as such.
    if (picture->decode_error_flags != 0 || (picture->flags & AV_FRAME_FLAG_CORRUPT)) return std::nullopt;

    const auto format = static_cast<AVPixelFormat>(picture->format);
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    if (!description) return std::nullopt;
    const bool alpha = (description->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Fitted from the decoded size, which for a JPEG may be the reduced one: 500 x 375 still gives
    // 256 x 192.
    const Size size = fitted(picture->width, picture->height, boxWidth, boxHeight);
    const AVPixelFormat target = alpha ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
    // Area scaling averages the source pixels under each output pixel, which suits strong
    // reduction.
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(picture->width, picture->height, format, size.width,
                                                                  size.height, target, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    // An alignment of 1 packs the rows without padding. The image is later built from the pixels
    // without a stride, so this and the fill call below must agree.
    const int bytes = av_image_get_buffer_size(target, size.width, size.height, 1);
    if (bytes <= 0) return std::nullopt;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes));
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_fill_arrays(planes, strides, pixels.data(), target, size.width, size.height, 1) < 0) return std::nullopt;
    // The return value is the number of rows written; fewer than asked counts as a failure.
    if (sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, planes, strides) != size.height)
        return std::nullopt;
    // The full picture and the decoder are no longer needed, so their memory goes before the PNG
    // is made. The gate stays held until the function returns.
    picture.reset();
    decoder.reset();
    return encoded(avm::AVMImage::imageWithWidth(size.width, size.height,
                                                 alpha ? avm::kAVMPixelFormat32ARGB : avm::kAVMPixelFormat24RGB,
                                                 pixels.data()));
}

// A decoded picture scaled to fit the box, as a thumbnail.
std::optional<Thumbnail> fittedThumbnail(const avm::AVMImageRef& picture, int boxWidth, int boxHeight) {
    const avm::AVMSize decoded = picture->dimensions();
    const Size size = fitted(static_cast<std::int64_t>(decoded.width), static_cast<std::int64_t>(decoded.height), boxWidth,
                             boxHeight);
    if (size.width <= 0) return std::nullopt;
    const avm::AVMSize wanted{static_cast<double>(size.width), static_cast<double>(size.height)};
    // A picture that already fits comes back from fitted with its own size and is encoded without
    // resampling.
    if (wanted.width == decoded.width && wanted.height == decoded.height) return encoded(picture);
    // Resized in the picture's own format where it can be, else in RGB.
    auto scaled = avm::AVMImage::lanczos3ResizedImageFromImage(picture, wanted);
    if (!scaled) scaled = avm::AVMImage::lanczos3ResizedImageFromImage(picture->nsImageEquivalent(), wanted);
    return encoded(scaled);
}

// How many frames the stream holds; 0 when neither its header nor its length says.
std::int64_t frameCountOfStream(const AVStream* stream, const AVFormatContext* context) {
    if (stream->nb_frames > 0) return stream->nb_frames;
    const AVRational rate = ffm::FFMBase::playbackFrameRateOfStream(stream);
    if (rate.num <= 0 || rate.den <= 0) return 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
    if (context->duration > 0 && context->duration != AV_NOPTS_VALUE)
        return av_rescale_q(context->duration, AV_TIME_BASE_Q, av_inv_q(rate));
    return 0;
}

// Frames of the first video track at the given fractions of its length, read through the
// media base layer's asset pipeline as a poster would be; fraction 0 is the first frame.
std::vector<Thumbnail> movieThumbnails(const fs::path& path, const std::string& demuxer, int boxWidth, int boxHeight,
                                       const std::vector<double>& locations, const std::atomic<bool>* cancel) {
    const auto asset = ffm::FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(path);
    if (!asset) return {};
    std::shared_ptr<avm::AVMAssetTrack> track;
    for (const auto& candidate : asset->tracks()) {
        if (candidate && candidate->mediaType() == avm::kAVMMediaTypeVideo) {
            track = candidate;
            break;
        }
    }
    if (!track) return {};
    const avm::AVMSize natural = track->naturalDimensions();
    if (!avm::AVMFrameDimensionsAreValid(natural) || natural.width * natural.height > ThumbnailMaker::kLargestPicturePixels)
        return {};
    // Declared before the pipeline and the reader, so the mutex is released after both are gone.
    // Unlike a still, the size is known from the track, and the gate is entered before anything is
    // decoded.
    DecodeGate gate;
    gate.enterFor(static_cast<std::int64_t>(natural.width * natural.height));

    const auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    if (!pipeline || cancelled(cancel)) return {};
    // Pictures come as 8-bit RGB, whatever the codec decodes to.
    const avm::AVMOptions pictureOptions{
        {Crossconst::kAVMDesiredOutputAVMPixelFormatKey, avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat24RGB)}};
    std::shared_ptr<ffm::FFMAssetTrackReader> reader;
    for (const auto& built : pipeline->trackPipelinesForAssetTracks({track}, path, pictureOptions)) {
        const auto trackPipeline = std::dynamic_pointer_cast<ffm::FFMAssetTrackIOPipeline>(built);
        // Keeps the first reader found; the assignment inside the condition is intended.
        if (trackPipeline && (reader = trackPipeline->ffmpegTrackReader())) break;
    }
    // The pipeline opens the file by its name; a name FFmpeg reads as a pattern of other
    // files ("frame%03d.jpg") would open something else than what the content said.
    const AVFormatContext* opened = reader ? reader->trackFormatContext() : nullptr;
    if (!opened || !opened->iformat || demuxer != opened->iformat->name || !reader->readerStream()) return {};

    // The frame of each location, in order, each once: a short clip gives fewer pictures.
    const std::int64_t frames = frameCountOfStream(reader->readerStream(), opened);
    std::vector<std::int64_t> indexes;
    for (const double location : locations) {
        // Written as a negated range so that NaN, which fails both comparisons, is skipped along
        // with values outside 0 to 1.
        if (!(location >= 0.0 && location <= 1.0)) continue;
        // With 250 frames, 0.5 gives 125, and 1.0 gives 250, which is cut to 249, the last frame.
        // With an unknown count every location falls back to frame 0 and one picture remains.
        const std::int64_t index =
            frames > 0 ? std::min(frames - 1, static_cast<std::int64_t>(std::floor(location * static_cast<double>(frames)))) : 0;
        if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
    }

    std::vector<Thumbnail> made;
    for (const std::int64_t index : indexes) {
        if (cancelled(cancel)) break;
        // A new reader already stands at the start, so a first request for frame 0 needs no seek.
        if (index > 0 || !made.empty()) {
            // The reposition runs on the reader's read queue; the pulls below wait for it.
            reader->repositionReadHeadToFrameAtIndex(static_cast<std::uint64_t>(index), {});
            reader->readQueue().sync([] {});
        }
        avm::AVMImageRef picture;
        // After a seek the frames from the key frame up to the one asked for are dropped.
        const int tries = index > 0 ? 64 : 4;
        // The limit counts pulls, not frames. It stops the search when pulls keep bringing no
        // picture, while an empty pull ends it at once.
        for (int attempt = 0; attempt < tries && !picture && !cancelled(cancel); ++attempt) {
            const auto decoded = reader->nextDecodedAndTransformedFrames();
            if (decoded.empty()) break;
            for (const auto& frame : decoded) {
                const auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame);
                if (video && (picture = video->coreVideoCapableImage())) break;
            }
        }
        if (!picture || !picture->isValid() || cancelled(cancel)) continue;
        if (auto thumbnail = fittedThumbnail(picture, boxWidth, boxHeight)) made.push_back(std::move(*thumbnail));
    }
    reader->haltReadOperations();
    pipeline->closeAllPipelines();
    // A cancel discards the pictures already made, so the caller does not take a partial list for
    // a complete one.
    if (cancelled(cancel)) return {};
    return made;
}

}  // namespace

// Opens the file just far enough to learn its demuxer and decodes nothing. A file that cannot be
// opened and one of an unsupported kind both give none.
ThumbnailSourceKind ThumbnailMaker::sourceKindOfFileAtURL(const fs::path& file) {
    try {
        ProbedFile probed;
        if (!probed.open(file, nullptr)) return ThumbnailSourceKind::none;
        return kindOfDemuxer(probed.context()->iformat->name);
    } catch (const std::exception& e) {
        foundation::log::warning("Could not look at '{}' for a thumbnail: {}", file.native(), e.what());
        return ThumbnailSourceKind::none;
    }
}

std::optional<Thumbnail> ThumbnailMaker::thumbnailForFileAtURL(const fs::path& file, int maxWidth, int maxHeight,
                                                               const std::atomic<bool>* cancel) {
    // Fraction 0 is the first frame of a movie, and a still ignores the location, so one call
    // serves both.
    auto made = thumbnailsForFileAtURL(file, maxWidth, maxHeight, {0.0}, cancel);
    if (made.empty()) return std::nullopt;
    return std::move(made.front());
}

std::vector<Thumbnail> ThumbnailMaker::thumbnailsForFileAtURL(const fs::path& file, int maxWidth, int maxHeight,
                                                              const std::vector<double>& locations,
                                                              const std::atomic<bool>* cancel) {
    // Checked before the file is touched: an empty box, no locations or a cancel already set costs
    // no I/O.
    if (maxWidth <= 0 || maxHeight <= 0 || locations.empty() || cancelled(cancel)) return {};
    maxWidth = std::min(maxWidth, kLargestThumbnailSide);
    maxHeight = std::min(maxHeight, kLargestThumbnailSide);
    try {
        // Held by pointer so that the movie branch can close it early.
        auto probed = std::make_unique<ProbedFile>();
        if (!probed->open(file, cancel)) return {};
        const std::string demuxer = probed->context()->iformat->name;
        switch (kindOfDemuxer(demuxer)) {
            case ThumbnailSourceKind::still: {
                // A still has one picture, whatever the locations.
                auto still = stillThumbnail(*probed, maxWidth, maxHeight, cancel);
                if (!still) return {};
                std::vector<Thumbnail> one;
                one.push_back(std::move(*still));
                return one;
            }
            case ThumbnailSourceKind::movie:
                // Closes the probe's descriptor and demuxer before the pipeline opens the same
                // file for itself. The demuxer's name was copied above and outlives it.
                probed.reset();
                return movieThumbnails(file, demuxer, maxWidth, maxHeight, locations, cancel);
            case ThumbnailSourceKind::none: break;
        }
    } catch (const std::exception& e) {
        foundation::log::warning("No thumbnail of '{}': {}", file.native(), e.what());
    }
    return {};
}

}  // namespace outside::Thumbnailer

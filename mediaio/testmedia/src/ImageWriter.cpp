// Single still frames: FFmpeg's image encoders produce a complete file per packet, so the
// packet bytes are the file (as the image2 muxer would write them).

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "Encoding.hpp"

namespace mediorb::testmedia {
namespace {

using detail::makeError;

// Drops the result of fclose, so it only serves early exits; writeImage closes by hand where the
// result matters.
struct FileClose { void operator()(std::FILE* f) const { std::fclose(f); } };

struct ImageCodec {
    const char* encoder = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
};

// Picks the encoder and the pixel format that carries the depth. Combinations without a return,
// such as a 10-bit TIFF, break out of the switch and reach the error at the end.
Result<ImageCodec> imageCodec(ImageKind kind, int bitDepth) {
    switch (kind) {
    case ImageKind::DPX:
        switch (bitDepth) {
        case 8: return ImageCodec{"dpx", AV_PIX_FMT_RGB24};
        case 10: return ImageCodec{"dpx", AV_PIX_FMT_GBRP10LE};
        case 12: return ImageCodec{"dpx", AV_PIX_FMT_GBRP12LE};
        case 16: return ImageCodec{"dpx", AV_PIX_FMT_RGB48LE};
        default: break;
        }
        break;
    case ImageKind::TIFF:
        if (bitDepth == 8) return ImageCodec{"tiff", AV_PIX_FMT_RGB24};
        if (bitDepth == 16) return ImageCodec{"tiff", AV_PIX_FMT_RGB48LE};
        break;
    case ImageKind::JPEG:
        if (bitDepth == 8) return ImageCodec{"mjpeg", AV_PIX_FMT_YUVJ444P};
        break;
    }
    return makeError(ErrorCode::InvalidOptions, "Bit depth not available for this image kind", std::to_string(bitDepth));
}

// Runs a video encoder for exactly one frame, then writes its packet out unchanged. Size limits
// come from validateVideo inside openVideoEncoder.
Result<WrittenMedia> writeImage(const std::filesystem::path& path, const ImageOptions& options) {
    auto codec = imageCodec(options.kind, options.bitDepth);
    if (!codec) return codec.error();
    if (options.frameIndex < 0)
        return makeError(ErrorCode::InvalidOptions, "Pattern frame index must not be negative",
                         std::to_string(options.frameIndex));
    VideoOptions video;
    video.width = options.width;
    video.height = options.height;
    video.frameCount = 1;
    auto encoder = detail::openVideoEncoder({codec->encoder}, codec->pixelFormat, video, {}, false);
    if (!encoder) return encoder.error();
    // openVideoEncoder quietly falls back to the encoder's first format. For a still that could
    // mean another bit depth than was asked for, so here it is an error.
    if (encoder->context->pix_fmt != codec->pixelFormat)
        return makeError(ErrorCode::EncoderFailed, "The image encoder does not take the pixel format",
                         av_get_pix_fmt_name(codec->pixelFormat));
    if (auto filled = detail::fillVideoFrame(*encoder, options.frameIndex); !filled) return filled.error();

    AVCodecContext* c = encoder->context.get();
    detail::PacketPtr packet(av_packet_alloc());
    if (!packet) return makeError(ErrorCode::Unexpected, "Out of memory for a packet");
    if (const int sent = avcodec_send_frame(c, encoder->frame.get()); sent < 0)
        return makeError(ErrorCode::EncoderFailed, "The image encoder refused the frame", detail::averror(sent));
    // A null frame marks the end of input, so an encoder that holds pictures back must release
    // this one. The context takes no more frames afterwards.
    avcodec_send_frame(c, nullptr);
    const int got = avcodec_receive_packet(c, packet.get());
    if (got < 0) return makeError(ErrorCode::EncoderFailed, "The image encoder gave no picture", detail::averror(got));

    // Opened only once the packet exists, so a failed encode does not create or truncate a file.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) return makeError(ErrorCode::WriteFailed, "Could not create the file", path.string());
    const bool written = std::fwrite(packet->data, 1, static_cast<std::size_t>(packet->size), file.get()) ==
                         static_cast<std::size_t>(packet->size);
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here although
    // fwrite succeeded. release() keeps the deleter from closing the file a second time.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        // A partial picture is removed. The error_code overload does not throw on a filesystem
        // error, so the write failure is what gets reported.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return makeError(ErrorCode::WriteFailed, "Could not write the file", path.string());
    }
    WrittenMedia media;
    media.path = path;
    media.formatName = "image2";
    // The name of the encoder that was opened, such as "mjpeg", not the image kind.
    media.videoCodec = encoder->name;
    media.videoFrames = 1;
    return media;
}

}  // namespace

// Turns exceptions, for instance from a failed allocation, into error results, so callers have one
// way to check for failure.
Result<WrittenMedia> writeImageFrame(const std::filesystem::path& path, const ImageOptions& options) {
    try {
        return writeImage(path, options);
    } catch (const std::exception& e) {
        return makeError(ErrorCode::Unexpected, "Unexpected failure while writing an image", e.what());
    } catch (...) {
        return makeError(ErrorCode::Unexpected, "Unexpected failure while writing an image");
    }
}

}  // namespace mediorb::testmedia

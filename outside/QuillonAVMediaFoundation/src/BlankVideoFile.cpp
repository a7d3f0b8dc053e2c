// The blank movie of AVMPixelConverter: black pictures encoded into a QuickTime file,
// standing in for a missing video track so that audio-only groups can be converted.

#include <cmath>
#include <cstring>

#include "MediaFileIO.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace outside::QuillonAVMediaFoundation {

namespace {

using foundation::Error;
using foundation::Result;
using foundation::Status;

// Error domain shared by the failures reported here; the number passed with it tells the cases
// apart, and 20 stands for lack of memory at several points.
constexpr const char* kDomain = "AVMPixelConverter";
// About 29.97 pictures a second, kept as an exact fraction so that frame times do not drift over a
// long movie.
constexpr AVRational kNTSCRate{30000, 1001};

// Ties a codec code to an encoder name and the pixel format the pictures are painted in, so both
// must be changed together.
struct CodecChoice {
    const char* encoder;
    AVPixelFormat format;
    int profile;  // -1: the encoder's default
};

// Matches the code exactly, case included. An unknown code gives nullopt, which the caller turns
// into the same error 25 as an encoder absent from the FFmpeg build.
std::optional<CodecChoice> codecFor(std::string_view code) {
    if (code == "avc1" || code == "h264" || code == "AVVideoCodecH264") return CodecChoice{"libx264", AV_PIX_FMT_YUV420P, -1};
    if (code == "apcn") return CodecChoice{"prores_ks", AV_PIX_FMT_YUV422P10, 2};
    if (code == "ap4h") return CodecChoice{"prores_ks", AV_PIX_FMT_YUV444P10, 4};
    if (code == "jpeg") return CodecChoice{"mjpeg", AV_PIX_FMT_YUVJ420P, -1};
    return std::nullopt;
}

// Video-range black (full-range black for Motion JPEG).
void paintBlack(AVFrame* frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool full = frame->format == AV_PIX_FMT_YUVJ420P;
    // The depth of the first component stands for all three planes, which holds for the formats
    // codecFor can choose.
    const int depth = d->comp[0].depth;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up, so an odd luma size would still have its last chroma row and
        // column painted.
        const int rows = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h);
        const int columns = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w);
        // The 8-bit levels are shifted up to the sample depth: at 10 bits luma 16 becomes 16 << 2
        // = 64 and neutral chroma 128 becomes 512.
        const int value = plane == 0 ? (full ? 0 : 16 << (depth - 8)) : 128 << (depth - 8);
        for (int y = 0; y < rows; ++y) {
            // Rows are found through linesize, since FFmpeg may pad them beyond the visible
            // columns.
            std::uint8_t* row = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            if (depth == 8) {
                std::memset(row, value, static_cast<std::size_t>(columns));
            } else {
                // Samples deeper than 8 bits take a 16-bit word each, in host order as the P10
                // formats expect, so memset cannot fill them.
                auto* words = reinterpret_cast<std::uint16_t*>(row);
                for (int x = 0; x < columns; ++x) words[x] = static_cast<std::uint16_t>(value);
            }
        }
    }
}

}  // namespace

Result<std::filesystem::path> AVMPixelConverter::writeBlankQuickTimeVideoFileToURL(const std::filesystem::path& url,
                                                                                 const AVMMediaTimeRange& timeRange,
                                                                                 std::string_view videoCodec,
                                                                                 AVMSize dimensions) {
    // Only the duration shapes the movie: the start of the range is not used, and timestamps count
    // from zero.
    if (!timeRange.isValid() || !timeRange.duration.isNumeric())
        return Error::make(kDomain, 22, "The time range of the blank movie is not valid");
    const double seconds = AVMTimeGetSeconds(timeRange.duration);
    // The cap also bounds the encoding loop, to 2,589,411 frames for a full day.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400.0)
        return Error::make(kDomain, 23, "The blank movie is longer than a day or negative");
    const int width = static_cast<int>(dimensions.width), height = static_cast<int>(dimensions.height);
    // The lower limit of 2 keeps a dimension from becoming zero when it is rounded down to even
    // below.
    if (!AVMFrameDimensionsAreValid(dimensions) || width < 2 || height < 2 || width > 8192 || height > 8192)
        return Error::make(kDomain, 24, "Unusable dimensions for the blank movie");
    const auto choice = codecFor(videoCodec);
    const AVCodec* encoder = choice ? avcodec_find_encoder_by_name(choice->encoder) : nullptr;
    if (!encoder) return Error::make(kDomain, 25, "No encoder for the video codec " + std::string(videoCodec));
    // Whole frames cover the range; a range shorter than a frame still gets one.
    const auto frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds * 30000.0 / 1001.0 - 1e-9)));

    // The output is created after the arguments and the encoder have been checked, so a refused
    // request does not get this far.
    auto file = detail::OutputFile::create(url);
    if (!file) return file.error();
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    // The stream belongs to the format context, which is why release frees the codec context and
    // the frame but not the stream.
    AVStream* stream = avformat_new_stream(file.value()->context(), nullptr);
    AVFrame* frame = av_frame_alloc();
    // Has to run on each way out from here on. Both FFmpeg calls accept a null pointer, so it also
    // serves when just some of the allocations succeeded.
    auto release = [&] {
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    };
    if (!codec || !stream || !frame) {
        release();
        return Error::make(kDomain, 20, "Out of memory");
    }
    // Subsampled chroma needs even sizes, so the low bit is cleared: 1921 becomes 1920.
    codec->width = width & ~1;
    codec->height = height & ~1;
    codec->pix_fmt = choice->format;
    // One tick is one frame (1001/30000 s), which lets the loop use the plain frame index as
    // timestamp.
    codec->time_base = AVRational{kNTSCRate.den, kNTSCRate.num};
    codec->framerate = kNTSCRate;
    codec->gop_size = 30;
    if (choice->profile >= 0) codec->profile = choice->profile;
    // Must be set before the encoder opens: the container then gets the codec headers once, in its
    // own header, instead of in the stream.
    if (file.value()->context()->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(encoder->name) == "libx264") av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
    int rc = avcodec_open2(codec, encoder, nullptr);
    // Copied after opening, because the encoder fills in its extradata while it opens.
    if (rc >= 0) rc = avcodec_parameters_from_context(stream->codecpar, codec);
    if (rc < 0) {
        release();
        return detail::ffmpegError(kDomain, 26, "The video encoder does not open", rc);
    }
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = kNTSCRate;
    if (auto s = file.value()->writeHeader(); !s) {
        release();
        return s.error();
    }
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    // The buffer is sized from the format, width and height set just above, so those come first.
    if (av_frame_get_buffer(frame, 0) < 0) {
        release();
        return Error::make(kDomain, 20, "Out of memory");
    }
    paintBlack(frame);
    Status status;
    // One second gives ceil(29.97) = 30 frames and an empty range gives 1. The 1e-9 taken off
    // before rounding keeps 1.001 s, exactly 30 frames, from becoming 31 through floating-point
    // error. The loop ends at the first failure.
    for (std::int64_t i = 0; i < frames && status; ++i) {
        // The encoder may hold a reference to the frame's buffer: write a fresh one.
        if (av_frame_make_writable(frame) < 0) {
            status = Error::make(kDomain, 20, "Out of memory");
            break;
        }
        paintBlack(frame);
        frame->pts = i;
        rc = avcodec_send_frame(codec, frame);
        status = rc < 0 ? Status(detail::ffmpegError(kDomain, 21, "The video encoder failed", rc))
                        : detail::drainEncoder(codec, stream, *file.value());
    }
    if (status) {
        // A null frame tells the encoder that the input has ended, so that the packets it still
        // holds come out in the last drain.
        avcodec_send_frame(codec, nullptr);
        status = detail::drainEncoder(codec, stream, *file.value());
    }
    release();
    if (!status) return status.error();
    // The file is finished only after successful encoding, and its path is returned only when
    // finishing succeeds too.
    if (auto s = file.value()->finish(); !s) return s.error();
    return file.value()->path();
}

}  // namespace outside::QuillonAVMediaFoundation

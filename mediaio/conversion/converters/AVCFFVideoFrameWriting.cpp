#include "conversion/converters/AVCFFVideoFrameWriting.hpp"

#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;

namespace {

constexpr std::uint64_t kNoTimestamp = static_cast<std::uint64_t>(AV_NOPTS_VALUE);

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// One frame's duration: the inverse of the stream's real frame rate, else of its average
// rate; none when the stream has neither.
std::optional<AVRational> frameDuration(const AVStream* stream) {
    for (const AVRational rate : {stream->r_frame_rate, stream->avg_frame_rate})
        if (rate.num > 0 && rate.den > 0) return av_inv_q(rate);
    return std::nullopt;
}

bool usable(const AVCodecContext* encoder) { return encoder->time_base.num > 0 && encoder->time_base.den > 0; }

// Stamps the packet in the stream's time base and writes it; framesWritten counts it.
bool stampAndWrite(AVCFFVideoFrameWriting& state, AVFormatContext* output, AVStream* stream, AVCodecContext* encoder,
                   AVPacket* packet, AVRational frame, bool reportDuration) {
    const AVRational streamBase = stream->time_base;
    const std::int64_t written = static_cast<std::int64_t>(state.framesWritten.load());
    if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE) {
        packet->pts = packet->dts = av_rescale_q(written, frame, streamBase);
    } else {
        packet->pts = av_rescale_q(packet->pts, encoder->time_base, streamBase);
        packet->dts = av_rescale_q(packet->dts, encoder->time_base, streamBase);
    }
    log::debug("{:f}", static_cast<double>(packet->pts) * av_q2d(streamBase));
    if (reportDuration && packet->pts == stream->duration) log::debug("duration has been met");
    packet->duration = av_rescale_q(1, frame, streamBase);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(output, packet) < 0) {
        log::error("Write video frame error");
        return false;
    }
    state.framesWritten.fetch_add(1);
    return true;
}

}  // namespace

bool AVCFFVideoFrameWriting::encodeAndWrite(AVFormatContext* output, AVStream* stream, AVCodecContext* encoder,
                                           const AVFrame* frame, std::uint64_t presentationTimeStamp,
                                           std::uint64_t decodedTimeStamp) {
    if (!output || !stream || !encoder || !frame || !usable(encoder)) return false;
    // The encoder reads the frame's planes as its own format and size: any other frame
    // would be read wrongly, or beyond its planes.
    if (frame->format != encoder->pix_fmt || frame->width != encoder->width || frame->height != encoder->height) {
        log::error("The frame's format or size is not the encoder's");
        return false;
    }
    const auto duration = frameDuration(stream);
    if (!duration) {
        log::error("The output stream has no frame rate; frames cannot be stamped");
        return false;
    }
    // The caller's frame keeps its own time; the encoder gets a reference stamped with
    // the frame's place in the output. A decoded frame's picture type is its source's
    // coding choice: left on, it would force the encoder's picture types.
    FramePtr stamped(av_frame_clone(frame));
    if (!stamped) return false;
    stamped->pict_type = AV_PICTURE_TYPE_NONE;
    stamped->pts = av_rescale_q(static_cast<std::int64_t>(framesEncoded.load()), *duration, encoder->time_base);
    if (avcodec_send_frame(encoder, stamped.get()) < 0) return false;
    framesEncoded.fetch_add(1);

    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    bool produced = false;
    bool allWritten = true;
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) return false;
        if (!produced) {
            produced = true;
            if (presentationTimeStamp != kNoTimestamp && !validPtsSeen.exchange(true)) ptsOfFirstValidFrame = presentationTimeStamp;
            if (decodedTimeStamp != kNoTimestamp && !validDtsSeen.exchange(true)) dtsOfFirstValidFrame = decodedTimeStamp;
            framesSinceLastEncode = 0;
            ptsOfFirstQueuedPacket = 0;
            dtsOfFirstQueuedPacket = 0;
            if (presentationTimeStamp == kNoTimestamp) log::debug("");
        }
        allWritten = stampAndWrite(*this, output, stream, encoder, packet.get(), *duration, false) && allWritten;
        av_packet_unref(packet.get());
    }
    if (!produced) {
        // The encoder keeps the frame for now.
        if (framesSinceLastEncode.load() == 0) {
            ptsOfFirstQueuedPacket = presentationTimeStamp;
            dtsOfFirstQueuedPacket = decodedTimeStamp;
        }
        framesSinceLastEncode.fetch_add(1);
        return false;
    }
    return allWritten;
}

bool AVCFFVideoFrameWriting::flush(AVFormatContext* output, AVStream* stream, AVCodecContext* encoder) {
    if (!output || !stream || !encoder || !usable(encoder)) return false;
    const auto duration = frameDuration(stream);
    if (!duration) return false;
    // A second flush finds the stream already ended and nothing left.
    const int sent = avcodec_send_frame(encoder, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    bool allWritten = true;
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet.get());
        if (received == AVERROR_EOF || received == AVERROR(EAGAIN)) break;
        if (received < 0) {
            allWritten = false;
            break;
        }
        allWritten = stampAndWrite(*this, output, stream, encoder, packet.get(), *duration, true) && allWritten;
        av_packet_unref(packet.get());
    }
    log::debug("");
    return allWritten;
}

}  // namespace mediorb

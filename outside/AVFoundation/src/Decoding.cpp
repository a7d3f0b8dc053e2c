#include "Decoding.hpp"

#include <limits>
#include <span>

namespace outside::AVFoundation::detail {

using QuillonFFmpegToolbox::FFMFormatContext;

QuillonAVMediaFoundation::AVMTime timeInTimeBase(std::int64_t value, AVRational base) {
    using namespace QuillonAVMediaFoundation;
    if (value == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return kAVMTimeInvalid;
    if (base.num != 1) {
        if (value > std::numeric_limits<std::int64_t>::max() / base.num ||
            value < std::numeric_limits<std::int64_t>::min() / base.num)
            return kAVMTimeInvalid;
        value *= base.num;
    }
    return AVMTimeMake(value, base.den);
}

foundation::Error avError(std::int64_t code, std::string description, std::string reason) {
    return foundation::Error::make(AVFoundationErrorDomain, code, std::move(description), std::move(reason));
}

foundation::Result<QuillonFFmpegToolbox::FFMFormatContextRef> openSource(const AVAssetSource& source) {
    if (source.bytes) return FFMFormatContext::openMemory(std::span<const std::uint8_t>(*source.bytes), source.bytes);
    return FFMFormatContext::openURL(source.path);
}

bool codecIsOnReadableList(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264: case AV_CODEC_ID_HEVC: case AV_CODEC_ID_PRORES: case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_DVVIDEO: case AV_CODEC_ID_AAC: case AV_CODEC_ID_ALAC: case AV_CODEC_ID_ADPCM_IMA_QT:
        // Linear PCM in every layout the QuickTime, WAV and AIFF families store.
        case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE: case AV_CODEC_ID_PCM_S8: case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE: case AV_CODEC_ID_PCM_U24LE:
        case AV_CODEC_ID_PCM_U24BE: case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_U32LE: case AV_CODEC_ID_PCM_U32BE: case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE: case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE:
        case AV_CODEC_ID_PCM_S64LE: case AV_CODEC_ID_PCM_S64BE:
            return true;
        default:
            return false;
    }
}

namespace {
bool firstPacketOfStreamDecodes(const QuillonFFmpegToolbox::FFMFormatContextRef& opened, int streamIndex) {
    AVFormatContext* context = opened->context();
    if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= context->nb_streams) return false;
    CodecContextPtr decoder = openDecoder(context->streams[streamIndex]);
    if (!decoder) return false;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return false;
    for (int read = 0; read < kMaximumPacketsForFirstFrame; ++read) {
        const int status = av_read_frame(context, packet.get());
        if (status < 0) break;
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) return true;
        if (received != AVERROR(EAGAIN)) return false;
    }
    // Decoders with delay give their first frame when drained.
    if (avcodec_send_packet(decoder.get(), nullptr) < 0) return false;
    return avcodec_receive_frame(decoder.get(), frame.get()) == 0;
}
}  // namespace

bool firstPacketDecodes(const AVAssetSource& source, int streamIndex) {
    // The file's header is enough to decode its first packet where the header lists every
    // stream (QuickTime, MPEG-4, WAV): the full open decodes a picture of each stream on
    // its own first, which doubles the cost of the check. Anything else, or a stream that
    // does not decode so, gets the full open.
    if (!source.bytes) {
        if (auto header = FFMFormatContext::openURL(source.path, false);
            header && !((*header)->context()->ctx_flags & AVFMTCTX_NOHEADER) && firstPacketOfStreamDecodes(*header, streamIndex))
            return true;
    }
    auto opened = openSource(source);
    return opened && firstPacketOfStreamDecodes(*opened, streamIndex);
}

}  // namespace outside::AVFoundation::detail

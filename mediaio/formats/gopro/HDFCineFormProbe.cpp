/*
 * Answers whether a file holds CineForm video and what its first frames reveal. A registered
 * CineForm provider takes over each of the three questions; otherwise FFmpeg opens the file, the
 * stream list is searched for CFHD video, and a short trial decode supplies size and pixel format.
 * Stream pointers belong to the opened format context, so they are used only while that context is
 * alive. Nothing is kept between calls, and each question opens the file afresh.
 */
#include "formats/gopro/HDFCineFormProbe.hpp"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mediorb/services/CineFormServices.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace svc = mediorb::services;

namespace {

// The first samples are enough to learn the size; a file that gives no frame within
// this many packets gives none.
constexpr int kMaximumProbePackets = 64;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Looks at the codec parameters alone, so no packet is read and no decoder is needed. The first
// match wins, and the pointer stays owned by the context.
const AVStream* cineFormStream(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->codecpar->codec_id == AV_CODEC_ID_CFHD) {
            return stream;
        }
    }
    return nullptr;
}

// The first decoded frame's size and pixel format, or nothing.
std::optional<std::pair<avm::AVMSize, int>> firstDecodedFrame(AVFormatContext* context, const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CFHD);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecContextFree> decoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // Whichever of the three allocations succeeded is released by its deleter on this return.
    if (!decoder || !packet || !frame) return std::nullopt;
    // The container's parameters, extradata included, must be in the decoder before it is opened.
    if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    // Frame threading would delay output by several packets. With one thread a frame can follow
    // its own packet, which suits the small packet limit. The count has to be set before
    // avcodec_open2.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    // Yields nothing both when the decoder wants more input and when a frame has no usable size,
    // so callers simply carry on.
    auto received = [&]() -> std::optional<std::pair<avm::AVMSize, int>> {
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0 && frame->width > 0 && frame->height > 0) {
            return std::make_pair(avm::AVMSize{static_cast<double>(frame->width), static_cast<double>(frame->height)},
                                  frame->format);
        }
        return std::nullopt;
    };
    // The limit counts packets of all streams: with one audio packet after each video packet,
    // about 32 of the 64 reach the decoder.
    for (int read = 0; read < kMaximumProbePackets; ++read) {
        if (av_read_frame(context, packet.get()) < 0) break;
        // Must be taken before av_packet_unref, which resets stream_index along with the rest of
        // the packet.
        const bool ours = packet->stream_index == stream->index;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (!ours) continue;
        // EAGAIN only says that output has to be read before more input fits, so the loop goes on
        // to receive; other errors end it.
        if (sent < 0 && sent != AVERROR(EAGAIN)) break;
        if (auto found = received()) return found;
    }
    // Drain what the decoder still holds.
    if (avcodec_send_packet(decoder.get(), nullptr) >= 0) {
        if (auto found = received()) return found;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> HDFCineFormProbe::validCineFormExtensions() {
    if (svc::CineFormServices::isRegistered()) return svc::CineFormServices::current()->validCineFormExtensions();
    return {"avi", "mov", "mxf", "mp4"};
}

bool HDFCineFormProbe::isCineformFileAtURL(const fs::path& url) {
    if (svc::CineFormServices::isRegistered()) return svc::CineFormServices::current()->isCineformFileAtURL(url);
    auto opened = ffm::FFMFormatContext::openURL(url);
    return opened && cineFormStream((*opened)->context()) != nullptr;
}

std::optional<avm::AVMOptions> HDFCineFormProbe::cineformDecoderDictionaryForFileAtURL(const fs::path& url) {
    if (svc::CineFormServices::isRegistered()) {
        return svc::CineFormServices::current()->cineformDecoderDictionaryForFileAtURL(url);
    }
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) return std::nullopt;
    AVFormatContext* context = (*opened)->context();
    const AVStream* stream = cineFormStream(context);
    if (!stream) return std::nullopt;
    avm::AVMOptions dictionary;
    // Audio is recorded independently of the trial decode, so a file whose video yields no frame
    // can still report its audio format.
    if (const AVStream* audio = ffm::FFMBase::firstAudioStreamInContext(context)) {
        dictionary.set(cc::kAVMAudioFormatKey,
                       static_cast<std::int64_t>(ffm::FFMBase::audioFormatTypeForAVCodecID(audio->codecpar->codec_id)));
    }
    if (const auto decoded = firstDecodedFrame(context, stream)) {
        dictionary.set(cc::kAVMNativeVideoDimensionsValue, decoded->first);
        dictionary.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(ffm::FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(
                                                  static_cast<AVPixelFormat>(decoded->second))));
    }
    // An empty dictionary still means that a CineForm stream was found; nullopt is kept for files
    // that do not open or have no such stream.
    return dictionary;
}

}  // namespace mediorb

/*
 * Decodes media files through FFmpeg and reduces them to plain values a test can compare: one
 * pattern number per video frame, or one list of doubles per audio channel. Both decoders hand a
 * callback to the same demux and decode loop, which owns the FFmpeg objects and lends out one
 * frame at a time. The callback must copy what it wants to keep, since the frame is emptied and
 * reused once it returns.
 */
#include "Probe.hpp"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "mediorb/testmedia/TestPattern.hpp"
#include "testsupport/FFprobe.hpp"

namespace testmedia_tests {

std::optional<nlohmann::json> ffprobe(const std::filesystem::path& file) { return testsupport::ffprobeJson(file); }

namespace {

// FFmpeg's free functions take the address of a pointer and null it; here that is the deleter's
// own parameter, which lets unique_ptr own these objects.
struct InputClose { void operator()(AVFormatContext* c) const { avformat_close_input(&c); } };
struct DecoderFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };

// Opens the file and the decoder of its first stream of a media type; calls take(frame) for
// every decoded frame, flush included.
template <class Take>
bool decodeAll(const std::filesystem::path& file, AVMediaType type, Take&& take) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return false;
    // Ownership starts only after a successful open, because avformat_open_input frees the context
    // itself when it fails.
    std::unique_ptr<AVFormatContext, InputClose> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), type, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) return false;
    std::unique_ptr<AVCodecContext, DecoderFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // One packet may yield no frame, one or several, so the decoder is emptied after each send;
    // that also makes room for the next packet.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            take(*frame);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    // A null packet starts draining: frames the decoder still holds for reordering or delay come
    // out now, and would be missing from the end otherwise.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return true;
}

}  // namespace

std::optional<std::vector<int>> decodedPatternFrames(const std::filesystem::path& file) {
    std::vector<int> frames;
    const bool ok = decodeAll(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
        // Rows are tightly packed at three bytes per pixel: a width of 320 gives a stride of 960.
        const int stride = f.width * 3;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride) * static_cast<std::size_t>(f.height));
        SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height,
                                         AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (sws == nullptr) {
            // The placeholder keeps one entry per decoded frame, so later indexes do not shift.
            frames.push_back(-1);
            return;
        }
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {stride};
        sws_scale(sws, f.data, f.linesize, 0, f.height, planes, strides);
        sws_freeContext(sws);
        frames.push_back(mediorb::testmedia::identifyPatternFrame(rgb.data(), stride, f.width, f.height).value_or(-1));
    });
    // An empty list differs from nullopt: the decoder opened but gave no frame.
    if (!ok) return std::nullopt;
    return frames;
}

std::optional<std::vector<std::vector<double>>> decodedAudio(const std::filesystem::path& file) {
    std::vector<std::vector<double>> channels;
    // The callback cannot stop the decode loop, so an unsupported sample format is noted here and
    // the whole result dropped afterwards.
    bool readable = true;
    const bool ok = decodeAll(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& f) {
        const int count = f.ch_layout.nb_channels;
        channels.resize(static_cast<std::size_t>(count));
        const auto format = static_cast<AVSampleFormat>(f.format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        for (int ch = 0; ch < count; ++ch) {
            for (int i = 0; i < f.nb_samples; ++i) {
                // Planar audio has one plane per channel; interleaved audio shares plane 0. In
                // stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
                const int plane = planar ? ch : 0;
                const int at = planar ? i : i * count + ch;
                double v = 0;
                // The packed equivalent lets one case serve both layouts. Integers are divided by
                // their negative full scale, so 16-bit -32768 becomes -1.0 and 16384 becomes 0.5;
                // 8-bit is unsigned and first centred on 128. Floating-point samples pass
                // unscaled.
                switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8: v = (f.extended_data[plane][at] - 128) / 128.0; break;
                case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const std::int16_t*>(f.extended_data[plane])[at] / 32768.0; break;
                case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const std::int32_t*>(f.extended_data[plane])[at] / 2147483648.0; break;
                case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f.extended_data[plane])[at]; break;
                case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(f.extended_data[plane])[at]; break;
                default: readable = false; break;
                }
                channels[static_cast<std::size_t>(ch)].push_back(v);
            }
        }
    });
    if (!ok || !readable) return std::nullopt;
    return channels;
}

}  // namespace testmedia_tests

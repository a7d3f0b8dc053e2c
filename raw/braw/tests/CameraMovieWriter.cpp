#include "CameraMovieWriter.hpp"

#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace rawtest {

std::int32_t cameraMovieSample(std::uint64_t s, int c, int bitDepth) {
    const std::int64_t range = std::int64_t{1} << (bitDepth - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>((s * 7919 + static_cast<std::uint64_t>(c) * 104729) %
                                                               static_cast<std::uint64_t>(2 * range)) - range);
}

bool writeCameraMovie(const std::filesystem::path& path, const CameraMovieLayout& layout) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", path.c_str()) < 0) return false;
    const auto close = [](AVFormatContext* c) {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    };
    std::unique_ptr<AVFormatContext, decltype(close)> out(raw, close);
    AVStream* video = avformat_new_stream(out.get(), nullptr);
    if (!video) return false;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_NONE;
    video->codecpar->codec_tag = MKTAG(layout.codecTag[0], layout.codecTag[1], layout.codecTag[2], layout.codecTag[3]);
    video->codecpar->width = layout.width;
    video->codecpar->height = layout.height;
    const AVRational frameTime{layout.rateDenominator, layout.rateNumerator};
    video->time_base = frameTime;
    video->avg_frame_rate = {layout.rateNumerator, layout.rateDenominator};
    if (!layout.timecode.empty()) av_dict_set(&video->metadata, "timecode", layout.timecode.c_str(), 0);
    AVStream* sound = nullptr;
    const int sampleBytes = layout.bitDepth / 8;
    if (layout.channels > 0) {
        sound = avformat_new_stream(out.get(), nullptr);
        if (!sound) return false;
        sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        const AVCodecID ids[3][2] = {{AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE},
                                     {AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE},
                                     {AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE}};
        sound->codecpar->codec_id = ids[sampleBytes - 2][layout.bigEndian ? 1 : 0];
        av_channel_layout_default(&sound->codecpar->ch_layout, layout.channels);
        sound->codecpar->sample_rate = layout.sampleRate;
        sound->codecpar->bits_per_coded_sample = layout.bitDepth;
        sound->time_base = {1, layout.sampleRate};
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out.get(), nullptr) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    bool ok = packet != nullptr;
    for (int f = 0; ok && f < layout.frames; ++f) {
        ok = av_new_packet(packet, 256) == 0;
        if (!ok) break;
        std::memset(packet->data, f & 0xFF, 256);
        packet->stream_index = video->index;
        packet->pts = packet->dts = f;
        packet->duration = 1;
        packet->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet, frameTime, video->time_base);
        ok = av_interleaved_write_frame(out.get(), packet) == 0;
        if (!ok || !sound) continue;
        const int bytes = layout.samplesPerFrame * layout.channels * sampleBytes;
        ok = av_new_packet(packet, bytes) == 0;
        if (!ok) break;
        std::uint8_t* at = packet->data;
        const std::uint64_t first = static_cast<std::uint64_t>(f) * static_cast<std::uint64_t>(layout.samplesPerFrame);
        for (std::uint64_t s = first; s < first + static_cast<std::uint64_t>(layout.samplesPerFrame); ++s)
            for (int c = 0; c < layout.channels; ++c) {
                const auto v = static_cast<std::uint32_t>(cameraMovieSample(s, c, layout.bitDepth));
                for (int b = 0; b < sampleBytes; ++b)
                    *at++ = static_cast<std::uint8_t>(v >> (8 * (layout.bigEndian ? sampleBytes - 1 - b : b)));
            }
        packet->stream_index = sound->index;
        packet->pts = packet->dts = static_cast<std::int64_t>(first);
        packet->duration = layout.samplesPerFrame;
        packet->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet, AVRational{1, layout.sampleRate}, sound->time_base);
        ok = av_interleaved_write_frame(out.get(), packet) == 0;
    }
    av_packet_free(&packet);
    if (av_write_trailer(out.get()) < 0) ok = false;
    return ok;
}

}  // namespace rawtest

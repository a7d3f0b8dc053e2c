/*
 * Reads single samples out of a decoded audio frame, whatever its sample format and layout.
 * viewOfFrame does all the checking once; at() then only computes addresses, and floatSample and
 * int16Sample read through it. Callers must therefore keep the channel below channels() and the
 * index from 0 to below samples(). The view borrows the frame, which has to stay alive and
 * unchanged while the view is used.
 */
#include "conversion/ffmpeg/AVCFFAudioFrameSamples.hpp"

#include <cstring>

namespace mediorb {

namespace {
// extended_data reaches every plane, while data has room only for the first AV_NUM_DATA_POINTERS.
const std::uint8_t* plane(const AVFrame* frame, unsigned index) {
    if (frame->extended_data) return frame->extended_data[index];
    return index < AV_NUM_DATA_POINTERS ? frame->data[index] : nullptr;
}
}  // namespace

std::optional<AVCFFAudioFrameSamples> AVCFFAudioFrameSamples::viewOfFrame(const AVFrame* frame, unsigned channels) {
    if (!frame || channels == 0 || frame->nb_samples < 0 || frame->linesize[0] < 0) return std::nullopt;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    if (bytes <= 0) return std::nullopt;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Packed samples interleave exactly the frame's channels; planar frames carry a plane
    // per channel.
    const unsigned own = frame->ch_layout.nb_channels > 0 ? static_cast<unsigned>(frame->ch_layout.nb_channels) : 0;
    // With a known layout, a six-channel planar frame may be viewed with 1 to 6 channels, but a
    // packed stereo frame only with 2, since another stride would mix the channels. Without one,
    // planar frames are limited to the planes data can hold.
    if (own != 0 ? (planar ? channels > own : channels != own) : (planar && channels > AV_NUM_DATA_POINTERS))
        return std::nullopt;
    // linesize[0] is the size of one plane. 1024 stereo 16-bit samples need 4096 bytes packed, or
    // 2048 in each plane. The product is formed in 64 bits because it could wrap in 32.
    const std::uint64_t needed = static_cast<std::uint64_t>(frame->nb_samples) * static_cast<std::uint64_t>(bytes) *
                                 (planar ? 1u : channels);
    if (needed > static_cast<std::uint64_t>(frame->linesize[0])) return std::nullopt;
    // A frame with no samples may have null planes, as none of them is read.
    for (unsigned c = 0; c < (planar ? channels : 1u); ++c)
        if (frame->nb_samples > 0 && !plane(frame, c)) return std::nullopt;
    AVCFFAudioFrameSamples view;
    view.frame_ = frame;
    view.channels_ = channels;
    view.samples_ = frame->nb_samples;
    view.bytesPerSample_ = bytes;
    view.planar_ = planar;
    view.packed_ = av_get_packed_sample_fmt(format);
    return view;
}

const std::uint8_t* AVCFFAudioFrameSamples::at(unsigned channel, int index) const {
    const auto i = static_cast<std::size_t>(index);
    const auto size = static_cast<std::size_t>(bytesPerSample_);
    // For 16-bit stereo, channel 1 at index 3 lies 6 bytes into plane 1 when planar, and (3 * 2 +
    // 1) * 2 = 14 bytes into plane 0 when packed.
    if (planar_) return plane(frame_, channel) + i * size;
    return plane(frame_, 0) + (i * channels_ + channel) * size;
}

float AVCFFAudioFrameSamples::floatSample(unsigned channel, int index, float s16Divisor) const {
    const std::uint8_t* p = at(channel, index);
    switch (packed_) {
    // Unsigned bytes are centred on 128: 0 gives -1.0 and 255 gives 127/128.
    case AV_SAMPLE_FMT_U8: return static_cast<float>(static_cast<int>(*p) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(int16Sample(channel, index)) / s16Divisor;
    case AV_SAMPLE_FMT_S32: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        // Scaled as a double, which holds all 32 bits; rounding happens once, in the cast to
        // float.
        return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
    }
    case AV_SAMPLE_FMT_FLT: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case AV_SAMPLE_FMT_DBL: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v);
    }
    case AV_SAMPLE_FMT_S64: {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
    }
    default: return 0.0f;
    }
}

std::int16_t AVCFFAudioFrameSamples::int16Sample(unsigned channel, int index) const {
    if (packed_ != AV_SAMPLE_FMT_S16) return 0;
    std::int16_t v;
    // Copied bytewise, so the address needs no alignment.
    std::memcpy(&v, at(channel, index), sizeof v);
    return v;
}

}  // namespace mediorb

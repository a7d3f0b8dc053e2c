#pragma once
// A checked view of the samples of one decoded FFmpeg audio frame. The view exists only
// when the frame's planes really hold the channels and samples it claims, so the
// conversions that read through it never read outside the frame.

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace mediorb {

class AVCFFAudioFrameSamples {
public:
    // The view for `channels` channels (the interleaving stride of packed samples); nullopt
    // for a null frame, an unknown sample format, or planes too small or too few.
    static std::optional<AVCFFAudioFrameSamples> viewOfFrame(const AVFrame* frame, unsigned channels);

    unsigned channels() const { return channels_; }
    int samples() const { return samples_; }
    // The packed form of the frame's sample format (S16 for S16P ...).
    AVSampleFormat packedFormat() const { return packed_; }
    bool isSixteenBit() const { return packed_ == AV_SAMPLE_FMT_S16; }

    // The sample as a float in [-1, 1]: integers scaled by their full range (16-bit ones
    // divided by s16Divisor), floats as they are.
    float floatSample(unsigned channel, int index, float s16Divisor = 32768.0f) const;
    // The 16-bit sample; only for 16-bit formats.
    std::int16_t int16Sample(unsigned channel, int index) const;

private:
    const std::uint8_t* at(unsigned channel, int index) const;
    const AVFrame* frame_ = nullptr;
    unsigned channels_ = 0;
    int samples_ = 0;
    int bytesPerSample_ = 0;
    bool planar_ = false;
    AVSampleFormat packed_ = AV_SAMPLE_FMT_NONE;
};

}  // namespace mediorb

// The FFMBase operations that speak in the media base layer's values: times, time bases,
// rates, stream descriptions, pixel formats and essences.

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

// A denominator of zero or below becomes the invalid time, so the inverse of a zero rate (0/1
// turned into 1/0) cannot reach AVMTimeMake. A rate of 24/1 inverted to 1/24 gives value 1 at
// timescale 24.
AVMTime FFMBase::timeFromRational(AVRational rational) {
    if (rational.den <= 0) return kAVMTimeInvalid;
    return AVMTimeMake(rational.num, rational.den);
}

// An unknown time base comes back as 0/0, which callers have to test for before dividing by it.
// The checks come ahead of the casts to unsigned, where a negative term would turn into a huge
// value.
AVMSecondsPerClockTicks FFMBase::timeBaseOfStream(const AVStream* stream) {
    if (!stream || stream->time_base.num <= 0 || stream->time_base.den <= 0) return AVMTimeBaseMake(0, 0);
    return AVMTimeBaseMake(static_cast<std::uint64_t>(stream->time_base.num), static_cast<std::uint64_t>(stream->time_base.den));
}

AVMFramesPerSeconds FFMBase::frameRateFromAVFrameRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return kInvalidFramesPerSeconds;
    return AVMFramesPerSecondsMake(static_cast<std::uint64_t>(rate.num), static_cast<std::uint64_t>(rate.den));
}

AVMAudioStreamBasicDescription FFMBase::audioStreamDescriptionFromAVStream(const AVStream* stream) {
    auto essence = FFMAudioMediaEssence::mediaEssenceFromStream(stream);
    if (!essence) return {};
    AVMAudioStreamBasicDescription description = essence->audioStreamDescription();
    const AVCodecParameters& codec = *stream->codecpar;
    // For linear PCM the essence's own packet figures stand. For other formats the codec's frame
    // size becomes the frames per packet, and 0 says that the size is not known.
    if (description.formatID != kAVMAudioFormatLinearPCM) {
        description.framesPerPacket = codec.frame_size > 0 ? static_cast<std::uint32_t>(codec.frame_size) : 0;
        // QuickTime IMA ADPCM has fixed packets: 34 bytes hold 64 samples of one channel, so a
        // stereo packet is 68 bytes and still 64 frames.
        if (codec.codec_id == AV_CODEC_ID_ADPCM_IMA_QT) {
            description.framesPerPacket = 64;
            description.bytesPerPacket = 34 * description.channelsPerFrame;
        }
    }
    return description;
}

// Stream ticks are turned into a time by multiplying with the base's numerator and keeping its
// denominator as timescale: 240 ticks of 1001/24000 become 240240/24000, which is 10.01 seconds.
// Types other than video and audio give the invalid range, as does a stream with no duration.
AVMMediaTimeRange FFMBase::timeRangeOfFirstTrackWithMediaType(AVMediaType type, const AVFormatContext* context) {
    const AVStream* stream = type == AVMEDIA_TYPE_VIDEO   ? firstVideoStreamInContext(context)
                             : type == AVMEDIA_TYPE_AUDIO ? firstAudioStreamInContext(context)
                                                          : nullptr;
    if (!stream || stream->duration == AV_NOPTS_VALUE || stream->duration < 0) return kAVMMediaTimeRangeInvalid;
    const AVRational base = stream->time_base;
    if (base.num <= 0 || base.den <= 0) return kAVMMediaTimeRangeInvalid;
    // AV_NOPTS_VALUE is the smallest 64-bit integer. Replacing it with 0 here also keeps std::abs
    // below from overflowing on it.
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const auto limit = std::numeric_limits<std::int64_t>::max() / base.num;
    if (std::abs(start) > limit || stream->duration > limit) return kAVMMediaTimeRangeInvalid;
    return AVMMediaTimeRangeMake(AVMTimeMake(start * base.num, base.den), AVMTimeMake(stream->duration * base.num, base.den));
}

// The largest 64-bit integer means "depth not known" here, so a caller has to test for it before
// using the answer as a number. For video, the raw sample depth from the stream wins over the
// depth implied by the pixel format.
std::int64_t FFMBase::bitDepthOfFirstTrackOfMediaType(AVMediaType type, const AVFormatContext* context) {
    if (type == AVMEDIA_TYPE_VIDEO) {
        const AVStream* stream = firstVideoStreamInContext(context);
        if (!stream) return std::numeric_limits<std::int64_t>::max();
        if (stream->codecpar->bits_per_raw_sample > 0) return stream->codecpar->bits_per_raw_sample;
        const int depth = bitDepthOfPixelFormat(static_cast<AVPixelFormat>(stream->codecpar->format));
        return depth > 0 ? depth : std::numeric_limits<std::int64_t>::max();
    }
    if (type == AVMEDIA_TYPE_AUDIO) {
        const auto essence = FFMAudioMediaEssence::mediaEssenceFromStream(firstAudioStreamInContext(context));
        if (!essence || essence->bitsPerChannel() == 0) return std::numeric_limits<std::int64_t>::max();
        return essence->bitsPerChannel();
    }
    return std::numeric_limits<std::int64_t>::max();
}

AVMPixelFormatDefinition FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat format) {
    if (format == AV_PIX_FMT_NONE) return 0;
    if (const AVMPixelFormatDefinition exact = pixelFormatDefinitionForFFmpegPixelFormat(format)) return exact;
    // With no exact match, the first description that converts through this format is taken, so
    // the order of the description table decides between several candidates.
    for (const auto& description : allPixelFormatDescriptions())
        if (description.conversionFormat == format) return description.definition;
    return 0;
}

// Falls back from the exact format to the one the description converts through. Definitions may
// share such a format, so a trip there and back need not return the definition it started from.
AVPixelFormat FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(AVMPixelFormatDefinition format) {
    const AVPixelFormat exact = ffmpegPixelFormatForDefinition(format);
    if (exact != AV_PIX_FMT_NONE) return exact;
    const AVMPixelFormatDescription* description = pixelFormatDescriptionForDefinition(format);
    return description ? description->conversionFormat : AV_PIX_FMT_NONE;
}

// Fills the gaps of the essence in place until an encoder can take it. The codec is settled first
// because its encoder's lists decide the sample format and rate; the channel count precedes the
// layout, and the rate precedes the time base. It fails only when no encoder is found, and by then
// an unset codec has already become 16-bit PCM.
bool FFMBase::ensureAudioMediaEssenceIsValid(FFMAudioMediaEssence& essence) {
    if (essence.codecId() == AV_CODEC_ID_NONE) essence.setCodecId(AV_CODEC_ID_PCM_S16LE);
    const AVCodec* encoder = avcodec_find_encoder(essence.codecId());
    if (!encoder) return false;

    if (const AVSampleFormat* formats = encoder->sample_fmts) {
        bool supported = false;
        for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) supported |= *f == essence.sampleFormat();
        if (!supported) essence.setSampleFormat(formats[0]);
    } else if (essence.sampleFormat() == AV_SAMPLE_FMT_NONE) {
        essence.setSampleFormat(AV_SAMPLE_FMT_S16);
    }

    double rate = essence.sampleRate() > 0 ? essence.sampleRate() : 48000.0;
    // The list ends with 0, and the nearest rate wins: 50000 against 48000 and 44100 gives 48000.
    // On a tie the earlier entry stays, because the comparison is strict.
    if (const int* rates = encoder->supported_samplerates) {
        int best = rates[0];
        for (const int* r = rates; *r != 0; ++r)
            if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
        rate = best;
    }
    essence.setSampleRate(rate);

    // The layout mask has one bit for a speaker, so counting bits gives the channels: 0x3F has
    // six. Without a layout, stereo is assumed.
    if (essence.channels() == 0) {
        const int fromLayout = essence.channelLayout() ? __builtin_popcountll(essence.channelLayout()) : 0;
        essence.setChannels(fromLayout > 0 ? static_cast<std::uint32_t>(fromLayout) : 2u);
    }
    if (essence.channelLayout() == 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, static_cast<int>(essence.channels()));
        // Only a native-order layout has a mask to store; for a channel count without one the
        // essence's layout stays 0.
        if (layout.order == AV_CHANNEL_ORDER_NATIVE) essence.setChannelLayout(layout.u.mask);
        av_channel_layout_uninit(&layout);
    }
    // A codec with a fixed sample size overrides the stored depth, so 16-bit PCM sets 16.
    // Otherwise a depth already present is kept, and a missing one comes from the sample format.
    const int pcmBits = av_get_bits_per_sample(essence.codecId());
    if (pcmBits > 0) essence.setBitsPerChannel(static_cast<std::uint32_t>(pcmBits));
    else if (essence.bitsPerChannel() == 0) essence.setBitsPerChannel(static_cast<std::uint32_t>(av_get_bytes_per_sample(essence.sampleFormat()) * 8));
    // One tick is one sample, such as 1/48000. The upper bound keeps the cast to the timescale in
    // range.
    if (!essence.timeBase().isNumeric() && rate >= 1 && rate <= INT32_MAX)
        essence.setTimeBase(AVMTimeMake(1, static_cast<AVMTimeScale>(rate)));
    return true;
}

bool FFMBase::populateOutputVideoEssence(FFMVideoMediaEssence& essence, AVCodecID codecId) {
    const AVCodec* encoder = avcodec_find_encoder(codecId);
    if (!encoder) return false;
    essence.setCodecId(codecId);
    essence.setFormatId(codecId);
    const AVPixelFormat current = essence.ffPixelFormat();
    // The DNxHD branch picks between two 4:2:2 formats by depth: 8 bits or fewer take YUV422P,
    // more take YUV422P10, and an unset format counts as 8 bits.
    if (codecId == AV_CODEC_ID_DNXHD) {
        const int depth = current != AV_PIX_FMT_NONE ? bitDepthOfPixelFormat(current) : 8;
        if (current != AV_PIX_FMT_YUV422P && current != AV_PIX_FMT_YUV422P10)
            essence.setFFPixelFormat(depth <= 8 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10);
        // DNxHD proper knows a few sizes and bit rates only; DNxHR takes any size.
        if (essence.bitRate() == 0 && essence.profile() < FF_PROFILE_DNXHR_LB)
            essence.setProfile(essence.ffPixelFormat() == AV_PIX_FMT_YUV422P ? FF_PROFILE_DNXHR_SQ : FF_PROFILE_DNXHR_HQX);
    } else if (const AVPixelFormat* formats = encoder->pix_fmts) {
        bool supported = false;
        for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) supported |= *f == current;
        if (!supported) {
            // The closest listed format to the current one is chosen without counting the loss of
            // alpha. With no current format there is nothing to compare, so the encoder's first
            // entry is used.
            essence.setFFPixelFormat(current != AV_PIX_FMT_NONE ? avcodec_find_best_pix_fmt_of_list(formats, current, 0, nullptr)
                                                                : formats[0]);
        }
    }
    const AVMFramesPerSeconds rate = essence.frameRate();
    // One tick a frame, at the true rate (an NTSC record's nominal seconds carry its 1001).
    if (const AVRational tick = av_inv_q(FFMRationalOfFramesPerSeconds(rate)); !essence.timeBase().isNumeric() && FFMRationalIsValid(tick) && tick.num > 0)
        essence.setTimeBase(AVMTimeMake(tick.num, static_cast<AVMTimeScale>(tick.den)));
    return true;
}

}  // namespace outside::QuillonFFmpegToolbox

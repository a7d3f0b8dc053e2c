#pragma once
// Class operations over FFmpeg's own structures: the first stream of a kind, sizes, rates,
// durations, codec and pixel-format facts, and decoding one packet with send/receive.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace outside::QuillonFFmpegToolbox {

class FFMAudioMediaEssence;
class FFMVideoMediaEssence;

// The rational that means "no value": a zero denominator.
inline constexpr AVRational kFFMInvalidAVRational{0, 0};

inline bool FFMRationalIsValid(AVRational value) { return value.den > 0 && value.num >= 0; }

// The true rate of a frames-per-seconds record, frames over nominal seconds (the nominal
// seconds of an NTSC rate carry its 1001: 24000 frames in 1001 seconds), reduced to fit
// FFmpeg's rational; the invalid rational for a record without a rate.
inline AVRational FFMRationalOfFramesPerSeconds(const QuillonAVMediaFoundation::AVMFramesPerSeconds& fps) {
    if (!QuillonAVMediaFoundation::AVMFramesPerSecondsIsValid(fps) || fps.frames > INT64_MAX || fps.nominalSeconds > INT64_MAX)
        return kFFMInvalidAVRational;
    AVRational rate{0, 0};
    av_reduce(&rate.num, &rate.den, static_cast<std::int64_t>(fps.frames), static_cast<std::int64_t>(fps.nominalSeconds), INT32_MAX);
    return rate.num > 0 && rate.den > 0 ? rate : kFFMInvalidAVRational;
}

// A frame size in pixels.
struct FFMDimensions {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const FFMDimensions&) const = default;
};

class FFMBase {
public:
    // The largest single block FFmpeg may allocate in this process. Some demuxers size a
    // buffer from a length field of the file (a RIFF LIST chunk of a 150-byte WAV asks for
    // 2 GB); the cap turns such a file into a read error. 8K RGBA at 16 bits is 265 MB.
    static constexpr std::size_t kFFMMaximumAllocation = std::size_t{512} << 20;

    // FFmpeg 5.1 registers its codecs and formats itself; this sets the allocation cap
    // above and keeps FFmpeg's console output to errors. Every opener of the toolbox calls
    // it; calling it again does nothing more.
    static void registerCodecs();

    // The first video stream (attached cover pictures are not video), or null.
    static AVStream* firstVideoStreamInContext(const AVFormatContext* context);
    // The first audio stream, or null.
    static AVStream* firstAudioStreamInContext(const AVFormatContext* context);
    // The coded frame size of the stream; 0 x 0 for a null stream or a stream without one.
    static FFMDimensions dimensionsOfStream(const AVStream* stream);
    // The average frame rate, else the real base rate, else kFFMInvalidAVRational.
    static AVRational playbackFrameRateOfStream(const AVStream* stream);
    // The container's duration in seconds; 0 when it is unknown.
    static double contextDurationInSeconds(const AVFormatContext* context);
    // The stream's duration in seconds from its own time base; 0 when it is unknown.
    static double streamDurationInSeconds(const AVStream* stream);
    // The codec id of the first video stream of the file; AV_CODEC_ID_NONE when the file does
    // not open or has no video.
    static AVCodecID videoCodecForFileAtURL(const std::filesystem::path& path);
    // Looks both keys up in the container metadata (exact key) and calls the block exactly
    // once, before returning, with what it found (either may be absent).
    static void companyAndCameraNamesFromHeaderMetadataInFormatContext(
        const AVFormatContext* context, const std::string& companyNameKey, const std::string& cameraNameKey,
        const std::function<void(const std::optional<std::string>& company,
                                 const std::optional<std::string>& camera)>& block);
    // timeStamp / frameDuration; 0 when the duration is not positive or the stamp is unknown.
    static std::int64_t frameNumberForTimeStamp(std::int64_t timeStamp, std::int64_t frameDuration);
    // The largest component depth of the pixel format in bits; 0 for none.
    static int bitDepthOfPixelFormat(AVPixelFormat format);
    // The Core Audio format code of the codec ('lpcm', 'aac ', ...), -1 when there is none.
    static std::int64_t audioFormatTypeForAVCodecID(AVCodecID codecId);
    // Whether the rational is one of the list (terminated by {0, 0} as FFmpeg lists are, or
    // ended by the vector's size).
    static bool avRationalValueWasFoundInList(AVRational value, const AVRational* list);
    // The extensions an output format declares, in its order.
    static std::vector<std::string> validExtensionsForOutputFormat(const AVOutputFormat* format);
    // Every extension that an FFmpeg muxer with a default video codec declares, lower case,
    // sorted, without repeats.
    static std::vector<std::string> knownVideoMediaExtensions();

    // num/den as a media time (value num at timescale den); invalid for a zero or negative
    // denominator.
    static QuillonAVMediaFoundation::AVMTime timeFromRational(AVRational rational);
    // The stream's time base as seconds per clock ticks; the zero base for a null stream.
    static QuillonAVMediaFoundation::AVMSecondsPerClockTicks timeBaseOfStream(const AVStream* stream);
    // num frames per den seconds; kInvalidFramesPerSeconds for an invalid rational.
    static QuillonAVMediaFoundation::AVMFramesPerSeconds frameRateFromAVFrameRate(AVRational rate);
    // The stream's samples described as a stream description (format code, rate, channels,
    // and for PCM the bits and byte counts); all zero for a null or non-audio stream.
    static QuillonAVMediaFoundation::AVMAudioStreamBasicDescription audioStreamDescriptionFromAVStream(const AVStream* stream);
    // Start and duration of the first stream of the FFmpeg media type, in its time base;
    // kAVMMediaTimeRangeInvalid when there is none or its duration is unknown.
    static QuillonAVMediaFoundation::AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(AVMediaType type,
                                                                                          const AVFormatContext* context);
    // Bits a component (video) or a sample (audio) of the first stream of the type;
    // INT64_MAX when there is none.
    static std::int64_t bitDepthOfFirstTrackOfMediaType(AVMediaType type, const AVFormatContext* context);

    // Pixel formats between FFmpeg and the media base layer. The media format of an FFmpeg
    // format is the one with its very layout, else the one converted through it (v210 for
    // yuv422p10); 0 when none. The FFmpeg format of a media format is the one with its
    // layout, else the one conversions go through; AV_PIX_FMT_NONE when none.
    static QuillonAVMediaFoundation::AVMPixelFormatDefinition avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat format);
    static AVPixelFormat ffAVPixelFormatEquivalentForAVMPixelFormat(QuillonAVMediaFoundation::AVMPixelFormatDefinition format);

    // Completes an audio essence so that its encoder can open: codec (PCM signed 16-bit when
    // none), a sample format, rate and channel count the encoder takes, the channel layout,
    // bits and the time base 1/rate. False when its codec has no encoder here.
    static bool ensureAudioMediaEssenceIsValid(FFMAudioMediaEssence& essence);
    // Completes a video essence for the encoder of codecId: codec id, a pixel format the
    // encoder takes (DNxHD: yuv422p up to 8 bits, else yuv422p10, with a DNxHR profile when
    // the size is not one of DNxHD's), time base 1/rate. False when there is no encoder.
    static bool populateOutputVideoEssence(FFMVideoMediaEssence& essence, AVCodecID codecId);

    // avformat_write_header with the options given (may be null), and so that primed sound
    // (AAC) keeps its last samples: where the container counts edits in a movie time scale,
    // the scale is the sound's rate. FFmpeg's status.
    static int writeContainerHeader(AVFormatContext* context, AVDictionary** options);

    // Sends the packet (null drains the decoder) and calls the block once for every frame the
    // decoder gives back, until it wants more input or is drained. Answers 0 then, or
    // FFmpeg's negative status when sending or decoding failed.
    static int enumerateDecodedMediaFramesFromPacket(const AVPacket* packet, AVCodecContext* codec,
                                                     const std::function<void(AVFrame* frame)>& block);
};

}  // namespace outside::QuillonFFmpegToolbox

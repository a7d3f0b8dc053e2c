#pragma once
// Internal: owning handles for FFmpeg objects, error helpers and the encoders every kind
// shares (a video encoder fed from the RGB pattern through swscale, an audio encoder fed
// from the sine pattern through swresample).

#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "mediorb/testmedia/MediaGenerator.hpp"

namespace mediorb::testmedia::detail {

using outside::foundation::Status;

struct CodecContextFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct SwsFree { void operator()(SwsContext* s) const { sws_freeContext(s); } };
struct SwrFree { void operator()(SwrContext* s) const { swr_free(&s); } };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

using Options = std::vector<std::pair<std::string, std::string>>;

Error makeError(ErrorCode code, std::string description, std::string reason = {});
std::string averror(int code);

Status validateVideo(const VideoOptions& video);
Status validateAudio(const AudioOptions& audio);

// A video encoder with the pattern source it converts from.
struct VideoEncoder {
    CodecContextPtr context;
    std::string name;
    FramePtr rgb;    // the pattern, packed RGB24
    FramePtr frame;  // what the encoder takes
    SwsPtr scaler;
    bool grain = false;
    bool lumaRamp = false;
};

// Opens the first encoder of candidates that this FFmpeg has. pixelFormat is used when the
// encoder takes it, else the encoder's first format.
Result<VideoEncoder> openVideoEncoder(const std::vector<std::string>& candidates, AVPixelFormat pixelFormat,
                                      const VideoOptions& video, const Options& encoderOptions,
                                      bool globalHeader);

// Draws pattern frame frameIndex into encoder.frame (pts = frameIndex).
Status fillVideoFrame(VideoEncoder& encoder, int frameIndex);

struct AudioEncoder {
    CodecContextPtr context;
    std::string name;
    FramePtr frame;
    SwrPtr converter;
    int frameSize = 0;  // samples per frame handed to the encoder
    double toneFrequency = kPatternToneFrequency;
};

Result<AudioEncoder> openAudioEncoder(const std::string& encoderName, const AudioOptions& audio, bool globalHeader);

// Fills encoder.frame with count samples of the pattern from sample firstSample on.
Status fillAudioFrame(AudioEncoder& encoder, std::int64_t firstSample, int count);

}  // namespace mediorb::testmedia::detail

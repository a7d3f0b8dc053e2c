#pragma once
// FFmpeg helpers shared by the asset, the reader and the image generator.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace outside::AVFoundation::detail {

using CodecContextPtr = QuillonFFmpegToolbox::FFMCodecContextPtr;
using PacketPtr = QuillonFFmpegToolbox::FFMPacketPtr;
using FramePtr = QuillonFFmpegToolbox::FFMFramePtr;

// Packets read while looking for one stream's first frame, at most.
inline constexpr int kMaximumPacketsForFirstFrame = 4096;

foundation::Result<QuillonFFmpegToolbox::FFMFormatContextRef> openSource(const AVAssetSource& source);
// An opened decoder for the stream, or null.
inline CodecContextPtr openDecoder(const AVStream* stream) { return QuillonFFmpegToolbox::openDecoderForStream(stream); }
// An opened decoder for reading a stream through: it decodes on as many threads as the
// machine has (frames at once where the codec can, else slices), as a reader's caller waits
// on it picture after picture. Null when it does not open.
inline CodecContextPtr openReadingDecoder(const AVStream* stream) { return QuillonFFmpegToolbox::openDecoderForStream(stream, 0); }
// The fixed list of codecs this layer decodes: H.264, HEVC, ProRes, MJPEG, DV, PCM, AAC,
// ALAC and IMA4.
bool codecIsOnReadableList(AVCodecID codec);
// Whether the stream's first packet decodes into a frame.
bool firstPacketDecodes(const AVAssetSource& source, int streamIndex);

// A time counted in a stream's time base; invalid for an unknown stamp, a bad base or a
// value that does not fit.
QuillonAVMediaFoundation::AVMTime timeInTimeBase(std::int64_t value, AVRational base);

foundation::Error avError(std::int64_t code, std::string description, std::string reason = {});

}  // namespace outside::AVFoundation::detail

#pragma once
// A media buffer holding an FFmpeg frame by reference (a decoded picture or audio), or an
// encoded packet by reference (frames a writer takes as they are). Nothing is copied
// unless a caller asks for a copy.

#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMMediaBuffer;
using FFMMediaBufferRef = std::shared_ptr<FFMMediaBuffer>;

class FFMMediaBuffer : public QuillonAVMediaFoundation::AVMMediaBuffer {
public:
    ~FFMMediaBuffer() override;
    FFMMediaBuffer(const FFMMediaBuffer&) = delete;
    FFMMediaBuffer& operator=(const FFMMediaBuffer&) = delete;

    // A decoded picture: a new reference to the frame (copyFrame: a deep copy instead),
    // timed from its presentation stamp and duration in the time base. Null for a null
    // frame or a frame without a picture.
    static FFMMediaBufferRef videoMediaBufferWithFrame(const AVFrame* frame, AVRational timeBase, bool copyFrame = false);
    // Decoded audio the same way; the duration is the frame's sample count at its rate.
    static FFMMediaBufferRef audioMediaBufferWithFrame(const AVFrame* frame, AVRational timeBase, bool copyFrame);
    // An encoded frame (a new reference to the packet) of the media type.
    static FFMMediaBufferRef mediaBufferWithPacket(const AVPacket* packet, QuillonAVMediaFoundation::AVMMediaType mediaType,
                                                   AVRational timeBase);

    // The FFmpeg frame, or null for an encoded buffer.
    const AVFrame* bufferFrame() const { return frame_; }
    // The encoded packet, or null for a decoded buffer.
    const AVPacket* bufferPacket() const { return packet_; }
    AVRational timeBase() const { return timeBase_; }
    // The picture as a pixel buffer over the frame's own memory (made once); null for audio,
    // packets and FFmpeg formats the media layer has no layout for.
    QuillonAVMediaFoundation::AVMPixelBufferRef pixelBuffer() const;

private:
    FFMMediaBuffer(QuillonAVMediaFoundation::AVMMediaType type, const QuillonAVMediaFoundation::AVMTime& pts,
                   const QuillonAVMediaFoundation::AVMTime& duration);
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVRational timeBase_{0, 1};
    mutable QuillonAVMediaFoundation::AVMPixelBufferRef pixelBuffer_;
    mutable std::once_flag pixelBufferOnce_;
};

}  // namespace outside::QuillonFFmpegToolbox

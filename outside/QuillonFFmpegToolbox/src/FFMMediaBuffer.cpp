/*
 * Wraps a decoded frame or a compressed packet as a media buffer with its time and duration. The
 * factory methods convert FFmpeg ticks through stamp, take their own frame or packet object and
 * return null if that fails; the destructor releases it. A frame's pixel buffer is made on first
 * request.
 */
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"

#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
AVMTime stamp(std::int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return kAVMTimeInvalid;
    // The limits are divided by the numerator instead of multiplying the value, so the test itself
    // cannot overflow. A value of 100 in base 1001/30000 passes and becomes 100100/30000.
    if (value > std::numeric_limits<std::int64_t>::max() / base.num ||
        value < std::numeric_limits<std::int64_t>::min() / base.num)
        return kAVMTimeInvalid;
    return AVMTimeMake(value * base.num, base.den);
}

std::int64_t presentationStamp(const AVFrame* frame) {
    // If neither stamp is set, AV_NOPTS_VALUE passes through and stamp turns it into the invalid
    // time.
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

AVFrame* referenceOrCopy(const AVFrame* frame, bool copy) {
    // Cloning a reference-counted frame shares its data, which is cheap. The copy path allocates
    // new storage for a caller that needs data independent of the source.
    if (!copy) return av_frame_clone(frame);
    AVFrame* result = av_frame_alloc();
    if (!result) return nullptr;
    result->format = frame->format;
    result->width = frame->width;
    result->height = frame->height;
    result->nb_samples = frame->nb_samples;
    // av_frame_get_buffer works out its allocation from the format, size, sample count and layout,
    // so these are set before it. If a step fails, av_frame_free also sets the pointer to null,
    // and that is what gets returned.
    if (av_channel_layout_copy(&result->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(result, 0) < 0 ||
        av_frame_copy(result, frame) < 0 || av_frame_copy_props(result, frame) < 0)
        av_frame_free(&result);
    return result;
}
}  // namespace

FFMMediaBuffer::FFMMediaBuffer(AVMMediaType type, const AVMTime& pts, const AVMTime& duration)
    : AVMMediaBuffer(type, pts, duration) {}

FFMMediaBuffer::~FFMMediaBuffer() {
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
}

FFMMediaBufferRef FFMMediaBuffer::videoMediaBufferWithFrame(const AVFrame* frame, AVRational timeBase, bool copyFrame) {
    if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
    const AVMTime duration = frame->pkt_duration > 0 ? stamp(frame->pkt_duration, timeBase) : kAVMTimeInvalid;
    FFMMediaBufferRef buffer(new FFMMediaBuffer(kAVMMediaTypeVideo, stamp(presentationStamp(frame), timeBase), duration));
    buffer->frame_ = referenceOrCopy(frame, copyFrame);
    buffer->timeBase_ = timeBase;
    return buffer->frame_ ? buffer : nullptr;
}

FFMMediaBufferRef FFMMediaBuffer::audioMediaBufferWithFrame(const AVFrame* frame, AVRational timeBase, bool copyFrame) {
    if (!frame || frame->nb_samples <= 0) return nullptr;
    // Audio duration comes from the sample count and not from the packet: 1024 samples at 48000
    // last 1024/48000 seconds, whatever the stream's time base.
    const AVMTime duration = frame->sample_rate > 0 ? AVMTimeMake(frame->nb_samples, frame->sample_rate) : kAVMTimeInvalid;
    FFMMediaBufferRef buffer(new FFMMediaBuffer(kAVMMediaTypeAudio, stamp(presentationStamp(frame), timeBase), duration));
    buffer->frame_ = referenceOrCopy(frame, copyFrame);
    buffer->timeBase_ = timeBase;
    return buffer->frame_ ? buffer : nullptr;
}

// The time comes from pts alone. A packet without one still makes a buffer, with an invalid time.
FFMMediaBufferRef FFMMediaBuffer::mediaBufferWithPacket(const AVPacket* packet, AVMMediaType mediaType, AVRational timeBase) {
    if (!packet) return nullptr;
    const AVMTime duration = packet->duration > 0 ? stamp(packet->duration, timeBase) : kAVMTimeInvalid;
    FFMMediaBufferRef buffer(new FFMMediaBuffer(mediaType, stamp(packet->pts, timeBase), duration));
    buffer->packet_ = av_packet_clone(packet);
    buffer->timeBase_ = timeBase;
    return buffer->packet_ ? buffer : nullptr;
}

AVMPixelBufferRef FFMMediaBuffer::pixelBuffer() const {
    // The first call creates the pixel buffer, and call_once makes concurrent callers wait for
    // that one result. A null result is kept as well and not tried again; a buffer holding a
    // packet has no frame and gives null.
    std::call_once(pixelBufferOnce_, [this] {
        if (frame_ && frame_->width > 0) pixelBuffer_ = AVMPixelBuffer::createReferencingFrame(frame_);
    });
    return pixelBuffer_;
}

}  // namespace outside::QuillonFFmpegToolbox

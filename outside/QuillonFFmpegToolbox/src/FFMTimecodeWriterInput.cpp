// The timecode stream of a writer input of media type timecode: QuickTime 'tmcd' samples
// (4-byte frame numbers) written as they come, one after the other, each one frame of the
// frame quanta long. The mov muxer ties the stream to the first video stream.

#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace outside::QuillonFFmpegToolbox {

bool FFMMediaWriterInput::configureTimecodeInput() {
    const auto quanta = outputSettings().integerValue(kFFMTimecodeFrameQuantaKey, 0);
    if (quanta < 1 || quanta > 255) return false;
    // The packet path numbers samples in the "encoder's" time base; a timecode stream has
    // no encoder, only that time base.
    encoder_.reset(avcodec_alloc_context3(nullptr));
    if (!encoder_) return false;
    encoder_->time_base = AVRational{1, static_cast<int>(quanta)};
    encoder_->framerate = AVRational{static_cast<int>(quanta), 1};
    preEncoded_ = true;
    return true;
}

foundation::Status FFMMediaWriterInput::describeTimecodeStream() {
    if (!encoder_ || !stream_) return ffmError(AVERROR(EINVAL), "The timecode input has no stream");
    stream_->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    stream_->codecpar->codec_id = AV_CODEC_ID_NONE;
    stream_->codecpar->codec_tag = MKTAG('t', 'm', 'c', 'd');
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = encoder_->framerate;
    return {};
}

}  // namespace outside::QuillonFFmpegToolbox

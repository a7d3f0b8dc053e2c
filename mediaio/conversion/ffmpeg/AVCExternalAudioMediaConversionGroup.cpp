/*
 * Turns decoded audio into packets of the output codec: samples are converted to the encoder's
 * sample format, collected in a FIFO, cut into encoder frames, encoded, stamped and written. The
 * output stream must be made first, because that opens the encoder whose format, channel count and
 * rate the resampler and the FIFO are built from. Decoded frames then enter through
 * queueDecodedFrame, and writeQueuedFrames empties the FIFO one encoder frame at a time. Two
 * counters carry time: samplesSent_ stamps frames going into the encoder, currentOutputPTS_
 * follows the packets coming out. The flush comes last, since it drains the encoder.
 */
#include "conversion/ffmpeg/AVCExternalAudioMediaConversionGroup.hpp"

#include <cmath>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "conversion/ffmpeg/AVCExternalMediaFileOutput.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;
using outside::QuillonAVMediaFoundation::AVMOptions;
using outside::QuillonFFmpegToolbox::FFMCodecContextPtr;
using outside::QuillonFFmpegToolbox::FFMFramePtr;

namespace {

// A stream time (start or duration) as a count of samples at the rate; unknown stays unknown.
std::int64_t samplesAtRate(std::int64_t value, AVRational timeBase, int rate) {
    // A zero denominator would divide by zero below, so it counts as unknown too.
    if (value == AV_NOPTS_VALUE || timeBase.den == 0) return AV_NOPTS_VALUE;
    // Computed in double so that a large value times the rate can't overflow an integer. For
    // example 180000 ticks of 1/90000 are 2 seconds, which at 48000 Hz gives 96000 samples.
    const double samples = static_cast<double>(timeBase.num) * static_cast<double>(value) / timeBase.den * rate;
    // The limit lies just below INT64_MAX (about 9.22e18), because casting a double outside the
    // integer's range is undefined. The cast then cuts any fraction toward zero.
    if (!std::isfinite(samples) || std::fabs(samples) > 9.0e18) return AV_NOPTS_VALUE;
    return static_cast<std::int64_t>(samples);
}

}  // namespace

AVCExternalAudioMediaConversionGroup::~AVCExternalAudioMediaConversionGroup() {
    swr_free(&audioResampler_);
    if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
}

std::shared_ptr<AVCExternalAudioMediaConversionGroup>
AVCExternalAudioMediaConversionGroup::externalMediaConversionGroupWithInputStream(AVStream* inputStream,
                                                                                  FFMCodecContextPtr decoder) {
    // makeGroup also sets decodeMethod_; a group without it is passed over by the converter and by
    // processPacket.
    return makeGroup<AVCExternalAudioMediaConversionGroup>(inputStream, std::move(decoder));
}

AVStream* AVCExternalAudioMediaConversionGroup::createOutputStreamFromInputStream(AVStream* inputStream,
                                                                                  AVCExternalMediaFileOutput& output,
                                                                                  const AVMOptions* options) {
    // The base makes the encoder and the stream, then calls back configureOutputStream below. The
    // codec is read from the output here, so a caller that wants another one must set it on the
    // output before this call.
    return createConfiguredOutputStream(inputStream, output.formatContext(), AVMEDIA_TYPE_AUDIO,
                                        output.defaultAudioCodec(), options);
}

bool AVCExternalAudioMediaConversionGroup::configureOutputStream(AVStream* outputStream, AVStream* inputStream,
                                                                 const AVCodec* outputEncodingCodec,
                                                                 AVFormatContext* outputFormatContext,
                                                                 const AVMOptions*) {
    if (!outputStream || !inputStream || !outputEncodingCodec || !outputFormatContext || !encoder_ || !decoder_)
        return false;
    // The format list ends with AV_SAMPLE_FMT_NONE, so that value in first place means an empty
    // list.
    if (!outputEncodingCodec->sample_fmts || outputEncodingCodec->sample_fmts[0] == AV_SAMPLE_FMT_NONE) return false;
    AVCodecContext* E = encoder_.get();
    const AVCodecContext* D = decoder_.get();
    const int channels = D->ch_layout.nb_channels;
    if (channels <= 0 || D->sample_rate <= 0) return false;
    // Kept so that queueDecodedFrame can refuse frames which differ from what the resampler is
    // built for.
    sourceFormat_ = D->sample_fmt;
    sourceChannels_ = channels;

    E->sample_fmt = outputEncodingCodec->sample_fmts[0];
    av_channel_layout_uninit(&E->ch_layout);
    // Only the channel count is taken over; the layout is FFmpeg's default for that count. The old
    // layout is released first because a layout can own memory.
    av_channel_layout_default(&E->ch_layout, channels);
    E->sample_rate = D->sample_rate;
    E->bit_rate = D->bit_rate;
    // One tick is one sample, which lets samplesSent_ serve directly as a frame's pts.
    E->time_base = AVRational{1, D->sample_rate};

    // This is a proposal to the muxer, which may pick another time base when it writes the header;
    // encodeAndWrite therefore rescales its stamps.
    outputStream->time_base = AVRational{1, D->sample_rate};
    outputStream->start_time = samplesAtRate(inputStream->start_time, inputStream->time_base, D->sample_rate);
    outputStream->duration = samplesAtRate(inputStream->duration, inputStream->time_base, D->sample_rate);
    // Opening comes last because the encoder reads its format, layout, rate and time base when it
    // opens.
    return openEncoder(outputStream, outputEncodingCodec, outputFormatContext);
}

bool AVCExternalAudioMediaConversionGroup::buildAudioResamplerWithOptions(const AVMOptions*) {
    if (!inputStream_ || !outputStream_ || !decoder_ || !encoder_) return false;
    const AVCodecContext* D = decoder_.get();
    const AVCodecContext* E = encoder_.get();
    // With equal rates each sample in gives one sample out. queueDecodedFrame relies on this when
    // it sizes its buffer by the input count.
    if (D->sample_rate != E->sample_rate) return false;
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    // Both sides use the default layout of their count, and configureOutputStream gave the encoder
    // the decoder's count, so no channels are mixed.
    av_channel_layout_default(&inputLayout, D->ch_layout.nb_channels);
    av_channel_layout_default(&outputLayout, E->ch_layout.nb_channels);
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(&resampler, &outputLayout, E->sample_fmt, E->sample_rate, &inputLayout,
                                         D->sample_fmt, D->sample_rate, 0, nullptr);
    // The resampler holds its own copies of the layouts by now.
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    if (made < 0 || !resampler || swr_init(resampler) < 0) {
        swr_free(&resampler);
        return false;
    }
    // The old resampler is replaced only once the new one is initialised, so a failed build leaves
    // the former one in place.
    swr_free(&audioResampler_);
    audioResampler_ = resampler;
    return true;
}

bool AVCExternalAudioMediaConversionGroup::buildFIFOQueue() {
    if (!encoder_ || encoder_->ch_layout.nb_channels <= 0) return false;
    // Building the queue again drops the samples still waiting in it.
    if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
    // The queue holds samples after conversion, hence the encoder's format. It starts with room
    // for one sample and is grown as frames arrive.
    fifoQueue_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1);
    return fifoQueue_ != nullptr;
}

int AVCExternalAudioMediaConversionGroup::queuedSampleCount() const {
    return fifoQueue_ ? av_audio_fifo_size(fifoQueue_) : 0;
}

bool AVCExternalAudioMediaConversionGroup::queueIsFull() const {
    if (!fifoQueue_ || !encoder_) return false;
    const int size = av_audio_fifo_size(fifoQueue_);
    // A frame size of 0 means the encoder takes any count, as PCM does, so one sample is enough.
    // With a frame size of 1024, 1023 samples are not full and 1024 are.
    if (encoder_->frame_size < 1) return size > 0;
    return size >= encoder_->frame_size;
}

void AVCExternalAudioMediaConversionGroup::queueDecodedFrame(const AVFrame* frame) {
    // INT64_MAX marks that no frame has come yet; the first call starts the count at 0, even when
    // its frame is empty or null.
    if (currentOutputPTS_ == static_cast<std::uint64_t>(INT64_MAX)) currentOutputPTS_ = 0;
    if (!frame || frame->nb_samples <= 0 || !encoder_ || !fifoQueue_) return;
    // The converter was built for the decoder's layout; other samples would be misread.
    if (frame->format != sourceFormat_ || frame->ch_layout.nb_channels != sourceChannels_) {
        log::error("failed conversion");
        markOutputFailed();
        return;
    }
    std::uint8_t** samples = nullptr;
    const int channels = encoder_->ch_layout.nb_channels;
    // This allocates an array of channel pointers and one block of samples, sized by the input
    // count because the rate doesn't change.
    const bool allocated =
        av_samples_alloc_array_and_samples(&samples, nullptr, channels, frame->nb_samples, encoder_->sample_fmt, 0) >= 0;
    if (!allocated || !audioResampler_) {
        log::error("alloc fail");
        markOutputFailed();
    } else {
        // extended_data is used because it reaches the planes of all channels, also when there are
        // more than the frame's data array can hold.
        const int converted = swr_convert(audioResampler_, samples, frame->nb_samples,
                                          const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        // Otherwise the queue is grown to its total new size, not by an increment: 300 waiting
        // plus 1024 converted asks for 1324. A short write counts as a failure, since samples
        // would be lost.
        if (converted < 0) {
            log::error("failed conversion");
            markOutputFailed();
        } else if (av_audio_fifo_realloc(fifoQueue_, av_audio_fifo_size(fifoQueue_) + converted) < 0 ||
                   av_audio_fifo_write(fifoQueue_, reinterpret_cast<void**>(samples), converted) < converted) {
            log::error("Error writing to the queue");
            markOutputFailed();
        }
    }
    // The sample block hangs on the first pointer and must go before the array that holds it.
    // After a failed allocation there may be no array to look into.
    if (samples) av_freep(&samples[0]);
    av_freep(&samples);
}

bool AVCExternalAudioMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) {
    // A frame of 1500 samples for an encoder that takes 1024 writes one encoder frame and leaves
    // 476 queued for the next call.
    queueDecodedFrame(frame);
    writeQueuedFrames(outputContext, false);
    return false;
}

void AVCExternalAudioMediaConversionGroup::writeQueuedFrames(AVFormatContext* outputContext, bool includingShortFrame) {
    // Every round takes samples out of the queue; a round that takes none has failed.
    while (includingShortFrame ? queuedSampleCount() > 0 : queueIsFull()) {
        // Progress is judged by the queue size and not by the return value, which is also false
        // when the encoder merely holds its packet back. Without this check a round that takes
        // nothing would loop forever.
        const int before = queuedSampleCount();
        encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(outputContext);
        if (queuedSampleCount() >= before) {
            markOutputFailed();
            return;
        }
    }
}

bool AVCExternalAudioMediaConversionGroup::configureOutputFrame(FFMFramePtr& frame, int frameSize) {
    frame.reset(av_frame_alloc());
    if (!frame || !encoder_ || frameSize <= 0) return false;
    // The sample count, layout and format must be set before av_frame_get_buffer, which derives
    // the buffer sizes from them.
    frame->nb_samples = frameSize;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0) return false;
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    return av_frame_get_buffer(frame.get(), 0) >= 0;
}

int AVCExternalAudioMediaConversionGroup::encodeAndWrite(const AVFrame* frame, AVFormatContext* outputContext) {
    int written = 0;
    // The lambda runs once for each packet the encoder gives back, which may be none or several
    // per frame. A packet the muxer refuses isn't counted, but it doesn't make the result -1;
    // writePacket marks that failure.
    const int taken = encodeFrame(frame, [&](AVPacket* packet) {
        // Needed here as well for a flush that comes before any frame was queued.
        if (currentOutputPTS_ == static_cast<std::uint64_t>(INT64_MAX)) currentOutputPTS_ = 0;
        // For example 1024 ticks of 1/48000 become 21 in a stream counting milliseconds.
        const std::int64_t duration = av_rescale_q(packet->duration, encoder_->time_base, outputStream_->time_base);
        // An encoder that primes its output (AAC) stamps its first packets before zero; the
        // muxer then writes an edit that hides the priming, so the sound lasts as long as
        // the samples that went in. Other encoders are stamped from zero as they come.
        if (packet->pts != AV_NOPTS_VALUE && encoder_->initial_padding > 0)
            packet->pts = av_rescale_q(packet->pts, encoder_->time_base, outputStream_->time_base);
        else
            packet->pts = static_cast<std::int64_t>(currentOutputPTS_);
        // Audio packets leave the encoder in playing order, so decoding and presentation times are
        // the same.
        packet->dts = packet->pts;
        packet->duration = duration;
        packet->stream_index = outputStream_->index;
        // The counter is unsigned, so a negative duration must not be added. It advances by the
        // local copy and also when the encoder's own stamp was used.
        currentOutputPTS_ += static_cast<std::uint64_t>(duration > 0 ? duration : 0);
        if (writePacket(packet, outputContext, "Write audio frame error")) written += 1;
    });
    return taken < 0 ? -1 : written;
}

bool AVCExternalAudioMediaConversionGroup::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(
    AVFormatContext* outputContext) {
    // Nothing is marked as failed here; writeQueuedFrames sees that the queue didn't shrink and
    // marks it.
    if (!fifoQueue_ || !encoderIsOpen() || !outputStream_ || !outputContext) return false;
    int count = av_audio_fifo_size(fifoQueue_);
    // With 2500 samples waiting and a frame size of 1024, the rounds of a flush take 1024, 1024
    // and 452. An encoder without a frame size gets the whole queue at once.
    if (encoder_->frame_size > 0 && count > encoder_->frame_size) count = encoder_->frame_size;
    FFMFramePtr frame;
    if (count <= 0 || !configureOutputFrame(frame, count)) return false;
    if (av_audio_fifo_read(fifoQueue_, reinterpret_cast<void**>(frame->data), count) < count) {
        markOutputFailed();
        return false;
    }
    // The stamp is the number of samples sent before this frame: 0, 1024, 2048 and so on. It
    // advances before encoding because the samples have already left the queue.
    frame->pts = samplesSent_;
    samplesSent_ += count;
    const int written = encodeAndWrite(frame.get(), outputContext);
    if (written < 0) {
        log::error("Encode error");
        markOutputFailed();
        return false;
    }
    // False may also mean that the encoder kept the samples and gave no packet yet.
    return written > 0 && !outputFailed_;
}

void AVCExternalAudioMediaConversionGroup::flushOutputToContext(AVFormatContext* outputContext) {
    if (!encoderIsOpen() || !outputStream_ || !outputContext) return;
    // The last samples go out as a shorter frame, and what the encoder still holds follows:
    // a conversion keeps every sample it decoded.
    writeQueuedFrames(outputContext, true);
    // A null frame ends the encoder's input, so this must follow the last queued samples.
    if (encodeAndWrite(nullptr, outputContext) < 0) markOutputFailed();
}

bool AVCExternalAudioMediaConversionGroup::processPacket(const AVPacket* packet, AVFormatContext*) {
    if (!decodeMethod_ || !decoder_) return false;
    // The samples stay in the queue until a later passDecodedFrameToWriteQueue or the flush writes
    // them.
    decodeMethod_(packet, decoder_.get(), [&](AVFrame* frame) { queueDecodedFrame(frame); });
    return false;
}

}  // namespace mediorb

/*
 * Holds what the groups of all stream kinds share: making the output stream with its encoder,
 * opening that encoder, running frames through it and handing packets to the muxer.
 * createConfiguredOutputStream allocates both and then calls the virtual configureOutputStream,
 * where a subclass sets the encoder's fields and finishes with openEncoder. While converting,
 * encodeFrame passes each packet to a callback of the subclass, which stamps it and calls
 * writePacket. The virtual operations here do nothing, so a subclass overrides those it supports.
 */
#include "conversion/ffmpeg/AVCExternalMediaConversionGroup.hpp"

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;
using outside::QuillonAVMediaFoundation::AVMOptions;
using outside::QuillonFFmpegToolbox::FFMCodecContextPtr;
using outside::QuillonFFmpegToolbox::FFMPacketPtr;

// The stream is borrowed from the demuxer's context, which must outlive the group's use of it; the
// decoder is owned.
AVCExternalMediaConversionGroup::AVCExternalMediaConversionGroup(AVStream* inputStream, FFMCodecContextPtr decoder)
    : inputStream_(inputStream), decoder_(std::move(decoder)) {}

AVCExternalMediaConversionGroup::~AVCExternalMediaConversionGroup() = default;

std::shared_ptr<AVCExternalMediaConversionGroup> AVCExternalMediaConversionGroup::externalMediaConversionGroupWithInputStream(
    AVStream* inputStream, FFMCodecContextPtr decoder) {
    // The constructor is protected, so make_shared can't reach it. decodeMethod_ stays null here,
    // and the converter therefore decodes nothing for such a group.
    return std::shared_ptr<AVCExternalMediaConversionGroup>(
        new AVCExternalMediaConversionGroup(inputStream, std::move(decoder)));
}

AVStream* AVCExternalMediaConversionGroup::createOutputStreamFromInputStream(AVStream*, AVCExternalMediaFileOutput&,
                                                                             const AVMOptions*) {
    return nullptr;
}

bool AVCExternalMediaConversionGroup::configureOutputStream(AVStream*, AVStream*, const AVCodec*, AVFormatContext*,
                                                            const AVMOptions*) {
    return false;
}

bool AVCExternalMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame*, AVFormatContext*) { return false; }

bool AVCExternalMediaConversionGroup::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext*) {
    return false;
}

void AVCExternalMediaConversionGroup::flushOutputToContext(AVFormatContext*) {}

bool AVCExternalMediaConversionGroup::queueIsFull() const { return false; }

bool AVCExternalMediaConversionGroup::processPacket(const AVPacket*, AVFormatContext*) { return false; }

int AVCExternalMediaConversionGroup::decodeWithSendAndReceive(const AVPacket* packet, AVCodecContext* decoder,
                                                              const std::function<void(AVFrame*)>& block) {
    // This is static and has the signature of DecodeMethod, so makeGroup can store it as a plain
    // function pointer.
    return outside::QuillonFFmpegToolbox::FFMBase::enumerateDecodedMediaFramesFromPacket(packet, decoder, block);
}

AVStream* AVCExternalMediaConversionGroup::createConfiguredOutputStream(AVStream* inputStream,
                                                                        AVFormatContext* outputFormatContext,
                                                                        AVMediaType kind, AVCodecID codecId,
                                                                        const AVMOptions* options) {
    // The decoder is required because configureOutputStream takes the encoder's settings from it.
    if (!outputFormatContext || !outputFormatContext->oformat || !inputStream || !decoder_ ||
        inputStream->codecpar->codec_type != kind || codecId == AV_CODEC_ID_NONE)
        return nullptr;
    const AVCodec* encoder = avcodec_find_encoder(codecId);
    if (!encoder) return nullptr;
    // The encoder is allocated before the stream because a stream, once made, stays in the muxer's
    // context. When no stream can be made, the encoder is dropped again, so encoderIsOpen()
    // answers false.
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!encoder_) return nullptr;
    AVStream* stream = avformat_new_stream(outputFormatContext, nullptr);
    if (!stream) {
        encoder_.reset();
        return nullptr;
    }
    // Set before the configuration runs, so the subclass can already rely on it.
    outputStream_ = stream;
    // A stream whose encoder did not open is still answered: encoderIsOpen() tells.
    configureOutputStream(stream, inputStream, encoder, outputFormatContext, options);
    return stream;
}

bool AVCExternalMediaConversionGroup::openEncoder(AVStream* outputStream, const AVCodec* encoder,
                                                  AVFormatContext* outputFormatContext) {
    // The flag only works when set before opening; it makes the encoder put its headers into
    // extradata instead of the packets.
    if (outputFormatContext->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // As many threads as FFmpeg chooses; pictures an encoder holds back come out in the flush.
    encoder_->thread_count = 0;
    if (avcodec_open2(encoder_.get(), encoder, nullptr) < 0) {
        log::error("Failed to open the codec");
        return false;
    }
    // Copied after opening, because the encoder fills in fields such as extradata only then, and
    // the muxer needs them for its header.
    if (avcodec_parameters_from_context(outputStream->codecpar, encoder_.get()) < 0) return false;
    return true;
}

int AVCExternalMediaConversionGroup::encodeFrame(const AVFrame* frame, const std::function<void(AVPacket*)>& take) {
    // The loop below empties the encoder after each send, so it has room for the next frame.
    int status = avcodec_send_frame(encoder_.get(), frame);
    // Draining an encoder a second time answers AVERROR_EOF, which is accepted and yields no
    // packets. The same status for a real frame is an error, as its samples or picture would be
    // lost.
    if (status < 0 && !(frame == nullptr && status == AVERROR_EOF)) return -1;
    FFMPacketPtr packet(av_packet_alloc());
    if (!packet) return -1;
    int taken = 0;
    for (;;) {
        status = avcodec_receive_packet(encoder_.get(), packet.get());
        // EAGAIN means the encoder wants more input, EOF that it is fully drained; both end the
        // round normally.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        // Packets taken before the error have already gone to the callback, although the answer is
        // -1.
        if (status < 0) return -1;
        take(packet.get());
        // The one packet is reused for each round. If the muxer took over its data, it is blank
        // already and this does nothing.
        av_packet_unref(packet.get());
        taken += 1;
    }
    return taken;
}

bool AVCExternalMediaConversionGroup::writePacket(AVPacket* packet, AVFormatContext* outputContext,
                                                  const char* failureMessage) {
    // The muxer takes over the packet's data and may hold it back to interleave the streams by
    // dts. The packet must be stamped completely before this call and not be read after it.
    if (av_interleaved_write_frame(outputContext, packet) < 0) {
        log::error("{}", failureMessage);
        markOutputFailed();
        return false;
    }
    return true;
}

}  // namespace mediorb

/*
 * Re-encodes one video stream picture by picture. configureOutputStream has to succeed first: it
 * notes the decoder's picture shape, settles the encoder's format, size and rate, and builds the
 * scaler and its one reusable frame if the two sides differ. After that processPacket decodes a
 * packet and hands its frames to passDecodedFrameToWriteQueue, which checks, scales and renumbers
 * them, and encodeAndWrite stamps and writes the packets that come back. Pictures going in are
 * numbered by framesEncoded_ and packets going out by framesWritten_, so source timestamps do not
 * reach the output packets. flushOutputToContext comes last and empties the encoder.
 */
#include "conversion/ffmpeg/AVCExternalVideoMediaConversionGroup.hpp"

#include <string_view>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "conversion/ffmpeg/AVCExternalMediaFileOutput.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;
using outside::QuillonAVMediaFoundation::AVMOptions;
using outside::QuillonFFmpegToolbox::FFMBase;
using outside::QuillonFFmpegToolbox::FFMCodecContextPtr;
using outside::QuillonFFmpegToolbox::FFMFramePtr;
using outside::QuillonFFmpegToolbox::FFMVideoMediaEssence;

namespace {

bool rationalIsUsable(AVRational value) { return value.num > 0 && value.den > 0; }

// The stream's real frame rate, else its average one, else 25 frames a second: packets are
// numbered at this rate, so it must never be zero.
AVRational numberingRate(const AVStream* stream) {
    if (rationalIsUsable(stream->r_frame_rate)) return stream->r_frame_rate;
    const AVRational playback = FFMBase::playbackFrameRateOfStream(stream);
    return rationalIsUsable(playback) ? playback : AVRational{25, 1};
}

// A pixel format the encoder takes, as close to the wanted one as its list allows.
AVPixelFormat pixelFormatTakenByEncoder(const AVCodec* encoder, AVPixelFormat wanted) {
    // A null list means that the encoder names no restriction, so the wanted format stands.
    if (!encoder->pix_fmts) return wanted;
    for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == wanted) return wanted;
    // The wanted format goes in through the essence and the chosen one is read back from the same
    // object. If no choice can be made, the wanted format is returned even though the list lacks
    // it.
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setFFPixelFormat(wanted);
    if (!FFMBase::populateOutputVideoEssence(*essence, encoder->id)) return wanted;
    return essence->ffPixelFormat();
}

}  // namespace

// The buffer comes from av_mallocz, so it has to go back through av_free and not delete.
void AVCExternalVideoMediaConversionGroup::BufferFree::operator()(std::uint8_t* bytes) const { av_free(bytes); }

// sws_freeContext accepts null, which is what a group that never scaled holds. The frame and its
// pixel buffer are released by their own smart pointers.
AVCExternalVideoMediaConversionGroup::~AVCExternalVideoMediaConversionGroup() { sws_freeContext(resizeContext_); }

std::shared_ptr<AVCExternalVideoMediaConversionGroup>
AVCExternalVideoMediaConversionGroup::externalMediaConversionGroupWithInputStream(AVStream* inputStream,
                                                                                  FFMCodecContextPtr decoder) {
    return makeGroup<AVCExternalVideoMediaConversionGroup>(inputStream, std::move(decoder));
}

AVStream* AVCExternalVideoMediaConversionGroup::createOutputStreamFromInputStream(AVStream* inputStream,
                                                                                  AVCExternalMediaFileOutput& output,
                                                                                  const AVMOptions* options) {
    return createConfiguredOutputStream(inputStream, output.formatContext(), AVMEDIA_TYPE_VIDEO,
                                        output.defaultVideoCodec(), options);
}

AVStream* AVCExternalVideoMediaConversionGroup::createOutputStreamFromInputStream(AVStream*, const AVMOptions*) {
    // This overload is given no output, hence no format context or default codec to build a stream
    // from.
    return nullptr;
}

bool AVCExternalVideoMediaConversionGroup::configureOutputStream(AVStream* outputStream, AVStream* inputStream,
                                                                 const AVCodec* outputEncodingCodec,
                                                                 AVFormatContext* outputFormatContext,
                                                                 const AVMOptions*) {
    if (!outputStream || !inputStream || !outputEncodingCodec || !outputFormatContext || !encoder_ || !decoder_)
        return false;
    AVCodecContext* E = encoder_.get();
    const AVCodecContext* D = decoder_.get();
    // Kept for the check in passDecodedFrameToWriteQueue: the scaler is built for exactly this
    // shape and reads sourceHeight_ rows from each picture.
    sourceWidth_ = D->width;
    sourceHeight_ = D->height;
    sourceFormat_ = D->pix_fmt;
    E->width = D->width;
    E->height = D->height;

    if (outputEncodingCodec->supported_framerates &&
        !FFMBase::avRationalValueWasFoundInList(inputStream->time_base, outputEncodingCodec->supported_framerates))
        log::warning("source timebase cannot be used");

    const AVRational rate = numberingRate(inputStream);
    outputStream->start_time = inputStream->start_time;
    // stampPacket inverts this rate to get the length of one frame, so it must be the checked
    // value; a raw stream rate of 0/0 would have no inverse.
    outputStream->r_frame_rate = rate;
    outputStream->avg_frame_rate = inputStream->avg_frame_rate;
    outputStream->time_base = inputStream->time_base;
    // MXF counts its pictures in edit units of one frame: it takes no finer time base.
    if (std::string_view(outputFormatContext->oformat->name).starts_with("mxf"))
        outputStream->time_base = av_inv_q(rate);
    // The output may tick differently from the input, so the length is converted. With an input
    // time base of 1/90000 and MXF at 25 frames a second, 900000 ticks become 250. AV_NOPTS_VALUE
    // is a marker and not a length, so it is passed on unconverted.
    outputStream->duration = inputStream->duration == AV_NOPTS_VALUE
                                 ? AV_NOPTS_VALUE
                                 : av_rescale_q(inputStream->duration, inputStream->time_base, outputStream->time_base);
    E->framerate = rate;
    // One tick is one picture, which is why passDecodedFrameToWriteQueue can use a plain picture
    // count as the timestamp. At 30000/1001 the tick is 1001/30000 of a second.
    E->time_base = av_inv_q(rate);
    // The source's start timecode (the demuxer gives its timecode track's start to the
    // pictures) goes to the muxer, which writes it as QuickTime and MPEG-4 files keep it,
    // on a timecode track of its own, or in an MXF file's header; the text keeps the
    // drop-frame mark.
    if (const AVDictionaryEntry* start = av_dict_get(inputStream->metadata, "timecode", nullptr, 0))
        av_dict_set(&outputStream->metadata, "timecode", start->value, 0);

    switch (outputEncodingCodec->id) {
        case AV_CODEC_ID_RAWVIDEO:
            E->pix_fmt = AV_PIX_FMT_YUV422P;
            E->bit_rate = D->bit_rate;
            break;
        case AV_CODEC_ID_DNXHD:
            E->pix_fmt = AV_PIX_FMT_YUV422P;
            E->bit_rate = kDNxHDBitRate;
            // The size is fixed whatever the source has, so a 1280 x 720 source makes
            // frameConversionIsNeededForSourceCodec true below and is scaled up.
            E->width = 1920;
            E->height = 1080;
            E->qmin = 0;
            E->qmax = 2;
            break;
        case AV_CODEC_ID_DVVIDEO:
            E->pix_fmt = AV_PIX_FMT_YUV422P;
            break;
        default:
            // 4:2:0 where the encoder takes it; ProRes and the like get their nearest format.
            E->pix_fmt = pixelFormatTakenByEncoder(outputEncodingCodec, AV_PIX_FMT_YUV420P);
            E->bit_rate = D->bit_rate;
            E->gop_size = D->gop_size;
            // Without B-frames packets leave the encoder in display order, which stampPacket
            // relies on when it gives each packet equal pts and dts.
            E->max_b_frames = 0;
            E->qmin = 2;
            E->qmax = 10;
            break;
    }
    // The shape of a pixel holds only while the size is unchanged. A 720 x 576 picture with 16:15
    // pixels shows as 4:3; stretched to 1920 x 1080 it would need 3:4 pixels, so the old ratio is
    // not copied. A numerator of 0 means that the ratio is unknown.
    if (D->sample_aspect_ratio.num > 0 && E->width == D->width && E->height == D->height)
        E->sample_aspect_ratio = D->sample_aspect_ratio;
    // The source's colour description goes with its pictures to the encoder and the
    // container. Converting the pictures keeps their primaries and transfer; it keeps the
    // matrix between YCbCr formats only (RGB pictures are converted by another one), and
    // the range unless the source's format fixes full range (the conversion then narrows it).
    E->color_primaries = D->color_primaries;
    E->color_trc = D->color_trc;
    // The descriptor is null for an unset pixel format; such a source is treated as not RGB.
    const AVPixFmtDescriptor* source = av_pix_fmt_desc_get(D->pix_fmt);
    const bool sourceIsRGB = source && (source->flags & AV_PIX_FMT_FLAG_RGB);
    if (!sourceIsRGB && D->colorspace != AVCOL_SPC_RGB) E->colorspace = D->colorspace;
    const bool fullRangeFormat = D->pix_fmt == AV_PIX_FMT_YUVJ420P || D->pix_fmt == AV_PIX_FMT_YUVJ422P ||
                                 D->pix_fmt == AV_PIX_FMT_YUVJ444P || D->pix_fmt == AV_PIX_FMT_YUVJ440P ||
                                 D->pix_fmt == AV_PIX_FMT_YUVJ411P;
    // A range left unspecified here is also left alone on each picture in
    // passDecodedFrameToWriteQueue, which copies only specified values.
    if (!sourceIsRGB && (!fullRangeFormat || D->pix_fmt == E->pix_fmt)) E->color_range = D->color_range;

    // This has to follow the switch above, which may change the encoder's size and format. A
    // non-null resizeContext_ is later the sign that pictures must be scaled.
    if (frameConversionIsNeededForSourceCodec(D, E)) {
        // Configuring again replaces the context, so an earlier one is released first.
        sws_freeContext(resizeContext_);
        resizeContext_ = sws_getContext(D->width, D->height, D->pix_fmt, E->width, E->height, E->pix_fmt, SWS_BICUBIC,
                                        nullptr, nullptr, nullptr);
        // Alignment 1 packs the rows without padding: 1920 x 1080 in YUV422P takes 1920 * 1080 * 2
        // = 4,147,200 bytes. An error comes back negative, leaves the buffer null and is caught by
        // the check below.
        const int size = av_image_get_buffer_size(E->pix_fmt, E->width, E->height, 1);
        resizeFrameBuffer_.reset(size > 0 ? static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(size))) : nullptr);
        resizeFrameBufferSize_ = resizeFrameBuffer_ ? static_cast<std::size_t>(size) : 0;
        resizeFrame_.reset(av_frame_alloc());
        if (!resizeContext_ || !resizeFrameBuffer_ || !resizeFrame_) {
            log::error("Failed to open the codec");
            return false;
        }
        resizeFrame_->format = E->pix_fmt;
        resizeFrame_->width = E->width;
        resizeFrame_->height = E->height;
        // Points the frame's planes into resizeFrameBuffer_, which the group owns; the frame holds
        // no pixel memory itself. The alignment must equal the one used for the size above, or the
        // planes could run past the buffer.
        if (av_image_fill_arrays(resizeFrame_->data, resizeFrame_->linesize, resizeFrameBuffer_.get(), E->pix_fmt,
                                 E->width, E->height, 1) < 0)
            return false;
    }
    // An encoder takes its settings when it is opened, so this step stays behind all the
    // assignments to E.
    return openEncoder(outputStream, outputEncodingCodec, outputFormatContext);
}

bool AVCExternalVideoMediaConversionGroup::frameConversionIsNeededForSourceCodec(const AVCodecContext* sourceCodec,
                                                                                 const AVCodecContext* outputCodecContext) {
    return sourceCodec->pix_fmt != outputCodecContext->pix_fmt || sourceCodec->width != outputCodecContext->width ||
           sourceCodec->height != outputCodecContext->height;
}

bool AVCExternalVideoMediaConversionGroup::convertDataHeldInFrame(const AVFrame* sourceFrame, AVFrame* destinationFrame) {
    if (!resizeContext_ || !sourceFrame || !destinationFrame) return false;
    // The picture is passed as a single slice starting at row 0, so the source frame must really
    // have sourceHeight_ rows.
    return sws_scale(resizeContext_, sourceFrame->data, sourceFrame->linesize, 0, sourceHeight_, destinationFrame->data,
                     destinationFrame->linesize) > 0;
}

void AVCExternalVideoMediaConversionGroup::stampPacket(AVPacket* packet) const {
    // Each stamp is worked out from the packet count and not by adding durations, so rounding does
    // not build up. At 25 frames a second in a time base of 1/90000, packet 3 gets pts 10800 and
    // duration 3600. At 30000/1001 in 1/1000, packets 1, 2 and 3 get 33, 67 and 100. The stream's
    // time base is read afresh for each packet because a muxer may change it when it writes its
    // header.
    const AVRational frameDuration = av_inv_q(outputStream_->r_frame_rate);
    packet->pts = av_rescale_q(static_cast<std::int64_t>(framesWritten_), frameDuration, outputStream_->time_base);
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(1, frameDuration, outputStream_->time_base);
    packet->stream_index = outputStream_->index;
}

int AVCExternalVideoMediaConversionGroup::encodeAndWrite(const AVFrame* frame, AVFormatContext* outputContext) {
    int written = 0;
    // The callback runs once for each packet the encoder gives back, which may be none for a
    // picture it holds or several while draining.
    const int taken = encodeFrame(frame, [&](AVPacket* packet) {
        // Noted once, at the first packet that arrives while a picture is being encoded. The
        // values are those of the picture just sent in, which need not be the one inside the
        // packet if the encoder delays. If packets come only while draining, both stay at
        // AV_NOPTS_VALUE.
        if (frame && !firstValidFrameSeen_) {
            firstValidFrameSeen_ = true;
            if (currentFramePts_ != AV_NOPTS_VALUE) ptsOfFirstValidFrame_ = static_cast<std::uint64_t>(currentFramePts_);
            if (currentFrameDts_ != AV_NOPTS_VALUE) dtsOfFirstValidFrame_ = static_cast<std::uint64_t>(currentFrameDts_);
        }
        // Whenever a packet comes, the run of held pictures has ended.
        framesSinceLastEncode_ = 0;
        ptsOfFirstQueuedPacket_ = 0;
        dtsOfFirstQueuedPacket_ = 0;
        stampPacket(packet);
        if (outputStream_->time_base.den != 0)
            log::debug("{:f}", static_cast<double>(packet->pts) / outputStream_->time_base.den);
        if (!frame && packet->pts == outputStream_->duration) log::info("duration has been met");
        // Only a written packet uses up its number; after a failed write the next packet is
        // stamped with the same one, so the numbering has no gap.
        if (writePacket(packet, outputContext, "Write video frame error")) {
            framesWritten_ += 1;
            written += 1;
        }
    });
    // A packet that could not be written only lowers the count; -1 stands for a failure of the
    // encoder itself.
    return taken < 0 ? -1 : written;
}

// True means that at least one packet was written and the output has not failed. False is not
// always an error: it is also the answer for a picture that the encoder is still holding.
bool AVCExternalVideoMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) {
    if (!frame || !outputContext || !outputStream_ || !encoderIsOpen()) return false;
    // A picture of another shape than the decoder announced would be read past its planes.
    if (frame->width != sourceWidth_ || frame->height != sourceHeight_ || frame->format != sourceFormat_) {
        log::error("A decoded picture of {}x{} does not match its stream's {}x{}", frame->width, frame->height,
                   sourceWidth_, sourceHeight_);
        markOutputFailed();
        return false;
    }
    // Saved before the renumbering below, because without scaling picture is this same frame and
    // its pts is overwritten.
    currentFramePts_ = frame->pts;
    currentFrameDts_ = frame->pkt_dts;
    AVFrame* picture = frame;
    if (resizeContext_) {
        if (!convertDataHeldInFrame(frame, resizeFrame_.get())) {
            markOutputFailed();
            return false;
        }
        // The same frame is filled anew for each scaled picture, so its contents last only until
        // the next one.
        picture = resizeFrame_.get();
    }
    // The encoder sees an even count and no source gaps: source stamps 0, 3600 and 10800 go in as
    // 0, 1 and 2.
    picture->pts = static_cast<std::int64_t>(framesEncoded_);
    // A decoded frame carries the type it had in the source, which an encoder may take as a
    // request for the same type. Clearing it leaves the choice to the encoder.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    // Some encoders (ProRes) write each frame's header from the frame's own description.
    const AVCodecContext* E = encoder_.get();
    if (E->color_primaries != AVCOL_PRI_UNSPECIFIED) picture->color_primaries = E->color_primaries;
    if (E->color_trc != AVCOL_TRC_UNSPECIFIED) picture->color_trc = E->color_trc;
    if (E->colorspace != AVCOL_SPC_UNSPECIFIED) picture->colorspace = E->colorspace;
    if (E->color_range != AVCOL_RANGE_UNSPECIFIED) picture->color_range = E->color_range;
    const int written = encodeAndWrite(picture, outputContext);
    if (written < 0) {
        log::error("Encode error");
        markOutputFailed();
        return false;
    }
    // Counted only after the encoder took the picture, so an error does not move the numbering on.
    framesEncoded_ += 1;
    if (written == 0) {
        // The first picture of a held run leaves its timestamps here, and later ones only raise
        // the count. If pictures 0 and 1 are held, the count goes to 1 and then 2; a packet
        // arriving with picture 2 sets it back to 0 in encodeAndWrite.
        if (framesSinceLastEncode_ == 0) {
            ptsOfFirstQueuedPacket_ = static_cast<std::uint64_t>(currentFramePts_);
            dtsOfFirstQueuedPacket_ = static_cast<std::uint64_t>(currentFrameDts_);
        }
        framesSinceLastEncode_ += 1;
        return false;
    }
    return !outputFailed_;
}

bool AVCExternalVideoMediaConversionGroup::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext*) {
    // Packets are written as soon as the encoder returns them, so there is no queue to empty here.
    return false;
}

void AVCExternalVideoMediaConversionGroup::flushOutputToContext(AVFormatContext* outputContext) {
    if (!outputContext || !outputStream_ || !encoderIsOpen()) return;
    // A null frame tells the encoder that no more pictures follow, so this belongs after the last
    // packet has been processed. The drained packets continue the numbering of framesWritten_.
    if (encodeAndWrite(nullptr, outputContext) < 0) markOutputFailed();
}

bool AVCExternalVideoMediaConversionGroup::processPacket(const AVPacket* packet, AVFormatContext* outputContext) {
    // A group without a decode method or decoder ignores the packet and does not report it as a
    // failure.
    if (!decodeMethod_ || !decoder_) return true;
    bool result = true;
    // The lambda refers to the local result, so it must not be kept beyond this call.
    decodeMethod_(packet, decoder_.get(), [&](AVFrame* frame) { result = passDecodedFrameToWriteQueue(frame, outputContext); });
    return result;
}

}  // namespace mediorb

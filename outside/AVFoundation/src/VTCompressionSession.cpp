#include "outside/AVFoundation/VTCompressionSession.hpp"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "Decoding.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;

namespace {
constexpr AVRational kTimeBase{1, 90000};

struct EncoderChoice {
    const char* name = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int profile = FF_PROFILE_UNKNOWN;
};

EncoderChoice encoderFor(FourCharCode codec) {
    auto is = [codec](const char* n) { return codec == makeFourCharCode(n[0], n[1], n[2], n[3]); };
    if (is("avc1")) return {"libx264", AV_PIX_FMT_YUV420P};
    if (is("hvc1")) return {"libx265", AV_PIX_FMT_YUV420P};
    if (is("jpeg")) return {"mjpeg", AV_PIX_FMT_YUVJ422P};
    if (is("apco")) return {"prores_ks", AV_PIX_FMT_YUV422P10LE, FF_PROFILE_PRORES_PROXY};
    if (is("apcs")) return {"prores_ks", AV_PIX_FMT_YUV422P10LE, FF_PROFILE_PRORES_LT};
    if (is("apcn")) return {"prores_ks", AV_PIX_FMT_YUV422P10LE, FF_PROFILE_PRORES_STANDARD};
    if (is("apch")) return {"prores_ks", AV_PIX_FMT_YUV422P10LE, FF_PROFILE_PRORES_HQ};
    if (is("ap4h")) return {"prores_ks", AV_PIX_FMT_YUV444P10LE, FF_PROFILE_PRORES_4444};
    if (is("ap4x")) return {"prores_ks", AV_PIX_FMT_YUV444P10LE, FF_PROFILE_PRORES_XQ};
    return {};
}

std::int64_t ticksOf(const CMTime& time) {
    if (!time.isValid() || time.timescale <= 0) return AV_NOPTS_VALUE;
    return av_rescale_q(time.value, AVRational{1, time.timescale}, kTimeBase);
}
}  // namespace

struct VTCompressionSession::State {
    std::mutex mutex;
    detail::CodecContextPtr encoder;
    SwsContext* scaler = nullptr;
    CMFormatDescriptionRef description;
    bool invalidated = false;
    std::int64_t nextPts = 0;
    ~State() { sws_freeContext(scaler); }
};

foundation::Result<std::shared_ptr<VTCompressionSession>> VTCompressionSession::create(int width, int height, FourCharCode codecType,
                                                                                      const AVMOptions&, VTCompressionOutputCallback callback,
                                                                                      void* refCon) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "frame size out of range");
    const EncoderChoice choice = encoderFor(codecType);
    const AVCodec* codec = choice.name ? avcodec_find_encoder_by_name(choice.name) : nullptr;
    if (!codec)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made",
                               "no encoder for " + fourCharCodeString(codecType));
    std::shared_ptr<VTCompressionSession> session(new VTCompressionSession());
    session->width_ = width;
    session->height_ = height;
    session->codecType_ = codecType;
    session->callback_ = callback;
    session->refCon_ = refCon;
    session->state_ = std::make_unique<State>();
    detail::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "no memory");
    context->width = width;
    context->height = height;
    context->pix_fmt = choice.format;
    context->time_base = kTimeBase;
    context->framerate = AVRational{25, 1};
    // prores_ks takes its profile (and so the tag it writes) only from its own option.
    if (choice.profile != FF_PROFILE_UNKNOWN) {
        context->profile = choice.profile;
        av_opt_set_int(context->priv_data, "profile", choice.profile, 0);
    }
    // Every encoder runs on the machine's threads, by frame or slice as it can.
    context->thread_count = 0;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "the encoder did not open");
    session->state_->encoder = std::move(context);
    auto description = std::make_shared<CMFormatDescription>();
    description->mediaType = kCMMediaType_Video;
    description->mediaSubType = codecType;
    description->width = width;
    description->height = height;
    session->state_->description = std::move(description);
    return session;
}

VTCompressionSession::~VTCompressionSession() = default;

foundation::Status VTCompressionSession::drain(void* sourceFrameRefCon) {
    auto& state = *state_;
    detail::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int received = avcodec_receive_packet(state.encoder.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
        if (received < 0) {
            if (callback_) callback_(refCon_, sourceFrameRefCon, received, 0, nullptr);
            return detail::avError(AVErrorOperationNotAllowed, "A picture could not be compressed");
        }
        CMSampleTimingInfo timing;
        timing.presentationTimeStamp = detail::timeInTimeBase(packet->pts, kTimeBase);
        timing.decodeTimeStamp = detail::timeInTimeBase(packet->dts, kTimeBase);
        timing.duration = packet->duration > 0 ? detail::timeInTimeBase(packet->duration, kTimeBase) : kAVMTimeInvalid;
        const auto sample = CMSampleBuffer::sampleBufferWithPacket(packet.get(), state.description, timing);
        if (callback_) callback_(refCon_, sourceFrameRefCon, 0, 0, sample.get());
        av_packet_unref(packet.get());
    }
}

foundation::Status VTCompressionSession::encodeFrame(const CVPixelBufferRef& imageBuffer, CMTime presentationTimeStamp, CMTime duration,
                                                     void* sourceFrameRefCon) {
    std::lock_guard lock(state_->mutex);
    auto& state = *state_;
    if (state.invalidated) return detail::avError(AVErrorOperationNotAllowed, "The compression session has ended");
    if (!imageBuffer) return detail::avError(AVErrorOperationNotAllowed, "No picture to compress");
    detail::FramePtr source(imageBuffer->makeFrameReference());
    if (!source) return detail::avError(AVErrorOperationNotAllowed, "The picture's pixel format cannot be compressed");
    AVCodecContext* encoder = state.encoder.get();
    detail::FramePtr frame(av_frame_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = width_;
    frame->height = height_;
    if (!frame || av_frame_get_buffer(frame.get(), 0) < 0) return detail::avError(AVErrorOperationNotAllowed, "No memory");
    state.scaler = sws_getCachedContext(state.scaler, source->width, source->height, static_cast<AVPixelFormat>(source->format), width_,
                                        height_, encoder->pix_fmt, SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (!state.scaler) return detail::avError(AVErrorOperationNotAllowed, "The picture cannot be converted for the encoder");
    sws_scale(state.scaler, source->data, source->linesize, 0, source->height, frame->data, frame->linesize);
    // Times must rise for the encoder; a picture without one follows the last.
    std::int64_t pts = ticksOf(presentationTimeStamp);
    if (pts == AV_NOPTS_VALUE || pts < state.nextPts) pts = state.nextPts;
    const std::int64_t step = ticksOf(duration);
    state.nextPts = pts + (step != AV_NOPTS_VALUE && step > 0 ? step : 1);
    frame->pts = pts;
    if (avcodec_send_frame(encoder, frame.get()) < 0) return detail::avError(AVErrorOperationNotAllowed, "A picture could not be compressed");
    return drain(sourceFrameRefCon);
}

foundation::Status VTCompressionSession::completeFrames() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return detail::avError(AVErrorOperationNotAllowed, "The compression session has ended");
    avcodec_send_frame(state_->encoder.get(), nullptr);
    auto drained = drain(nullptr);
    state_->invalidated = true;  // a flushed encoder takes no more pictures
    return drained;
}

void VTCompressionSession::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->invalidated = true;
}

}  // namespace outside::AVFoundation

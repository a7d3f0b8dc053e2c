#include "outside/AVFoundation/VTCompressionSession.hpp"

#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;
using QuillonFFmpegToolbox::FFMCodecContextPtr;
using QuillonFFmpegToolbox::FFMFramePtr;
using QuillonFFmpegToolbox::FFMPacketPtr;
using QuillonFFmpegToolbox::FFMVideoMediaTransformer;

namespace {

// Pictures the caller may hand in before it waits for the encoder.
constexpr std::size_t kLargestQueue = 4;

struct EncoderChoice {
    const char* name = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int profile = FF_PROFILE_UNKNOWN;
    bool evenSides = false;
};

std::optional<EncoderChoice> encoderForCodecType(CMVideoCodecType codecType) {
    switch (codecType) {
    case kCMVideoCodecType_AppleProRes422Proxy: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV422P10LE, 0, true};
    case kCMVideoCodecType_AppleProRes422LT: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV422P10LE, 1, true};
    case kCMVideoCodecType_AppleProRes422: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV422P10LE, 2, true};
    case kCMVideoCodecType_AppleProRes422HQ: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV422P10LE, 3, true};
    case kCMVideoCodecType_AppleProRes4444: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV444P10LE, 4, false};
    case kCMVideoCodecType_AppleProRes4444XQ: return EncoderChoice{"prores_ks", AV_PIX_FMT_YUV444P10LE, 5, false};
    case kCMVideoCodecType_H264: return EncoderChoice{"libx264", AV_PIX_FMT_YUV420P, FF_PROFILE_UNKNOWN, true};
    case kCMVideoCodecType_JPEG: return EncoderChoice{"mjpeg", AV_PIX_FMT_YUVJ420P, FF_PROFILE_UNKNOWN, true};
    default: return std::nullopt;
    }
}

// An opened encoder for the size at the time base, or null.
FFMCodecContextPtr openEncoder(const EncoderChoice& choice, int width, int height, AVRational timeBase, AVRational frameRate) {
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.name);
    if (!codec) return nullptr;
    FFMCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->width = width;
    context->height = height;
    context->pix_fmt = choice.pixelFormat;
    context->time_base = timeBase;
    context->framerate = frameRate;
    context->max_b_frames = 0;  // samples leave in presentation order
    if (choice.profile != FF_PROFILE_UNKNOWN) av_opt_set_int(context->priv_data, "profile", choice.profile, 0);
    if (std::string_view(choice.name) == "libx264") av_opt_set(context->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

}  // namespace

struct VTCompressionSession::Encoder {
    EncoderChoice choice;
    FFMCodecContextPtr context;  // opened at the first picture, closed by a completion
    // Set by the first picture (caller side, under the session's mutex; read by the worker
    // only after that picture was queued).
    AVRational timeBase{0, 1};
    AVRational frameRate{25, 1};
    std::unique_ptr<FFMVideoMediaTransformer> converter;  // caller side, under the mutex
    // Pictures in the encoder: presentation stamp and the caller's reference, in order.
    std::deque<std::pair<std::int64_t, void*>> pending;
};

VTCompressionSession::VTCompressionSession() = default;

VTCompressionSession::~VTCompressionSession() {
    VTCompressionSessionInvalidate(this);
    worker_.reset();
}

void VTCompressionSession::deliver(void* sourceFrameRefCon, OSStatus status, VTEncodeInfoFlags flags, CMSampleBufferRef sample) {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
    }
    callback_(callbackRefCon_, sourceFrameRefCon, status, flags, std::move(sample));
}

void VTCompressionSession::encodeOnWorker(AVFrame* given, void* sourceFrameRefCon) {
    FFMFramePtr picture(given);
    Encoder& encoder = *encoder_;
    OSStatus status = noErr;
    if (!encoder.context) {
        encoder.context = openEncoder(encoder.choice, width_, height_, encoder.timeBase, encoder.frameRate);
        if (!encoder.context) status = kVTVideoEncoderMalfunctionErr;
    }
    if (status == noErr) {
        const std::int64_t pts = picture->pts;
        if (avcodec_send_frame(encoder.context.get(), picture.get()) < 0) status = kVTVideoEncoderMalfunctionErr;
        else encoder.pending.emplace_back(pts, sourceFrameRefCon);
    }
    if (status != noErr) deliver(sourceFrameRefCon, status, kVTEncodeInfo_FrameDropped, nullptr);
    else drainOnWorker(false);
    std::lock_guard lock(mutex_);
    queued_ -= 1;
    changed_.notify_all();
}

void VTCompressionSession::drainOnWorker(bool flush) {
    Encoder& encoder = *encoder_;
    if (!encoder.context) return;
    if (flush) avcodec_send_frame(encoder.context.get(), nullptr);
    FFMPacketPtr packet(av_packet_alloc());
    for (;;) {
        const int received = avcodec_receive_packet(encoder.context.get(), packet.get());
        if (received < 0) break;
        // The picture the sample belongs to: the one with its stamp, else the oldest.
        void* reference = nullptr;
        auto found = encoder.pending.begin();
        while (found != encoder.pending.end() && found->first != packet->pts) ++found;
        if (found == encoder.pending.end()) found = encoder.pending.begin();
        if (found != encoder.pending.end()) {
            reference = found->second;
            encoder.pending.erase(found);
        }
        const AVRational base = encoder.context->time_base;
        auto time = [&](std::int64_t value) {
            return value == AV_NOPTS_VALUE ? kAVMTimeInvalid : AVMTimeMake(value * base.num, base.den);
        };
        CMSampleTimingInfo timing;
        timing.presentationTimeStamp = time(packet->pts);
        timing.decodeTimeStamp = time(packet->dts);
        timing.duration = packet->duration > 0 ? time(packet->duration) : kAVMTimeInvalid;
        auto sample = CMSampleBuffer::sampleBufferWithPacket(packet.get(), description_, timing);
        av_packet_unref(packet.get());
        deliver(reference, noErr, 0, std::move(sample));
    }
    if (flush) {
        // Whatever the encoder kept back is lost: each picture still hears of it once.
        while (!encoder.pending.empty()) {
            void* reference = encoder.pending.front().second;
            encoder.pending.pop_front();
            deliver(reference, kVTVideoEncoderMalfunctionErr, kVTEncodeInfo_FrameDropped, nullptr);
        }
        encoder.context.reset();
    }
}

OSStatus VTCompressionSessionCreate(std::int32_t width, std::int32_t height, CMVideoCodecType codecType,
                                    const std::optional<AVMOptions>&, const std::optional<AVMOptions>&,
                                    VTCompressionOutputCallback outputCallback, void* outputCallbackRefCon,
                                    std::unique_ptr<VTCompressionSession>& compressionSessionOut) {
    compressionSessionOut.reset();
    if (!outputCallback || width < 1 || height < 1 || width > 16384 || height > 16384) return kVTParameterErr;
    const auto choice = encoderForCodecType(codecType);
    if (!choice) return kVTCouldNotFindVideoEncoderErr;
    if (choice->evenSides && (width % 2 != 0 || height % 2 != 0)) return kVTParameterErr;
    // The encoder must open for this size before anyone relies on the session.
    if (!openEncoder(*choice, width, height, AVRational{1, 25}, AVRational{25, 1})) return kVTCouldNotFindVideoEncoderErr;
    std::unique_ptr<VTCompressionSession> session(new VTCompressionSession());
    session->width_ = width;
    session->height_ = height;
    session->codecType_ = codecType;
    auto description = std::make_shared<CMFormatDescription>();
    description->mediaType = kCMMediaType_Video;
    description->mediaSubType = codecType;
    description->width = width;
    description->height = height;
    session->description_ = std::move(description);
    session->callback_ = outputCallback;
    session->callbackRefCon_ = outputCallbackRefCon;
    session->encoder_ = std::make_unique<VTCompressionSession::Encoder>();
    session->encoder_->choice = *choice;
    session->worker_ = std::make_unique<foundation::SerialQueue>("compression session");
    compressionSessionOut = std::move(session);
    return noErr;
}

OSStatus VTCompressionSessionEncodeFrame(VTCompressionSession* session, const CVPixelBufferRef& imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration, const std::optional<AVMOptions>&,
                                         void* sourceFrameRefCon, VTEncodeInfoFlags* infoFlagsOut) {
    if (infoFlagsOut) *infoFlagsOut = kVTEncodeInfo_Asynchronous;
    if (!session) return kVTInvalidSessionErr;
    if (!imageBuffer || !presentationTimeStamp.isNumeric()) return kVTParameterErr;
    FFMFramePtr source(imageBuffer->makeFrameReference());
    if (!source) {
        // A packed layout FFmpeg has no name for goes through 16-bit RGB first.
        const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
            imageBuffer->pixelFormatDefinition(), pixelFormatDefinitionForFourCC(kAVMPixelFormatB48r));
        if (!converter) return kVTPixelTransferNotSupportedErr;
        auto converted = converter->pixelBufferFromPixelBuffer(*imageBuffer);
        if (!converted.ok() || !*converted) return kVTPixelTransferNotSupportedErr;
        source.reset((*converted)->makeFrameReference());
        if (!source) return kVTPixelTransferNotSupportedErr;
    }
    FFMFramePtr picture;
    {
        std::unique_lock lock(session->mutex_);
        if (session->invalidated_) return kVTInvalidSessionErr;
        auto& encoder = *session->encoder_;
        if (encoder.timeBase.num == 0) {
            // The first picture sets the clock of the session.
            encoder.timeBase = AVRational{1, presentationTimeStamp.timescale};
            if (duration.isNumeric() && duration.value > 0 && duration.value <= INT32_MAX)
                encoder.frameRate = av_inv_q(av_make_q(static_cast<int>(duration.value), duration.timescale));
        }
        const std::int64_t pts = av_rescale_q(presentationTimeStamp.value, AVRational{1, presentationTimeStamp.timescale},
                                              encoder.timeBase);
        if (!encoder.converter || encoder.converter->inputWidth() != source->width ||
            encoder.converter->inputHeight() != source->height || encoder.converter->inputFormat() != source->format)
            encoder.converter = FFMVideoMediaTransformer::videoTransformer(source->width, source->height,
                                                                          static_cast<AVPixelFormat>(source->format),
                                                                          session->width_, session->height_,
                                                                          encoder.choice.pixelFormat);
        if (!encoder.converter) return kVTPixelTransferNotSupportedErr;
        picture.reset(encoder.converter->transformedFrame(source.get()));
        if (!picture) return kVTAllocationFailedErr;
        picture->pts = pts;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        session->changed_.wait(lock, [&] { return session->queued_ < kLargestQueue || session->invalidated_; });
        if (session->invalidated_) return kVTInvalidSessionErr;
        session->queued_ += 1;
    }
    AVFrame* handed = picture.release();
    session->worker_->async([session, handed, sourceFrameRefCon] { session->encodeOnWorker(handed, sourceFrameRefCon); });
    return noErr;
}

OSStatus VTCompressionSessionCompleteFrames(VTCompressionSession* session, CMTime) {
    if (!session) return kVTInvalidSessionErr;
    {
        std::lock_guard lock(session->mutex_);
        if (session->invalidated_) return kVTInvalidSessionErr;
    }
    // The worker runs what was queued before this, then the flush.
    session->worker_->sync([session] { session->drainOnWorker(true); });
    return noErr;
}

void VTCompressionSessionInvalidate(VTCompressionSession* session) {
    if (!session || !session->worker_) return;
    {
        std::lock_guard lock(session->mutex_);
        if (session->invalidated_) return;
        session->invalidated_ = true;
        session->changed_.notify_all();
    }
    session->worker_->sync([session] {
        if (session->encoder_) {
            session->encoder_->context.reset();
            session->encoder_->pending.clear();
        }
    });
}

}  // namespace outside::AVFoundation

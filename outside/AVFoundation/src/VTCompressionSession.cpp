/*
 * Compresses pictures with FFmpeg encoders and hands each packet to a callback as a sample buffer.
 * Creation picks the encoder for the codec tag, reads the properties and opens it, so settings it
 * refuses fail there. Each picture is then converted to the encoder's size and pixel format, given
 * a rising time, sent, and followed by a drain that delivers the packets ready by then. The first
 * picture may cause the encoder to be opened anew, and completing the frames flushes it and ends
 * the session. Encoding, completing and invalidating share the state under one mutex.
 */
#include "outside/AVFoundation/VTCompressionSession.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "ColourDescription.hpp"
#include "Decoding.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;

namespace {
// Picture times are counted in ticks of 1/90000 second: a frame is 3600 ticks at 25 a second and
// 3003 at 30000/1001. Times that fall between ticks are rounded.
constexpr AVRational kTimeBase{1, 90000};

struct EncoderChoice {
    const char* name = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int profile = FF_PROFILE_UNKNOWN;
};

// Maps a codec tag to an encoder and the pixel format pictures are converted to for it. The ProRes
// tags share one encoder and differ by profile, and the 4444 kinds keep full chroma. An unknown
// tag gives a null name, which create() reports as an error.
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

bool isCodec(FourCharCode codec, const char* n) { return codec == makeFourCharCode(n[0], n[1], n[2], n[3]); }

// What the session's properties ask of its encoder.
struct EncoderSettings {
    AVRational rate{0, 1};  // 0: not given
    std::int64_t averageBitRate = 0;
    std::int64_t mostBitRate = 0;
    std::string profile;  // the encoder's own name
    int keyFrameInterval = 0;
};

// A rate given as a float keeps its NTSC form: 23.976 is 24000/1001.
AVRational rateOfNumber(double rate) {
    // Written as a negated range so that NaN also counts as not given.
    if (!(rate >= 1 && rate <= 1000)) return {0, 1};
    const double ntsc = std::round(rate * 1.001);
    // For 23.976, ntsc is 24 and 24000/1001 is about 23.97602, close enough to match. The second
    // test keeps whole rates whole: 1.0 lies within 0.001 of 1000/1001, yet must stay 1/1.
    if (std::abs(rate - ntsc * 1000.0 / 1001.0) < 1e-3 && std::abs(rate - std::round(rate)) > 1e-2)
        return AVRational{static_cast<int>(ntsc) * 1000, 1001};
    return av_d2q(rate, 1001000);
}

// Turns the properties into encoder settings. A number that is missing, not positive or too large
// becomes 0, which openEncoder takes as not given; only a profile name unknown for the codec is an
// error.
foundation::Result<EncoderSettings> settingsOf(const AVMOptions& given, FourCharCode codec) {
    EncoderSettings settings;
    settings.rate = rateOfNumber(given.doubleValue(kVTCompressionPropertyKey_ExpectedFrameRate, 0.0));
    // The number may be stored signed, unsigned or floating, so each form is tried in turn. The
    // 9e18 bound keeps the cast from a double within 64 bits.
    auto positive = [&](const char* key) -> std::int64_t {
        if (const auto bits = given.integerValue(key); bits && *bits > 0) return *bits;
        if (const auto bits = given.unsignedValue(key); bits && *bits > 0 && *bits <= INT64_MAX) return static_cast<std::int64_t>(*bits);
        const double number = given.doubleValue(key, 0.0);
        return number >= 1 && number < 9e18 ? static_cast<std::int64_t>(number) : 0;
    };
    settings.averageBitRate = positive(kVTCompressionPropertyKey_AverageBitRate);
    settings.mostBitRate = positive(kVTCompressionPropertyKey_DataRateLimits);
    const std::int64_t interval = positive(kVTCompressionPropertyKey_MaxKeyFrameInterval);
    // An interval too large for the encoder's int field is dropped, not cut short.
    settings.keyFrameInterval = interval <= INT32_MAX ? static_cast<int>(interval) : 0;
    if (const auto name = given.stringValue(kVTCompressionPropertyKey_ProfileLevel)) {
        const auto profile = encoderProfileForProfileLevel(codec, *name);
        if (!profile)
            return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made",
                                   "no profile " + *name + " for " + fourCharCodeString(codec));
        settings.profile = *profile;
    }
    return settings;
}

// Converts to encoder ticks, rounding to the nearest: 1001/30000 gives 3003, and 1001/24000
// (3753.75) gives 3754. AV_NOPTS_VALUE marks a time that cannot be used, and encodeFrame then
// chooses one itself.
std::int64_t ticksOf(const CMTime& time) {
    if (!time.isValid() || time.timescale <= 0) return AV_NOPTS_VALUE;
    return av_rescale_q(time.value, AVRational{1, time.timescale}, kTimeBase);
}

// An encoder set up as the session's properties, its rate and its colour say.
foundation::Result<detail::CodecContextPtr> openEncoder(const AVCodec* codec, const EncoderChoice& choice, const EncoderSettings& settings,
                                                       int width, int height, AVRational rate, const detail::ColourDescription& colour) {
    // Every field and option has to be set before avcodec_open2, which reads them once; that is
    // why a change of rate or colour needs a new context.
    detail::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "no memory");
    context->width = width;
    context->height = height;
    // Main 10 is the 10-bit profile of HEVC.
    context->pix_fmt = settings.profile == "main10" ? AV_PIX_FMT_YUV420P10LE : choice.format;
    context->time_base = kTimeBase;
    context->framerate = rate;
    // prores_ks takes its profile (and so the tag it writes) only from its own option.
    if (choice.profile != FF_PROFILE_UNKNOWN) {
        context->profile = choice.profile;
        av_opt_set_int(context->priv_data, "profile", choice.profile, 0);
    }
    // A failure here must stop the session, or the stream would silently have another profile than
    // the one asked for.
    if (!settings.profile.empty() && av_opt_set(context->priv_data, "profile", settings.profile.c_str(), 0) < 0)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "the encoder has no such profile");
    if (settings.averageBitRate > 0) context->bit_rate = settings.averageBitRate;
    if (settings.mostBitRate > 0) {
        // The encoder's buffer holds half a second at the most rate: no second of the
        // stream carries more than one and a half times the most bits a second.
        context->rc_max_rate = settings.mostBitRate;
        // The field is an int, hence the cap. A limit of 8,000,000 bits a second gives a buffer of
        // 4,000,000 bits.
        context->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.mostBitRate / 2, INT32_MAX));
    }
    if (settings.keyFrameInterval > 0) {
        // Equal largest and smallest intervals, with scene-cut detection off, keep key frames at a
        // fixed spacing. The option is searched for in the encoder's private options too, and the
        // result is ignored because not every encoder has it.
        context->gop_size = settings.keyFrameInterval;
        context->keyint_min = settings.keyFrameInterval;
        av_opt_set_int(context.get(), "sc_threshold", 0, AV_OPT_SEARCH_CHILDREN);
    }
    // Samples leave the session one by one and are stored in the order given: no picture
    // may be held back for a later one to refer to (no frame reordering).
    if (codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC) context->max_b_frames = 0;
    detail::describeEncoder(colour, *context);
    // Every encoder runs on the machine's threads, by frame or slice as it can.
    context->thread_count = 0;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "the encoder did not open");
    return context;
}
}  // namespace

// Only the start of the name is compared: H264_High_4_1 for avc1 gives high, and the level is
// dropped. A name of another codec's family gives nullopt.
std::optional<std::string> encoderProfileForProfileLevel(FourCharCode codecType, const std::string& profileLevel) {
    // "<codec>_<profile>_<level>", the level ("AutoLevel", "4_1") left to the encoder.
    struct Known {
        const char* codec;
        const char* prefix;
        const char* profile;
    };
    // The closing underscore is part of each prefix, so HEVC_Main_ does not match
    // HEVC_Main10_AutoLevel and the order of the rows does not matter.
    static const Known known[] = {{"avc1", "H264_Baseline_", "baseline"}, {"avc1", "H264_Main_", "main"},
                                  {"avc1", "H264_High_", "high"},         {"hvc1", "HEVC_Main10_", "main10"},
                                  {"hvc1", "HEVC_Main_", "main"}};
    for (const Known& entry : known)
        if (isCodec(codecType, entry.codec) && profileLevel.rfind(entry.prefix, 0) == 0) return std::string(entry.profile);
    return std::nullopt;
}

// What the session keeps between pictures. The opened rate and colour describe the current encoder
// and must change together with it, as encodeFrame compares against them to decide whether to open
// another.
struct VTCompressionSession::State {
    std::mutex mutex;
    const AVCodec* codec = nullptr;
    EncoderChoice choice;
    EncoderSettings settings;
    AVRational openedRate{25, 1};
    detail::ColourDescription openedColour;
    // Once set, the encoder is never replaced: a new one would lose the pictures the old one still
    // holds and start a separate stream.
    bool given = false;  // a picture went to the encoder
    detail::CodecContextPtr encoder;
    SwsContext* scaler = nullptr;
    CMFormatDescriptionRef description;
    bool invalidated = false;
    // The earliest time the next picture may have, in encoder ticks: the end of the last one. It
    // starts at 0, so a first picture with a negative time is moved to 0.
    std::int64_t nextPts = 0;
    ~State() { sws_freeContext(scaler); }
};

foundation::Result<std::shared_ptr<VTCompressionSession>> VTCompressionSession::create(int width, int height, FourCharCode codecType,
                                                                                      const AVMOptions& encoderSettings,
                                                                                      VTCompressionOutputCallback callback, void* refCon) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return detail::avError(AVErrorOperationNotAllowed, "The compression session cannot be made", "frame size out of range");
    const EncoderChoice choice = encoderFor(codecType);
    // The encoder is looked up by name, so the result depends on which encoders the linked FFmpeg
    // was built with.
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
    auto settings = settingsOf(encoderSettings, codecType);
    if (!settings.ok()) return settings.error();
    auto& state = *session->state_;
    state.codec = codec;
    state.choice = choice;
    state.settings = *settings;
    // Without a given rate the default of 25 a second stands until the first picture's duration
    // tells better.
    if (settings->rate.num > 0) state.openedRate = settings->rate;
    // Opened with an empty colour, matching the default of openedColour, so a first picture
    // without colour tags needs no second opening on that account.
    auto context = openEncoder(codec, choice, state.settings, width, height, state.openedRate, {});
    if (!context.ok()) return context.error();
    session->state_->encoder = std::move(*context);
    auto description = std::make_shared<CMFormatDescription>();
    description->mediaType = kCMMediaType_Video;
    description->mediaSubType = codecType;
    description->width = width;
    description->height = height;
    session->state_->description = std::move(description);
    return session;
}

// Defined after State, because destroying the owned state needs its complete type.
VTCompressionSession::~VTCompressionSession() = default;

// Delivers every packet the encoder has ready. The caller must hold the mutex, which stays held
// during the callback, so the callback must not call encodeFrame, completeFrames or invalidate on
// this session.
foundation::Status VTCompressionSession::drain(void* sourceFrameRefCon) {
    auto& state = *state_;
    detail::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int received = avcodec_receive_packet(state.encoder.get(), packet.get());
        // EAGAIN means the encoder wants another picture first, and EOF that a flushed encoder is
        // empty; both are the normal end.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
        if (received < 0) {
            // On failure the callback gets the FFmpeg error code and no sample, and the caller
            // gets an error as well.
            if (callback_) callback_(refCon_, sourceFrameRefCon, received, 0, nullptr);
            return detail::avError(AVErrorOperationNotAllowed, "A picture could not be compressed");
        }
        CMSampleTimingInfo timing;
        timing.presentationTimeStamp = detail::timeInTimeBase(packet->pts, kTimeBase);
        timing.decodeTimeStamp = detail::timeInTimeBase(packet->dts, kTimeBase);
        // The encoder keeps a picture's duration with its packet; else a frame at the rate.
        const std::int64_t duration = packet->duration > 0
                                          ? packet->duration
                                          : std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(state.openedRate), kTimeBase));
        timing.duration = detail::timeInTimeBase(duration, kTimeBase);
        const auto sample = CMSampleBuffer::sampleBufferWithPacket(packet.get(), state.description, timing);
        // The local reference to the sample ends with this round, so a callback that wants it
        // longer has to keep its own. The refCon is that of the current call, and null for packets
        // that come out while completing.
        if (callback_) callback_(refCon_, sourceFrameRefCon, 0, 0, sample.get());
        av_packet_unref(packet.get());
    }
}

// Compresses one picture. Its packet need not come out in this call: an encoder may hold pictures
// back, and they are delivered by later calls or by completeFrames.
foundation::Status VTCompressionSession::encodeFrame(const CVPixelBufferRef& imageBuffer, CMTime presentationTimeStamp, CMTime duration,
                                                     void* sourceFrameRefCon) {
    std::lock_guard lock(state_->mutex);
    auto& state = *state_;
    if (state.invalidated) return detail::avError(AVErrorOperationNotAllowed, "The compression session has ended");
    if (!imageBuffer) return detail::avError(AVErrorOperationNotAllowed, "No picture to compress");
    detail::FramePtr source(imageBuffer->makeFrameReference());
    if (!source) return detail::avError(AVErrorOperationNotAllowed, "The picture's pixel format cannot be compressed");
    const detail::ColourDescription colour = detail::colourOfAttachments(imageBuffer);
    if (!state.given) {
        // Before the first picture the encoder is set up again when the pictures' rate (from
        // their duration, unless the properties gave one) or their colour differs from what
        // it was opened with.
        AVRational rate = state.openedRate;
        if (state.settings.rate.num <= 0 && duration.isValid() && duration.value > 0 && duration.timescale > 0) {
            // The rate is the duration turned over: 1001/30000 of a second gives 30000/1001. A
            // result outside 1 to 1000 a second, such as 1/2 from a two-second picture, leaves the
            // opened rate in place.
            av_reduce(&rate.num, &rate.den, duration.timescale, duration.value, INT32_MAX);
            if (av_q2d(rate) < 1 || av_q2d(rate) > 1000) rate = state.openedRate;
        }
        if (av_cmp_q(rate, state.openedRate) != 0 || !(colour == state.openedColour)) {
            auto reopened = openEncoder(state.codec, state.choice, state.settings, width_, height_, rate, colour);
            // The old encoder is replaced only after the new one has opened. On failure it stays,
            // and the next picture tries again because given is still false.
            if (!reopened.ok()) return reopened.error();
            state.encoder = std::move(*reopened);
            state.openedRate = rate;
            state.openedColour = colour;
        }
        state.given = true;
    }
    // Taken only after the possible reopening, which frees the earlier context.
    AVCodecContext* encoder = state.encoder.get();
    detail::FramePtr frame(av_frame_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = width_;
    frame->height = height_;
    if (!frame || av_frame_get_buffer(frame.get(), 0) < 0) return detail::avError(AVErrorOperationNotAllowed, "No memory");
    // Reuses the scaler while sizes and formats stay the same, else frees it and makes another, so
    // the result must always replace the stored pointer. A picture of another size is stretched to
    // the session's size.
    state.scaler = sws_getCachedContext(state.scaler, source->width, source->height, static_cast<AVPixelFormat>(source->format), width_,
                                        height_, encoder->pix_fmt, SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (!state.scaler) return detail::avError(AVErrorOperationNotAllowed, "The picture cannot be converted for the encoder");
    sws_scale(state.scaler, source->data, source->linesize, 0, source->height, frame->data, frame->linesize);
    // Times must rise for the encoder; a picture without one follows the last.
    std::int64_t pts = ticksOf(presentationTimeStamp);
    // At 25 a second, a first picture at 0 ends at 3600, so a second one stamped 3000 is moved to
    // 3600. One stamped later than 3600 keeps its time, and the gap stays.
    if (pts == AV_NOPTS_VALUE || pts < state.nextPts) pts = state.nextPts;
    // A picture without a duration lasts one frame at the session's rate.
    std::int64_t step = ticksOf(duration);
    if (step == AV_NOPTS_VALUE || step <= 0) step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(state.openedRate), kTimeBase));
    state.nextPts = pts + step;
    frame->pts = pts;
    detail::describeFrame(colour.orElse(state.openedColour), *frame);
    // Draining after each picture empties the encoder's output, so that it can accept the next
    // one.
    if (avcodec_send_frame(encoder, frame.get()) < 0) return detail::avError(AVErrorOperationNotAllowed, "A picture could not be compressed");
    return drain(sourceFrameRefCon);
}

// Sends the end of the stream and delivers the packets still held back. It can succeed only once:
// the session is ended afterwards even when draining fails.
foundation::Status VTCompressionSession::completeFrames() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return detail::avError(AVErrorOperationNotAllowed, "The compression session has ended");
    // A null frame starts the flush, after which drain() runs until EOF.
    avcodec_send_frame(state_->encoder.get(), nullptr);
    auto drained = drain(nullptr);
    state_->invalidated = true;  // a flushed encoder takes no more pictures
    return drained;
}

// Ends the session without flushing, so pictures still inside the encoder are never delivered. It
// waits for a call in progress, and the encoder itself is freed with the session.
void VTCompressionSession::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->invalidated = true;
}

}  // namespace outside::AVFoundation

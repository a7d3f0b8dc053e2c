/*
 * Scales and converts video frames with libswscale, and picks a CoreVideo format to convert an
 * FFmpeg format to. A transformer is bound at creation to one input and one output geometry and
 * format, and its single swscale context is reused for each frame under a mutex. The thread count
 * chosen at creation also decides which swscale call does the work.
 */
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

AVMPixelFormatDefinition FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat format) {
    return FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(format);
}

// Returns the direct equivalent when CoreVideo knows it, otherwise a fallback chosen by colour
// model, depth and alpha; 0 means FFmpeg has no description of the format.
AVMPixelFormatDefinition FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
    AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return 0;
    const AVMPixelFormatDefinition equivalent = avmEquivalentPixelFormatForFFmpegPixelFormat(format);
    if (const AVMPixelFormatDescription* description = pixelFormatDescriptionForDefinition(equivalent);
        description && description->coreVideo)
        return equivalent;
    // Formats with one or two components, such as grey with or without alpha, go the RGB way.
    // Without a direct equivalent, 8-bit grey would give 24RGB, 16-bit grey with alpha B64a, and
    // 10-bit 4:2:0 YUV Y416. Alpha matters only on the RGB side.
    const bool rgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0 || descriptor->nb_components < 3;
    const bool alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const bool deep = FFMBase::bitDepthOfPixelFormat(format) > 8;
    FourCharCode code;
    if (!rgb) code = deep ? kAVMPixelFormatY416 : kAVMPixelFormat2vuy;
    else if (deep) code = alpha ? kAVMPixelFormatB64a : kAVMPixelFormatB48r;
    else code = alpha ? kAVMPixelFormat32ARGB : kAVMPixelFormat24RGB;
    return pixelFormatDefinitionForFourCC(code);
}

std::unique_ptr<FFMVideoMediaTransformer> FFMVideoMediaTransformer::videoTransformer(int inputWidth, int inputHeight,
                                                                                     AVPixelFormat input, int outputWidth,
                                                                                     int outputHeight, AVPixelFormat output,
                                                                                     int threads) {
    if (inputWidth <= 0 || inputHeight <= 0 || outputWidth <= 0 || outputHeight <= 0 || threads < 0) return nullptr;
    if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return nullptr;
    std::unique_ptr<FFMVideoMediaTransformer> transformer(new FFMVideoMediaTransformer());
    // What sws_getContext sets, and the thread count it has no argument for.
    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
    // Handed over at once, so the destructor frees the context on the failure returns below.
    transformer->context_ = context;
    // The options must be in place before sws_init_context, which builds the scaler from them. The
    // chain stops at the first one refused; 0 threads lets swscale choose the number.
    const bool set = av_opt_set_int(context, "srcw", inputWidth, 0) >= 0 && av_opt_set_int(context, "srch", inputHeight, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", input, 0) >= 0 && av_opt_set_int(context, "dstw", outputWidth, 0) >= 0 &&
                     av_opt_set_int(context, "dsth", outputHeight, 0) >= 0 && av_opt_set_int(context, "dst_format", output, 0) >= 0 &&
                     av_opt_set_int(context, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND, 0) >= 0 &&
                     av_opt_set_int(context, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) return nullptr;
    transformer->inputWidth_ = inputWidth;
    transformer->inputHeight_ = inputHeight;
    transformer->input_ = input;
    transformer->outputWidth_ = outputWidth;
    transformer->outputHeight_ = outputHeight;
    transformer->output_ = output;
    transformer->threads_ = threads;
    return transformer;
}

FFMVideoMediaTransformer::~FFMVideoMediaTransformer() { sws_freeContext(context_); }

AVFrame* FFMVideoMediaTransformer::transformedFrame(const AVFrame* frame) {
    // The context reads planes by the geometry it was built for, so a frame of another size or
    // format is refused.
    if (!frame || frame->width != inputWidth_ || frame->height != inputHeight_ || frame->format != input_) return nullptr;
    AVFrame* result = av_frame_alloc();
    if (!result) return nullptr;
    result->width = outputWidth_;
    result->height = outputHeight_;
    result->format = output_;
    // Size and format must be set first, as the buffer is allocated from them. Copying the
    // properties keeps timestamps and other metadata, not pixels.
    if (av_frame_get_buffer(result, 0) < 0 || av_frame_copy_props(result, frame) < 0) {
        av_frame_free(&result);
        return nullptr;
    }
    // The context holds working state, so conversions run one at a time; allocation stays outside
    // the lock.
    std::lock_guard lock(mutex_);
    if (threads_ != 1) {
        // The frame API, as only it spreads the work over the context's threads.
        if (sws_scale_frame(context_, result, frame) < 0) av_frame_free(&result);
    } else {
        // The whole picture goes in as one slice, so 1080 rows scaled to 720 must report 720. Any
        // other count is a failure, and av_frame_free then sets result to null, which is what gets
        // returned.
        const int rows = sws_scale(context_, frame->data, frame->linesize, 0, frame->height, result->data, result->linesize);
        if (rows != outputHeight_) av_frame_free(&result);
    }
    return result;
}

}  // namespace outside::QuillonFFmpegToolbox

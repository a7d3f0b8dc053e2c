#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

AVMPixelFormatDefinition FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat format) {
    return FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(format);
}

AVMPixelFormatDefinition FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
    AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return 0;
    const AVMPixelFormatDefinition equivalent = avmEquivalentPixelFormatForFFmpegPixelFormat(format);
    if (const AVMPixelFormatDescription* description = pixelFormatDescriptionForDefinition(equivalent);
        description && description->coreVideo)
        return equivalent;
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
                                                                                     int outputHeight, AVPixelFormat output) {
    if (inputWidth <= 0 || inputHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return nullptr;
    if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return nullptr;
    std::unique_ptr<FFMVideoMediaTransformer> transformer(new FFMVideoMediaTransformer());
    transformer->context_ = sws_getContext(inputWidth, inputHeight, input, outputWidth, outputHeight, output,
                                           SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!transformer->context_) return nullptr;
    transformer->inputWidth_ = inputWidth;
    transformer->inputHeight_ = inputHeight;
    transformer->input_ = input;
    transformer->outputWidth_ = outputWidth;
    transformer->outputHeight_ = outputHeight;
    transformer->output_ = output;
    return transformer;
}

FFMVideoMediaTransformer::~FFMVideoMediaTransformer() { sws_freeContext(context_); }

AVFrame* FFMVideoMediaTransformer::transformedFrame(const AVFrame* frame) {
    if (!frame || frame->width != inputWidth_ || frame->height != inputHeight_ || frame->format != input_) return nullptr;
    AVFrame* result = av_frame_alloc();
    if (!result) return nullptr;
    result->width = outputWidth_;
    result->height = outputHeight_;
    result->format = output_;
    if (av_frame_get_buffer(result, 0) < 0 || av_frame_copy_props(result, frame) < 0) {
        av_frame_free(&result);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    const int rows = sws_scale(context_, frame->data, frame->linesize, 0, frame->height, result->data, result->linesize);
    if (rows != outputHeight_) av_frame_free(&result);
    return result;
}

}  // namespace outside::QuillonFFmpegToolbox

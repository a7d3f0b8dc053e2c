/*
 * Frame scaling runs in two stages: prepareResizeContext turns the two codec contexts into a
 * scaling context, a buffer and a frame, and convertDataHeldInFrame then uses them for one frame
 * after another. The picture descriptions recorded by the first stage are what the second checks
 * before it touches memory, so a changed codec context needs a new preparation. Converted frames
 * share the one buffer: the next conversion overwrites the pixels, and a new preparation or the
 * destructor frees them.
 */
#include "conversion/converters/AVCVideoMediaTransformer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace mediorb {

AVCVideoMediaTransformer::~AVCVideoMediaTransformer() { release(); }

AVCVideoMediaTransformer::Picture AVCVideoMediaTransformer::pictureOf(const AVCodecContext* codec) {
    return codec ? Picture{codec->width, codec->height, codec->pix_fmt} : Picture{};
}

void AVCVideoMediaTransformer::release() {
    // A null context is accepted here, so this also cleans up a preparation that failed halfway.
    sws_freeContext(resizeContext_);
    resizeContext_ = nullptr;
    if (resizeFrameBuffer_) av_freep(&resizeFrameBuffer_);
    if (resizeFrame_) av_frame_free(&resizeFrame_);
    preparedInput_ = {};
    preparedOutput_ = {};
}

bool AVCVideoMediaTransformer::prepareResizeContext() {
    release();
    const AVCodecContext* in = inputCodec_;
    const AVCodecContext* out = transformedCodec_;
    if (!in || !out || in->width <= 0 || in->height <= 0 || out->width <= 0 || out->height <= 0) return false;
    resizeContext_ = sws_getContext(in->width, in->height, in->pix_fmt, out->width, out->height, out->pix_fmt,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Alignment 1 means rows without padding: a 4x2 picture at 3 bytes a pixel takes 24 bytes. The
    // plane layout in convertDataHeldInFrame must use the same alignment, or its rows could run
    // past the buffer. A negative size leaves the buffer null, which the check below turns into a
    // failure.
    const int size = av_image_get_buffer_size(out->pix_fmt, out->width, out->height, 1);
    if (size > 0) resizeFrameBuffer_ = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(size)));
    resizeFrame_ = av_frame_alloc();
    if (!resizeContext_ || !resizeFrameBuffer_ || !resizeFrame_) {
        release();
        return false;
    }
    resizeFrame_->format = out->pix_fmt;
    resizeFrame_->width = out->width;
    resizeFrame_->height = out->height;
    preparedInput_ = pictureOf(in);
    preparedOutput_ = pictureOf(out);
    return true;
}

bool AVCVideoMediaTransformer::convertDataHeldInFrame(const AVFrame* sourceFrame, AVFrame* destinationFrame) {
    const AVCodecContext* in = inputCodec_;
    const AVCodecContext* out = transformedCodec_;
    if (!resizeContext_ || !resizeFrameBuffer_ || !in || !out || !sourceFrame || !destinationFrame) return false;
    if (pictureOf(in) != preparedInput_ || pictureOf(out) != preparedOutput_) return false;
    if (sourceFrame->width != in->width || sourceFrame->height != in->height || sourceFrame->format != in->pix_fmt ||
        !sourceFrame->data[0])
        return false;
    if (av_image_fill_arrays(destinationFrame->data, destinationFrame->linesize, resizeFrameBuffer_, out->pix_fmt,
                             out->width, out->height, 1) < 0)
        return false;
    destinationFrame->format = out->pix_fmt;
    destinationFrame->width = out->width;
    destinationFrame->height = out->height;
    // The return value of sws_scale is the number of output rows, or negative on an error.
    return sws_scale(resizeContext_, sourceFrame->data, sourceFrame->linesize, 0, in->height, destinationFrame->data,
                     destinationFrame->linesize) > 0;
}

}  // namespace mediorb

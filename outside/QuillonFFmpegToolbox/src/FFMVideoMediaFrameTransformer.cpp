/*
 * Converts video buffers from the size and pixel format of one essence to those of another. The
 * factory reads both essences once and builds an FFMVideoMediaTransformer for that pair; each
 * buffer's frame then goes through it, and the result is wrapped in a new buffer with the source's
 * timing. Failures are reported as null.
 */
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"

#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
// An FFmpeg essence gives its format directly; others are mapped from their AVM format.
// AV_PIX_FMT_NONE stands for not video, unset or negative.
AVPixelFormat ffmpegFormatOf(const AVMMediaEssence& essence) {
    const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(&essence);
    if (!video) return AV_PIX_FMT_NONE;
    if (const auto* ffm = dynamic_cast<const FFMVideoMediaEssence*>(&essence)) return ffm->ffPixelFormat();
    const std::int64_t format = video->pixelFormat();
    if (format == kAVMUnsetInteger || format < 0) return AV_PIX_FMT_NONE;
    return FFMBase::ffAVPixelFormatEquivalentForAVMPixelFormat(static_cast<AVMPixelFormatDefinition>(format));
}

bool sizeOf(const AVMMediaEssence& essence, int& width, int& height) {
    const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(&essence);
    if (!video || !AVMFrameDimensionsAreValid(video->dimensions())) return false;
    // Dimensions are fractional, so 1919.6 becomes 1920; the check after rounding catches a size
    // that would become 0.
    width = static_cast<int>(std::lround(video->dimensions().width));
    height = static_cast<int>(std::lround(video->dimensions().height));
    return width > 0 && height > 0;
}
}  // namespace

std::shared_ptr<FFMVideoMediaFrameTransformer> FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output, const AVMOptions& options) {
    if (!input || !output) return nullptr;
    int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    if (!sizeOf(*input, inWidth, inHeight) || !sizeOf(*output, outWidth, outHeight)) return nullptr;
    const AVPixelFormat inFormat = ffmpegFormatOf(*input);
    AVPixelFormat outFormat = ffmpegFormatOf(*output);
    // An output without a format keeps the input's, so 1920x1080 yuv420p to a bare 1280x720 only
    // scales.
    if (outFormat == AV_PIX_FMT_NONE) outFormat = inFormat;
    if (inFormat == AV_PIX_FMT_NONE) return nullptr;
    // Null here means there is nothing to convert, so callers must not read every null as a
    // failure.
    if (inFormat == outFormat && inWidth == outWidth && inHeight == outHeight) return nullptr;
    auto converter = FFMVideoMediaTransformer::videoTransformer(inWidth, inHeight, inFormat, outWidth, outHeight, outFormat);
    if (!converter) return nullptr;
    auto transformer = std::make_shared<FFMVideoMediaFrameTransformer>();
    transformer->transformer_ = std::move(converter);
    transformer->setTransformationOptions(options);
    return transformer;
}

// The caller owns the returned frame and must free it. Needs transformer_, which the factory sets.
AVFrame* FFMVideoMediaFrameTransformer::transformedFrame(const AVFrame* frame) { return transformer_->transformedFrame(frame); }

std::shared_ptr<FFMMediaBuffer> FFMVideoMediaFrameTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>& source) {
    auto ffm = std::dynamic_pointer_cast<FFMMediaBuffer>(source);
    if (!ffm || !ffm->bufferFrame() || ffm->mediaType() != kAVMMediaTypeVideo) return nullptr;
    // Takes ownership of the new frame, so it is released on every way out, including when no
    // buffer can be made.
    FFMFramePtr converted(transformer_->transformedFrame(ffm->bufferFrame()));
    if (!converted) return nullptr;
    auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(converted.get(), ffm->timeBase());
    if (!buffer) return nullptr;
    // The original pts and its offset are carried over separately, both in the source time base
    // given to the new buffer.
    buffer->setPts(ffm->originalPts());
    buffer->setDuration(ffm->duration());
    buffer->setPtsOffset(ffm->ptsOffset());
    return buffer;
}

}  // namespace outside::QuillonFFmpegToolbox

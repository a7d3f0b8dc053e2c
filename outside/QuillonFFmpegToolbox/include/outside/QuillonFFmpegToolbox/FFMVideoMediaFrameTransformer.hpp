#pragma once
// Conversion of FFmpeg video buffers from one essence's size and pixel format to another's.

#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMVideoMediaFrameTransformer : public QuillonAVMediaFoundation::AVMMediaTransformer {
public:
    // Both essences are video essences: FFmpeg essences name FFmpeg pixel formats, others the
    // media layer's (taken through their FFmpeg equivalent). Null when either has no size or
    // no FFmpeg format, swscale cannot convert, or the two are the same size and format.
    static std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformerWithInputEssence(
        const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaEssence>& input,
        const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaEssence>& output, const QuillonAVMediaFoundation::AVMOptions& options);

    // The buffer's frame converted, in a new buffer with the same timing; null when the
    // buffer is not an FFmpeg video buffer of the input size and format.
    std::shared_ptr<FFMMediaBuffer> transformedMediaBufferFromSourceBuffer(
        const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& source);
    // A frame converted (free it with av_frame_free); null when it does not fit the input.
    AVFrame* transformedFrame(const AVFrame* frame);

    int resizeWidth() const { return transformer_->outputWidth(); }
    int resizeHeight() const { return transformer_->outputHeight(); }
    AVPixelFormat outputPixelFormat() const { return transformer_->outputFormat(); }
    AVPixelFormat inputPixelFormat() const { return transformer_->inputFormat(); }

private:
    std::unique_ptr<FFMVideoMediaTransformer> transformer_;
};

}  // namespace outside::QuillonFFmpegToolbox

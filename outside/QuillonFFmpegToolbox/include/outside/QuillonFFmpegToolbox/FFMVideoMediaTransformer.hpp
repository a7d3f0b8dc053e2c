#pragma once
// FFmpeg frames from one size and pixel format to another through one cached swscale
// context, and the pixel-format questions the media layers ask of FFmpeg formats.

#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

struct SwsContext;

namespace outside::QuillonFFmpegToolbox {

class FFMVideoMediaTransformer {
public:
    // The media base layer's format with the FFmpeg format's layout, else the one converted
    // through it; 0 when none.
    static QuillonAVMediaFoundation::AVMPixelFormatDefinition avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat format);
    // A CoreVideo-style format that frames of the FFmpeg format convert into without losing
    // depth, chroma or alpha: the equivalent itself when it is one, else '2vuy' (8-bit
    // YCbCr), 'y416' (deeper YCbCr), 32-bit ARGB (8-bit RGB with alpha), 24-bit RGB (8-bit
    // RGB), 'b64a' (deeper RGB with alpha) or 'b48r' (deeper RGB); 0 for no format.
    static QuillonAVMediaFoundation::AVMPixelFormatDefinition coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
        AVPixelFormat format);

    // Null when either format is not an FFmpeg format, a size is not positive, or swscale
    // has no conversion between the two. A picture is converted on `threads` threads, each
    // making a band of the output (0: as many as the machine has); the pixels are the same
    // for any count.
    static std::unique_ptr<FFMVideoMediaTransformer> videoTransformer(int inputWidth, int inputHeight, AVPixelFormat input,
                                                                      int outputWidth, int outputHeight, AVPixelFormat output,
                                                                      int threads = 1);
    ~FFMVideoMediaTransformer();
    FFMVideoMediaTransformer(const FFMVideoMediaTransformer&) = delete;
    FFMVideoMediaTransformer& operator=(const FFMVideoMediaTransformer&) = delete;

    // A new frame (free it with av_frame_free) with the picture converted, its timing and
    // colour fields copied; null when the frame is not of the input size and format.
    AVFrame* transformedFrame(const AVFrame* frame);

    int inputWidth() const { return inputWidth_; }
    int inputHeight() const { return inputHeight_; }
    AVPixelFormat inputFormat() const { return input_; }
    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }
    AVPixelFormat outputFormat() const { return output_; }

private:
    FFMVideoMediaTransformer() = default;
    std::mutex mutex_;
    SwsContext* context_ = nullptr;
    int inputWidth_ = 0, inputHeight_ = 0, outputWidth_ = 0, outputHeight_ = 0;
    AVPixelFormat input_ = AV_PIX_FMT_NONE, output_ = AV_PIX_FMT_NONE;
    int threads_ = 1;
};

}  // namespace outside::QuillonFFmpegToolbox

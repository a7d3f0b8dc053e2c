#pragma once
// Resizing pictures of one pixel format for a conversion through swscale: the source part
// the resize details name, scaled into its place in the output frame, with black around
// it when the details letterbox.

#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMImageResampling.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

struct SwsContext;

namespace outside::QuillonFFmpegToolbox {

class FFMImageTransformer : public QuillonAVMediaFoundation::AVMImageResampling {
public:
    // Null when either format has no FFmpeg layout, swscale cannot convert between them,
    // or there are no details.
    static std::shared_ptr<FFMImageTransformer> imageTransformerForInputImagesWithQTPixelFormat(
        QuillonAVMediaFoundation::FourCharCode inputFormat, QuillonAVMediaFoundation::FourCharCode outputFormat,
        std::shared_ptr<QuillonAVMediaFoundation::AVMImageResizeDetails> resizingOptions);
    ~FFMImageTransformer() override;

    // The picture resized into a new image of the output format and size; null when the
    // buffer is not of the input format and the details' original size.
    QuillonAVMediaFoundation::AVMImageRef resampledImageFromPixelBuffer(
        const QuillonAVMediaFoundation::AVMPixelBufferRef& pixelBuffer) override;

    const std::shared_ptr<QuillonAVMediaFoundation::AVMImageResizeDetails>& resizeDetails() const { return details_; }

private:
    FFMImageTransformer() = default;
    QuillonAVMediaFoundation::FourCharCode inputFourCC_ = 0, outputFourCC_ = 0;
    int input_ = -1, output_ = -1;  // AVPixelFormat
    std::shared_ptr<QuillonAVMediaFoundation::AVMImageResizeDetails> details_;
    std::mutex mutex_;
    SwsContext* context_ = nullptr;
};

}  // namespace outside::QuillonFFmpegToolbox

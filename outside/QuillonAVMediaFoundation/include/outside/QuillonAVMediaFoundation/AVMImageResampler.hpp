#pragma once
// The layer's own resampler: fits pictures of one format into the output frame the
// resize details describe, with swscale's Lanczos filter, in the same format.
// Letterboxed frames start from a black frame made once and copied per picture;
// cropped frames are resized from the kept part of the source only.

#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMImageResampling.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMImageResampler : public AVMImageResampling {
public:
    // nullptr when pictures of the sample's format cannot be resized or there are
    // no details.
    static std::shared_ptr<AVMImageResampler> imageResamplerForImagesRepresentedBySamplePixelBuffer(
        const AVMPixelBufferRef& samplePixelBuffer, std::shared_ptr<const AVMImageResizeDetails> resizeOptions);

    // Pictures of another format or size than the sample's give nullptr.
    AVMImageRef resampledImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer) override;

    const std::shared_ptr<const AVMImageResizeDetails>& resizeOptions() const { return details_; }

    AVMImageResampler(FourCharCode pixelFormat, int width, int height,
                      std::shared_ptr<const AVMImageResizeDetails> details);

private:
    FourCharCode pixelFormat_;
    int width_;
    int height_;
    std::shared_ptr<const AVMImageResizeDetails> details_;
    std::mutex mutex_;
    AVMPixelBufferRef blackFrame_;  // letterbox only, made at the first picture
};

}  // namespace outside::QuillonAVMediaFoundation

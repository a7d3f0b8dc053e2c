#pragma once
// Resizes each video frame of a conversion to the output size: for the pixel format of
// a sample frame it picks the FFmpeg toolbox's image transformer when the toolbox can
// resize that format, else the media base layer's Lanczos resampler when the layer can,
// and forwards every frame to the one it picked. A resampler serves one track
// converter, on its frame-processing queue.

#include <cstdint>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMImageResampling.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {

class AVCImageResampler : public outside::QuillonAVMediaFoundation::AVMImageResampling,
                          public std::enable_shared_from_this<AVCImageResampler> {
public:
    using Details = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResizeDetails>;

    AVCImageResampler() = default;

    // Null when neither the toolbox nor the base layer can resize frames of the sample's
    // pixel format (or there is no sample or no details).
    static std::shared_ptr<AVCImageResampler> imageResamplerForSamplePixelBuffer(
        const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& samplePixelBuffer, Details resizingOptions);

    // The frame resized by the chosen resampler; a resampler set to resample through
    // itself gives the Lanczos picture at the details' preserved-ratio size. Null when
    // the frame cannot be resized.
    outside::QuillonAVMediaFoundation::AVMImageRef resampledImageFromPixelBuffer(
        const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& pixelBuffer) override;

    // Always null.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling>
    imageTransformerForInputImagesWithQTPixelFormat(outside::QuillonAVMediaFoundation::FourCharCode inputFormat,
                                                    outside::QuillonAVMediaFoundation::FourCharCode outputFormat,
                                                    Details resizingOptions);

    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling> imageResampler() const;
    // Setting the resampler to this object itself keeps no reference to it.
    void setImageResampler(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling> resampler);
    Details resizeOptions() const;
    void setResizeOptions(Details resizeOptions);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling> imageResampler_;
    bool resamplesItself_ = false;
    Details resizeOptions_;
};

}  // namespace mediorb

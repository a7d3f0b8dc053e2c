/*
 * Picks a resampler once from a sample frame, then forwards each later frame to it. The choice,
 * the self-resampling flag and the details share one mutex, which is held only to copy or replace
 * them, not during a resize.
 */
#include "conversion/converters/AVCImageResampler.hpp"

#include <utility>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

std::shared_ptr<AVCImageResampler> AVCImageResampler::imageResamplerForSamplePixelBuffer(
    const avm::AVMPixelBufferRef& samplePixelBuffer, Details resizingOptions) {
    if (!samplePixelBuffer || !resizingOptions) return nullptr;
    auto resampler = std::make_shared<AVCImageResampler>();
    resampler->setResizeOptions(resizingOptions);
    // Input and output are given the same format, so only a resize is asked for.
    const avm::FourCharCode pixelFormat = samplePixelBuffer->pixelFormatType();
    // The toolbox first; the base layer is asked only when the toolbox cannot.
    std::shared_ptr<avm::AVMImageResampling> chosen =
        ffm::FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(pixelFormat, pixelFormat,
                                                                                  resizingOptions);
    if (!chosen && avm::AVMImage::canResizeImagesWithPixelFormat(pixelFormat)) {
        chosen = avm::AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(samplePixelBuffer,
                                                                                              resizingOptions);
    }
    if (!chosen) return nullptr;
    resampler->setImageResampler(std::move(chosen));
    return resampler;
}

avm::AVMImageRef AVCImageResampler::resampledImageFromPixelBuffer(const avm::AVMPixelBufferRef& pixelBuffer) {
    std::shared_ptr<avm::AVMImageResampling> resampler;
    bool itself = false;
    Details details;
    {
        // Copies let the resize run without the lock, and keep the resampler alive if another
        // thread replaces it meanwhile.
        std::lock_guard lock(mutex_);
        resampler = imageResampler_;
        itself = resamplesItself_;
        details = resizeOptions_;
    }
    // No resampler is stored in this case, so the Lanczos resize is called directly instead of
    // forwarding.
    if (itself) {
        if (!details) return nullptr;
        return avm::AVMImage::lanczos3ResizedImageFromPixelBuffer(pixelBuffer, details->preservedRatioDimensions());
    }
    return resampler ? resampler->resampledImageFromPixelBuffer(pixelBuffer) : nullptr;
}

std::shared_ptr<avm::AVMImageResampling> AVCImageResampler::imageTransformerForInputImagesWithQTPixelFormat(
    avm::FourCharCode, avm::FourCharCode, Details) {
    return nullptr;
}

std::shared_ptr<avm::AVMImageResampling> AVCImageResampler::imageResampler() const {
    std::lock_guard lock(mutex_);
    // The weak reference gives a const pointer in this const method, hence the cast; it is null
    // when no shared_ptr owns this object.
    if (resamplesItself_) return std::const_pointer_cast<AVCImageResampler>(weak_from_this().lock());
    return imageResampler_;
}

void AVCImageResampler::setImageResampler(std::shared_ptr<avm::AVMImageResampling> resampler) {
    std::lock_guard lock(mutex_);
    // A reference to itself would keep the resampler alive for ever.
    resamplesItself_ = resampler.get() == static_cast<avm::AVMImageResampling*>(this);
    // The comparison comes before the move, which empties the argument. A null argument clears
    // both the flag and the resampler, and frames then give null.
    imageResampler_ = resamplesItself_ ? nullptr : std::move(resampler);
}

AVCImageResampler::Details AVCImageResampler::resizeOptions() const {
    std::lock_guard lock(mutex_);
    return resizeOptions_;
}

void AVCImageResampler::setResizeOptions(Details resizeOptions) {
    std::lock_guard lock(mutex_);
    // Forwarding passes on only the frame, so details replaced here reach just the self-resampling
    // path, not a resampler already chosen.
    resizeOptions_ = std::move(resizeOptions);
}

}  // namespace mediorb

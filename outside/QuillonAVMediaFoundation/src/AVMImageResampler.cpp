#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

int pixels(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 65536.0))); }
int downToGrid(int v, int grid) { return v - v % grid; }

// An opaque black frame in the format, made through 16-bit RGBA.
AVMPixelBufferRef blackFrame(FourCharCode format, int width, int height) {
    auto rgba = AVMPixelBuffer::createWithFourCC(width, height, kAVMPixelFormatRa64);
    if (!rgba) return nullptr;
    for (int y = 0; y < height; ++y) {
        auto* row = rgba->baseAddress() + static_cast<std::size_t>(y) * rgba->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            row[8 * x + 6] = 0xFF;
            row[8 * x + 7] = 0xFF;
        }
    }
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(rgba->pixelFormatDefinition(),
                                                                          pixelFormatDefinitionForFourCC(format));
    if (!converter) return nullptr;
    auto result = converter->pixelBufferFromPixelBuffer(*rgba);
    return result ? result.value() : nullptr;
}

}  // namespace

AVMImageResampler::AVMImageResampler(FourCharCode pixelFormat, int width, int height,
                                     std::shared_ptr<const AVMImageResizeDetails> details)
    : pixelFormat_(pixelFormat), width_(width), height_(height), details_(std::move(details)) {}

std::shared_ptr<AVMImageResampler> AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
    const AVMPixelBufferRef& samplePixelBuffer, std::shared_ptr<const AVMImageResizeDetails> resizeOptions) {
    if (!samplePixelBuffer || !resizeOptions ||
        !AVMImage::canResizeImagesWithPixelFormat(samplePixelBuffer->pixelFormatType()))
        return nullptr;
    return std::make_shared<AVMImageResampler>(samplePixelBuffer->pixelFormatType(), samplePixelBuffer->width(),
                                               samplePixelBuffer->height(), std::move(resizeOptions));
}

AVMImageRef AVMImageResampler::resampledImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer) {
    if (!pixelBuffer || pixelBuffer->pixelFormatType() != pixelFormat_ || pixelBuffer->width() != width_ ||
        pixelBuffer->height() != height_)
        return nullptr;
    const auto definition = pixelBuffer->pixelFormatDefinition();
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(definition, definition);
    if (!converter) return nullptr;
    const int ow = pixels(details_->outputDimensions().width), oh = pixels(details_->outputDimensions().height);
    if (ow <= 0 || oh <= 0) return nullptr;

    switch (static_cast<AVMImageResizeType>(details_->resizeType())) {
        case AVMImageResizeType::letterbox:
        case AVMImageResizeType::match: {
            AVMPixelBufferRef frame;
            {
                std::lock_guard lock(mutex_);
                if (!blackFrame_) blackFrame_ = blackFrame(pixelFormat_, ow, oh);
                if (!blackFrame_) return nullptr;
                frame = blackFrame_->copy();
            }
            if (!frame) return nullptr;
            const auto grid = frame->pixelGrid();
            const AVMRect place = details_->placementInOutput();
            const int x = downToGrid(pixels(place.origin.x), grid.x), y = downToGrid(pixels(place.origin.y), grid.y);
            const int w = std::min(pixels(place.size.width), ow - x), h = std::min(pixels(place.size.height), oh - y);
            auto region = frame->viewOfRegion(x, y, w, h);
            if (!region || !converter->convertPixelBuffer(*pixelBuffer, *region, AVMScalingFilter::lanczos))
                return nullptr;
            return AVMImage::imageWithPixelBuffer(std::move(frame));
        }
        case AVMImageResizeType::crop: {
            const auto grid = pixelBuffer->pixelGrid();
            const AVMRect kept = details_->sourceRegion();
            const int x = downToGrid(pixels(kept.origin.x), grid.x), y = downToGrid(pixels(kept.origin.y), grid.y);
            const int w = std::min(std::max(1, pixels(kept.size.width)), width_ - x);
            const int h = std::min(std::max(1, pixels(kept.size.height)), height_ - y);
            auto region = pixelBuffer->viewOfRegion(x, y, w, h);
            if (!region) return nullptr;
            auto result = converter->pixelBufferFromPixelBuffer(*region, ow, oh, AVMScalingFilter::lanczos);
            return result ? AVMImage::imageWithPixelBuffer(std::move(result.value())) : nullptr;
        }
        default: {
            auto result = converter->pixelBufferFromPixelBuffer(*pixelBuffer, ow, oh, AVMScalingFilter::lanczos);
            return result ? AVMImage::imageWithPixelBuffer(std::move(result.value())) : nullptr;
        }
    }
}

}  // namespace outside::QuillonAVMediaFoundation

/*
 * Scales a region of a pixel buffer into a new buffer of another size or format with swscale,
 * leaving black where the picture does not reach. The factory refuses unusable formats and
 * dimensions, so the conversion can rely on its stored settings. A conversion checks the input,
 * blackens the output, snaps both rectangles to the chroma grid, moves the plane pointers to their
 * corners and scales between them. The swscale context is kept from call to call and guarded by a
 * mutex.
 */
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
AVPixelFormat layoutOf(FourCharCode code) {
    const AVMPixelFormatDescription* description = pixelFormatDescriptionForFourCC(code);
    // Only formats stored in FFmpeg's own memory layout can be handed to swscale plane by plane.
    // Others give AV_PIX_FMT_NONE, which the factory turns into a null transformer.
    return description && description->layout == AVMPixelLayout::ffmpeg ? description->ffmpegFormat : AV_PIX_FMT_NONE;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Whole pixels inside the bounds, on the chroma grid of the format.
Rect snapped(const AVMRect& rect, int boundsWidth, int boundsHeight, const AVPixFmtDescriptor& descriptor) {
    // The descriptor stores chroma subsampling as a power of two: 1 means one chroma sample for 2
    // pixels, so corners have to fall on even positions.
    const int stepX = 1 << descriptor.log2_chroma_w;
    const int stepY = 1 << descriptor.log2_chroma_h;
    Rect r;
    // Clamping comes first, then integer division rounds down to the grid: 101 with a step of 2
    // becomes 100. An odd corner would have no chroma sample of its own and shift the colour
    // against the luma.
    r.x = std::clamp(static_cast<int>(std::lround(rect.origin.x)), 0, boundsWidth) / stepX * stepX;
    r.y = std::clamp(static_cast<int>(std::lround(rect.origin.y)), 0, boundsHeight) / stepY * stepY;
    // The size is limited by what remains after the snapped corner, so the rectangle cannot leave
    // the bounds: from x 100 in a width of 1920, at most 1820 is left.
    r.width = std::clamp(static_cast<int>(std::lround(rect.size.width)), 0, boundsWidth - r.x);
    r.height = std::clamp(static_cast<int>(std::lround(rect.size.height)), 0, boundsHeight - r.y);
    return r;
}

// Plane pointers moved to the rectangle's corner.
void offsetPlanes(const AVPixFmtDescriptor& descriptor, AVPixelFormat format, const Rect& rect, std::uint8_t* planes[4],
                  const int strides[4]) {
    int steps[4] = {0, 0, 0, 0};
    av_image_fill_max_pixsteps(steps, nullptr, &descriptor);
    for (int plane = 0; plane < 4 && planes[plane]; ++plane) {
        // Planes 1 and 2 are subsampled only in non-RGB formats; planar RGB and the alpha plane
        // keep full coordinates. For NV12 at x 100, y 50, the chroma plane moves 25 rows and 50
        // steps of 2 bytes.
        const bool chroma = (plane == 1 || plane == 2) && !(descriptor.flags & AV_PIX_FMT_FLAG_RGB);
        const int x = chroma ? rect.x >> descriptor.log2_chroma_w : rect.x;
        const int y = chroma ? rect.y >> descriptor.log2_chroma_h : rect.y;
        planes[plane] += static_cast<std::ptrdiff_t>(y) * strides[plane] + static_cast<std::ptrdiff_t>(x) * steps[plane];
    }
    (void)format;
}
}  // namespace

std::shared_ptr<FFMImageTransformer> FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
    FourCharCode inputFormat, FourCharCode outputFormat, std::shared_ptr<AVMImageResizeDetails> resizingOptions) {
    const AVPixelFormat input = layoutOf(inputFormat);
    const AVPixelFormat output = layoutOf(outputFormat);
    if (!resizingOptions || input == AV_PIX_FMT_NONE || output == AV_PIX_FMT_NONE) return nullptr;
    // Reading and writing are asked separately, because swscale can read some formats that it
    // cannot write.
    if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return nullptr;
    if (!AVMFrameDimensionsAreValid(resizingOptions->outputDimensions()) ||
        !AVMFrameDimensionsAreValid(resizingOptions->originalDimensions()))
        return nullptr;
    std::shared_ptr<FFMImageTransformer> transformer(new FFMImageTransformer());
    transformer->inputFourCC_ = inputFormat;
    transformer->outputFourCC_ = outputFormat;
    transformer->input_ = input;
    transformer->output_ = output;
    transformer->details_ = std::move(resizingOptions);
    return transformer;
}

FFMImageTransformer::~FFMImageTransformer() { sws_freeContext(context_); }

AVMImageRef FFMImageTransformer::resampledImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer) {
    if (!pixelBuffer || pixelBuffer->pixelFormatType() != inputFourCC_) return nullptr;
    const AVMSize original = details_->originalDimensions();
    // The source region is given in the coordinates of the original dimensions, so a buffer of
    // another size is refused rather than cut in the wrong place.
    if (pixelBuffer->width() != static_cast<int>(std::lround(original.width)) ||
        pixelBuffer->height() != static_cast<int>(std::lround(original.height)))
        return nullptr;
    const AVMSize outputSize = details_->outputDimensions();
    const int outWidth = static_cast<int>(std::lround(outputSize.width));
    const int outHeight = static_cast<int>(std::lround(outputSize.height));
    auto output = AVMPixelBuffer::createWithFourCC(outWidth, outHeight, outputFourCC_);
    if (!output) return nullptr;

    const auto inFormat = static_cast<AVPixelFormat>(input_);
    const auto outFormat = static_cast<AVPixelFormat>(output_);
    const AVPixFmtDescriptor* inDescriptor = av_pix_fmt_desc_get(inFormat);
    const AVPixFmtDescriptor* outDescriptor = av_pix_fmt_desc_get(outFormat);
    std::uint8_t* source[4] = {nullptr, nullptr, nullptr, nullptr};
    std::uint8_t* target[4] = {nullptr, nullptr, nullptr, nullptr};
    int sourceStrides[4] = {0, 0, 0, 0};
    int targetStrides[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        source[i] = pixelBuffer->baseAddressOfPlane(i);
        sourceStrides[i] = static_cast<int>(pixelBuffer->bytesPerRowOfPlane(i));
        target[i] = output->baseAddressOfPlane(i);
        targetStrides[i] = static_cast<int>(output->bytesPerRowOfPlane(i));
    }
    // Black first where the picture does not cover the frame.
    std::ptrdiff_t lines[4];
    // av_image_fill_black wants ptrdiff_t strides while sws_scale wants int, hence the second
    // array. The fill has to run before offsetPlanes, as it needs pointers to the frame's true
    // corner.
    for (int i = 0; i < 4; ++i) lines[i] = targetStrides[i];
    av_image_fill_black(target, lines, outFormat, AVCOL_RANGE_MPEG, outWidth, outHeight);

    // A crop fills the whole output from the source region. Other resize types put the picture at
    // its placement, and the black around it remains.
    const bool crop = details_->resizeType() == static_cast<std::int64_t>(AVMImageResizeType::crop);
    const Rect from = snapped(details_->sourceRegion(), pixelBuffer->width(), pixelBuffer->height(), *inDescriptor);
    const Rect to = crop ? Rect{0, 0, outWidth, outHeight}
                         : snapped(details_->placementInOutput(), outWidth, outHeight, *outDescriptor);
    // Rounding can empty a rectangle, for instance a width of 0.4 becoming 0, and swscale cannot
    // scale to or from nothing.
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return nullptr;
    offsetPlanes(*inDescriptor, inFormat, from, source, sourceStrides);
    offsetPlanes(*outDescriptor, outFormat, to, target, targetStrides);

    // The lock covers both the lookup and the scaling. sws_getCachedContext frees the old context
    // when the sizes or formats change, which would pull it away from another thread still scaling
    // with it.
    std::lock_guard lock(mutex_);
    context_ = sws_getCachedContext(context_, from.width, from.height, inFormat, to.width, to.height, outFormat,
                                    SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!context_) return nullptr;
    const int rows = sws_scale(context_, source, sourceStrides, 0, from.height, target, targetStrides);
    // sws_scale returns the number of rows written, so a short count or an error code yields no
    // image instead of a partly filled one.
    if (rows != to.height) return nullptr;
    return AVMImage::imageWithPixelBuffer(std::move(output));
}

}  // namespace outside::QuillonFFmpegToolbox

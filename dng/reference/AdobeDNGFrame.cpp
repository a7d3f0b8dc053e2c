#include "dng/reference/AdobeDNGFrame.hpp"

#include <libraw.h>

#include <algorithm>
#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace negvault {

namespace fs = std::filesystem;

namespace {

foundation::Error decodeError(std::string description, const fs::path& url) {
    return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError, std::move(description), url.string());
}

struct MemImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

std::uint32_t AdobeDNGFrame::decodedWidthForBounds(std::uint32_t nativeWidth, std::uint32_t preferredWidth,
                                                   std::uint32_t maximumWidth, std::uint32_t minimumWidth) {
    const std::uint32_t low = std::min(minimumWidth, maximumWidth);
    std::uint32_t width = std::clamp(preferredWidth, low, maximumWidth);
    width = std::min(width, nativeWidth);
    return std::max<std::uint32_t>(width, 1);
}

foundation::Result<std::shared_ptr<AdobeDNGFrame>> AdobeDNGFrame::frameAtURL(const fs::path& url,
                                                                             std::uint32_t preferredWidth,
                                                                             std::uint32_t maximumWidth,
                                                                             std::uint32_t minimumWidth) {
    auto layout = AdobeDNGInterface::rawImageLayoutOfDNGFrameAtURL(url);
    if (!layout) return layout.error();

    auto decoder = std::make_unique<LibRaw>(0U);
    decoder->set_dataerror_handler(ignoreDataError, nullptr);
    if (decoder->open_file(url.c_str()) != LIBRAW_SUCCESS || decoder->imgdata.idata.dng_version == 0)
        return decodeError("The raw decoder cannot open the DNG file", url);
    const std::uint32_t nativeWidth = decoder->imgdata.sizes.width;
    const std::uint32_t nativeHeight = decoder->imgdata.sizes.height;
    if (nativeWidth == 0 || nativeHeight == 0) return decodeError("The DNG file has no picture", url);
    // The decoder may pick another image than the layout check did; its size is held to the same bounds.
    const std::uint64_t rawPixels = std::uint64_t(decoder->imgdata.sizes.raw_width) * decoder->imgdata.sizes.raw_height;
    if (rawPixels > kAdobeDNGLargestPixelCount || std::uint64_t(nativeWidth) * nativeHeight > kAdobeDNGLargestPixelCount)
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGUnsupportedSizeError,
                                       "The raw image has an unsupported size", url.string());
    const std::uint32_t width = decodedWidthForBounds(nativeWidth, preferredWidth, maximumWidth, minimumWidth);
    const auto height = static_cast<std::uint32_t>(
        std::max(1.0, std::round(double(nativeHeight) * double(width) / double(nativeWidth))));

    libraw_output_params_t& params = decoder->imgdata.params;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    params.user_flip = 0;       // frames keep the orientation their size was measured in
    params.no_auto_bright = 1;  // one exposure for every frame: per-frame brightening would flicker
    params.half_size = width * 2 <= nativeWidth ? 1 : 0;
    if (decoder->unpack() != LIBRAW_SUCCESS) return decodeError("The raw image data cannot be unpacked", url);
    if (decoder->dcraw_process() != LIBRAW_SUCCESS) return decodeError("The raw image cannot be developed", url);
    int status = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, MemImageFree> image(decoder->dcraw_make_mem_image(&status));
    if (!image || status != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 ||
        image->bits != 8 || image->width == 0 || image->height == 0 ||
        image->data_size < std::size_t(image->width) * image->height * 3)
        return decodeError("The raw decoder gave no picture", url);

    std::vector<std::uint8_t> pixels;
    if (image->width == width && image->height == height) {
        pixels.assign(image->data, image->data + std::size_t(width) * height * 3);
    } else {
        static const auto scaler = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
            avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat24RGB),
            avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat24RGB));
        if (!scaler) return decodeError("No scaler for 24-bit RGB", url);
        pixels.resize(std::size_t(width) * height * 3);
        const std::uint8_t* in[] = {image->data};
        const std::size_t inLines[] = {std::size_t(image->width) * 3};
        std::uint8_t* out[] = {pixels.data()};
        const std::size_t outLines[] = {std::size_t(width) * 3};
        if (auto scaled = scaler->convertPlanes(in, inLines, image->width, image->height, out, outLines, int(width),
                                                int(height), avm::AVMScalingFilter::lanczos);
            !scaled)
            return decodeError("The picture cannot be scaled: " + scaled.error().message(), url);
    }
    return std::make_shared<AdobeDNGFrame>(std::move(pixels), width, height);
}

}  // namespace negvault

/*
 * Wraps pixel buffers as images and creates, decodes, converts, resizes, encodes and blends them.
 * Operations that change format or size go through AVMPixelConverter and wrap the result with
 * makeImage, so a failed step comes back as a null image. An image may share its buffer with its
 * source when no conversion was needed. Alpha that a target format cannot hold is kept beside the
 * picture as a blend map, which blendImage later puts back into the overlay.
 */
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "DirectBlend.hpp"
#include "ImageCoding.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace outside::QuillonAVMediaFoundation {

namespace {

using foundation::Error;
using foundation::Status;

// Passes null through, so callers can wrap the result of an allocation or conversion without
// testing it first.
AVMImageRef makeImage(AVMPixelBufferRef buffer) {
    if (!buffer) return nullptr;
    return std::make_shared<AVMImage>(AVMImage::Key{}, std::move(buffer));
}

// A buffer in another format, or the same buffer when it already is one.
AVMPixelBufferRef convertedBuffer(const AVMPixelBufferRef& buffer, FourCharCode fourCC) {
    if (!buffer) return nullptr;
    // The result may be the caller's own buffer and not a copy, so code that writes to it must
    // copy it first, as blendImage does.
    if (buffer->pixelFormatType() == fourCC) return buffer;
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(buffer->pixelFormatDefinition(),
                                                                          pixelFormatDefinitionForFourCC(fourCC));
    if (!converter) return nullptr;
    auto result = converter->pixelBufferFromPixelBuffer(*buffer);
    return result ? result.value() : nullptr;
}

// Non-finite, negative and sub-half values give 0, which the resize code treats as a refusal. The
// clamp to 65536 keeps the conversion to int in range.
int wholePixels(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 65536.0)));
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size == 0 || size > AVMImage::kLargestEncodedImage) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that yields fewer bytes than its reported size is rejected, so a partial picture is
    // not decoded.
    if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
    return bytes;
}

}  // namespace

AVMImageRef AVMImage::imageWithWidth(int width, int height, FourCharCode pixelFormat) {
    return makeImage(AVMPixelBuffer::createWithFourCC(width, height, pixelFormat));
}

// The caller must supply every plane, one after another, with rows as long as the plane geometry
// says. The total is worked out from that geometry, since no length is passed in.
AVMImageRef AVMImage::imageWithWidth(int width, int height, FourCharCode pixelFormat, const void* bytes) {
    if (!bytes) return nullptr;
    auto image = imageWithWidth(width, height, pixelFormat);
    if (!image) return nullptr;
    const auto geometry = planeGeometryForPixelFormat(pixelFormatDefinitionForFourCC(pixelFormat), width, height);
    std::size_t total = 0;
    for (int i = 0; i < geometry->planeCount; ++i)
        total += geometry->bytesPerRow[i] * static_cast<std::size_t>(geometry->rows[i]);
    if (!image->copyBytesIntoUnderlyingPixelBuffer(bytes, total)) return nullptr;
    return image;
}

AVMImageRef AVMImage::imageWithPixelBuffer(AVMPixelBufferRef pixelBuffer) { return makeImage(std::move(pixelBuffer)); }

// The dimensions argument plays no part. A buffer in another format is refused, not converted.
AVMImageRef AVMImage::imageWithPixelBuffer(AVMPixelBufferRef pixelBuffer, AVMSize /*dimensions*/,
                                           FourCharCode cvPixelFormat) {
    if (!pixelBuffer || pixelBuffer->pixelFormatType() != cvPixelFormat) return nullptr;
    return makeImage(std::move(pixelBuffer));
}

AVMImageRef AVMImage::imageFromData(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > kLargestEncodedImage) return nullptr;
    return makeImage(detail::decodeStillImage(data));
}

// Here scaling is a divisor: 2.0 turns 1920 x 1080 into 960 x 540. Values of 1 or less and
// non-finite ones leave the size alone, and an outputPixelFormat of 0 keeps the decoded format.
AVMImageRef AVMImage::imageFromFileAtURL(const std::filesystem::path& path, double scaling,
                                         FourCharCode outputPixelFormat) {
    const auto bytes = readWholeFile(path);
    if (!bytes) return nullptr;
    auto image = imageFromData(*bytes);
    if (!image) return nullptr;
    if (std::isfinite(scaling) && scaling > 1.0) {
        const AVMSize d = image->dimensions();
        image = lanczos3ResizedImageFromImage(
            image, AVMSize{std::max(1.0, std::round(d.width / scaling)), std::max(1.0, std::round(d.height / scaling))});
        if (!image) return nullptr;
    }
    if (outputPixelFormat != 0 && outputPixelFormat != image->pixelFormat())
        return makeImage(convertedBuffer(image->pixelBuffer(), outputPixelFormat));
    return image;
}

// Here scale is a multiplier, unlike in the overload above: 0.5 halves the picture and 2.0 doubles
// it. Zero, negative and non-finite values fail, and the filter argument is ignored because
// resizing uses Lanczos.
AVMImageRef AVMImage::imageFromFileAtURL(const std::filesystem::path& path, double scale, int /*filter*/,
                                         FourCharCode outputPixelFormat, bool createBlendMap) {
    const auto bytes = readWholeFile(path);
    if (!bytes) return nullptr;
    auto image = imageFromData(*bytes);
    if (!image) return nullptr;
    if (!std::isfinite(scale) || scale <= 0) return nullptr;
    if (scale != 1.0) {
        const AVMSize d = image->dimensions();
        // Each side is held to at least 1 pixel, since the resize refuses a side that rounds to 0.
        image = lanczos3ResizedImageFromImage(
            image, AVMSize{std::max(1.0, std::round(d.width * scale)), std::max(1.0, std::round(d.height * scale))});
        if (!image) return nullptr;
    }
    if (createBlendMap) return imageFromBitmap(image, outputPixelFormat);
    if (outputPixelFormat == 0 || outputPixelFormat == image->pixelFormat()) return image;
    return makeImage(convertedBuffer(image->pixelBuffer(), outputPixelFormat));
}

// Converts a picture and, when the target format has no alpha, attaches a blend map with one
// 16-bit value per pixel. The map comes from the picture's own alpha or, failing that, from a map
// it already carries. A target with alpha gets no map.
AVMImageRef AVMImage::imageFromBitmap(const AVMImageRef& bitmap, FourCharCode outputPixelFormat) {
    if (!bitmap || !bitmap->isValid()) return nullptr;
    const FourCharCode target = outputPixelFormat != 0 ? outputPixelFormat : bitmap->pixelFormat();
    const auto* targetDescription = pixelFormatDescriptionForFourCC(target);
    if (!targetDescription) return nullptr;
    std::shared_ptr<std::vector<std::uint16_t>> map;
    if (!targetDescription->hasAlpha && bitmap->pixelBuffer()->formatDescription().hasAlpha) {
        // Keep the alpha before the conversion drops it.
        auto rgba = convertedBuffer(bitmap->pixelBuffer(), kAVMPixelFormatRa64);
        if (!rgba) return nullptr;
        map = std::make_shared<std::vector<std::uint16_t>>(static_cast<std::size_t>(rgba->width()) *
                                                           static_cast<std::size_t>(rgba->height()));
        for (int y = 0; y < rgba->height(); ++y) {
            const auto* row = rgba->baseAddress() + static_cast<std::size_t>(y) * rgba->bytesPerRow();
            for (int x = 0; x < rgba->width(); ++x) {
                std::uint16_t a;
                // A pixel in this format is four 16-bit samples, 8 bytes in all, with alpha last
                // at byte 6.
                std::memcpy(&a, row + 8 * x + 6, 2);
                (*map)[static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba->width()) + std::size_t(x)] = a;
            }
        }
    } else if (!targetDescription->hasAlpha) {
        // The map is copied so that the two images do not share one that either could replace or
        // change.
        map = bitmap->blendMap_ ? std::make_shared<std::vector<std::uint16_t>>(*bitmap->blendMap_) : nullptr;
    }
    // With no format change the new image shares the bitmap's buffer; only the wrapper and the map
    // are new.
    auto image = target == bitmap->pixelFormat() ? makeImage(bitmap->pixelBuffer())
                                                 : makeImage(convertedBuffer(bitmap->pixelBuffer(), target));
    if (image && map) image->setBlendMap(std::move(map));
    return image;
}

AVMSize AVMImage::dimensions() const {
    if (!pixelBuffer_) return kInvalidFrameDimensions;
    return AVMSize{static_cast<double>(pixelBuffer_->width()), static_cast<double>(pixelBuffer_->height())};
}

// Reduces a picture to one of two layouts, 32ARGB with alpha or 24RGB without, which the encoders
// below are given. An image already in that layout returns itself, which requires it to be held by
// a shared_ptr, as makeImage ensures.
AVMImageRef AVMImage::nsImageEquivalent() const {
    if (!pixelBuffer_) return nullptr;
    const FourCharCode target =
        pixelBuffer_->formatDescription().hasAlpha ? kAVMPixelFormat32ARGB : kAVMPixelFormat24RGB;
    if (pixelFormat() == target) return std::const_pointer_cast<AVMImage>(shared_from_this());
    return makeImage(convertedBuffer(pixelBuffer_, target));
}

// Formats not marked as coreVideo become 32ARGB whether or not they have alpha.
AVMImageRef AVMImage::coreVideoCapableImage() const {
    if (!pixelBuffer_) return nullptr;
    if (pixelBuffer_->formatDescription().coreVideo) return std::const_pointer_cast<AVMImage>(shared_from_this());
    return makeImage(convertedBuffer(pixelBuffer_, kAVMPixelFormat32ARGB));
}

// Bytes beyond the needed total are ignored; fewer make the call fail before anything is written.
bool AVMImage::copyBytesIntoUnderlyingPixelBuffer(const void* bytes, std::size_t totalBytes) {
    if (!pixelBuffer_ || !bytes) return false;
    const auto geometry = planeGeometryForPixelFormat(pixelBuffer_->pixelFormatDefinition(), pixelBuffer_->width(),
                                                      pixelBuffer_->height());
    std::size_t needed = 0;
    for (int i = 0; i < geometry->planeCount; ++i)
        needed += geometry->bytesPerRow[i] * static_cast<std::size_t>(geometry->rows[i]);
    if (totalBytes < needed) return false;
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    for (int i = 0; i < geometry->planeCount; ++i) {
        // The input advances by the geometry's row length and the buffer by its own, which may be
        // longer, so a plane cannot be copied in one block.
        for (int y = 0; y < geometry->rows[i]; ++y, in += geometry->bytesPerRow[i])
            std::memcpy(pixelBuffer_->baseAddressOfPlane(i) +
                            static_cast<std::size_t>(y) * pixelBuffer_->bytesPerRowOfPlane(i),
                        in, geometry->bytesPerRow[i]);
    }
    return true;
}

// Reuses the destination when its buffer accepts the contents. Otherwise destination is pointed at
// a fresh copy, and other holders of the old buffer do not see the change. The same happens when
// both refer to one buffer, so they end up separate.
bool AVMImage::copyContentsOfPixelBuffer(const AVMPixelBufferRef& source, AVMPixelBufferRef& destination) {
    if (!source) return false;
    if (destination && destination != source && source->copyContentsInto(*destination)) return true;
    auto copy = source->copy();
    if (!copy) return false;
    destination = std::move(copy);
    return true;
}

// Writes into the given buffer when its format and size match, and otherwise into a new one. The
// caller's reference is replaced only after all planes are copied.
bool AVMImage::fillEssenceOfPixelBufferRef(AVMPixelBufferRef& pixelBuffer,
                                           std::span<const std::uint8_t* const> inputPlanes, int width, int height,
                                           FourCharCode pixelFormat) {
    const auto definition = pixelFormatDefinitionForFourCC(pixelFormat);
    const auto geometry = planeGeometryForPixelFormat(definition, width, height);
    if (!geometry || inputPlanes.size() < static_cast<std::size_t>(geometry->planeCount)) return false;
    AVMPixelBufferRef target = pixelBuffer;
    if (!target || target->pixelFormatType() != pixelFormat || target->width() != width || target->height() != height)
        target = AVMPixelBuffer::create(width, height, definition);
    if (!target) return false;
    for (int i = 0; i < geometry->planeCount; ++i) {
        const std::uint8_t* in = inputPlanes[static_cast<std::size_t>(i)];
        if (!in) return false;
        for (int y = 0; y < geometry->rows[i]; ++y, in += geometry->bytesPerRow[i])
            std::memcpy(target->baseAddressOfPlane(i) + static_cast<std::size_t>(y) * target->bytesPerRowOfPlane(i), in,
                        geometry->bytesPerRow[i]);
    }
    pixelBuffer = std::move(target);
    return true;
}

// Resizing is done by a converter from a format to itself, so that is the pair asked about. An
// unknown code has definition 0 and is refused.
bool AVMImage::canResizeImagesWithPixelFormat(FourCharCode pixelFormat) {
    const auto d = pixelFormatDefinitionForFourCC(pixelFormat);
    return d != 0 && AVMPixelConverter::canConvertPixelFormat(d, d);
}

bool AVMImage::pixelFormatIsYUV(FourCharCode pixelFormat) {
    // The namespace is spelled out because the bare name would find this method itself.
    return QuillonAVMediaFoundation::pixelFormatIsYUV(pixelFormatDefinitionForFourCC(pixelFormat));
}

// Halves both sides until the width fits, then raises odd sides to even. 4096 x 2160 with a
// maximum of 1000 goes through 2048 and 1024 to 512 x 270.
AVMSize AVMImage::dimensionsFittingMaximumWidth(AVMSize dimensions, std::uint64_t maximumWidth) {
    auto w = static_cast<std::uint64_t>(std::max(0.0, dimensions.width));
    auto h = static_cast<std::uint64_t>(std::max(0.0, dimensions.height));
    // The w > 1 test ends the loop when maximumWidth is 0.
    while (maximumWidth < w && w > 1) {
        w /= 2;
        h /= 2;
    }
    w += w % 2;
    h += h % 2;
    return AVMSize{static_cast<double>(w), static_cast<double>(h)};
}

// currentWidth is the caller's figure and may differ from the picture's own width. With 4000
// against a maximum of 1000 the factor is 0.25, so a 2000 x 1000 picture becomes 500 x 250.
AVMImageRef AVMImage::scaledCIImage(const AVMImageRef& image, std::uint64_t currentWidth, std::uint64_t maximumWidth) {
    if (!image || !image->isValid()) return nullptr;
    if (currentWidth <= maximumWidth) return image;
    // The halvings the caller's width needs, applied to the picture itself.
    const AVMSize fitted = dimensionsFittingMaximumWidth(AVMSize{static_cast<double>(currentWidth), 0.0}, maximumWidth);
    const double factor = fitted.width / static_cast<double>(currentWidth);
    const AVMSize d = image->dimensions();
    AVMSize target = dimensionsFittingMaximumWidth(AVMSize{d.width, d.height}, static_cast<std::uint64_t>(d.width * factor));
    // Repeated halving can bring the height of a very flat picture to 0, which leaves nothing to
    // resize.
    if (target.width < 1 || target.height < 1) return nullptr;
    return lanczos3ResizedImageFromImage(image, target);
}

AVMImageRef AVMImage::nsImageEquivalentForCIImage(const AVMImageRef& image) {
    return image ? image->nsImageEquivalent() : nullptr;
}

// The smaller of the two ratios makes both sides fit: 2000 x 1000 into 500 x 500 takes 0.25 and
// gives 500 x 250. Small pictures are enlarged by the same rule.
AVMImageRef AVMImage::imageByScalingProportionallyToSize(AVMSize size, const AVMImageRef& sourceImage) {
    if (!sourceImage || !sourceImage->isValid() || !AVMFrameDimensionsAreValid(size)) return nullptr;
    const AVMSize d = sourceImage->dimensions();
    const double scale = std::min(size.width / d.width, size.height / d.height);
    return lanczos3ResizedImageFromImage(
        sourceImage, AVMSize{std::max(1.0, std::round(d.width * scale)), std::max(1.0, std::round(d.height * scale))});
}

AVMImageRef AVMImage::lanczos3ResizedImageFromImage(const AVMImageRef& image, AVMSize resizedDimensions) {
    if (!image) return nullptr;
    return lanczos3ResizedImageFromPixelBuffer(image->pixelBuffer(), resizedDimensions);
}

// Both ends of the converter use the buffer's own format, so only the size changes. A side that
// rounds to 0 gives null.
AVMImageRef AVMImage::lanczos3ResizedImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer,
                                                          AVMSize resizedDimensions) {
    if (!pixelBuffer) return nullptr;
    const int w = wholePixels(resizedDimensions.width);
    const int h = wholePixels(resizedDimensions.height);
    if (w <= 0 || h <= 0) return nullptr;
    const auto definition = pixelBuffer->pixelFormatDefinition();
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(definition, definition);
    if (!converter) return nullptr;
    auto result = converter->pixelBufferFromPixelBuffer(*pixelBuffer, w, h, AVMScalingFilter::lanczos);
    return result ? makeImage(std::move(result.value())) : nullptr;
}

std::optional<AVMImageData> AVMImage::tiffRepresentation() const {
    auto rgb = nsImageEquivalent();
    if (!rgb) return std::nullopt;
    return detail::encodeTIFF(*rgb->pixelBuffer());
}

std::optional<AVMImageData> AVMImage::jpegRepresentation(int quality) const {
    auto rgb = nsImageEquivalent();
    if (!rgb) return std::nullopt;
    return detail::encodeJPEG(*rgb->pixelBuffer(), quality);
}

std::optional<AVMImageData> AVMImage::pngRepresentation() const {
    auto rgb = nsImageEquivalent();
    if (!rgb) return std::nullopt;
    return detail::encodePNG(*rgb->pixelBuffer());
}

std::optional<AVMImageData> AVMImage::pngDataFromTiffData(std::span<const std::uint8_t> tiffData) {
    // TIFF data starts with "II" or "MM" for its byte order. Only this mark is tested here; the
    // decoder judges the rest.
    if (tiffData.size() < 4 || !((tiffData[0] == 'I' && tiffData[1] == 'I') || (tiffData[0] == 'M' && tiffData[1] == 'M')))
        return std::nullopt;
    auto image = imageFromData(tiffData);
    if (!image) return std::nullopt;
    return image->pngRepresentation();
}

// Edges may touch: a picture 100 wide placed at x = 20 fits a box that runs from 0 to 120.
bool AVMImage::imageCanFitWithinBoundingBox(AVMRect box, AVMPoint desiredOrigin) const {
    if (!pixelBuffer_) return false;
    const AVMSize d = dimensions();
    return desiredOrigin.x >= box.origin.x && desiredOrigin.y >= box.origin.y &&
           desiredOrigin.x + d.width <= box.origin.x + box.size.width &&
           desiredOrigin.y + d.height <= box.origin.y + box.size.height;
}

// Draws an image over a pixel buffer at a point. It first offers the work to blendDirectly and
// returns its status if there is one. Otherwise it converts the covered region to 16-bit RGBA,
// blends there and converts that region back, so on this path an earlier failure leaves the buffer
// untouched.
Status AVMImage::blendImage(const AVMImage& image, AVMPixelBuffer& pixelBuffer, FourCharCode ofFormat,
                            AVMPoint atPoint) {
    constexpr const char* kDomain = "AVMImage";
    if (!image.pixelBuffer_) return Error::make(kDomain, 1, "The image to blend has no picture");
    if (pixelBuffer.pixelFormatType() != ofFormat)
        return Error::make(kDomain, 2, "The pixel buffer is not of the format " + fourCharCodeString(ofFormat));
    if (auto direct = detail::blendDirectly(image, pixelBuffer, atPoint)) return *direct;
    const auto& d = pixelBuffer.formatDescription();
    const auto work = pixelFormatDefinitionForFourCC(kAVMPixelFormatRa64);
    auto toWork = AVMPixelConverter::pixelConverterWithInputPixelFormat(d.definition, work);
    auto fromWork = AVMPixelConverter::pixelConverterWithInputPixelFormat(work, d.definition);
    auto overlay = convertedBuffer(image.pixelBuffer_, kAVMPixelFormatRa64);
    if (!toWork || !fromWork || !overlay)
        return Error::make(kDomain, 3, std::string("No blending into ") + d.name);
    const auto& map = image.blendMap_;
    // The map stands in for alpha only when the picture has none and the sizes agree; a map of
    // another size is ignored.
    if (!image.pixelBuffer_->formatDescription().hasAlpha && map &&
        map->size() == static_cast<std::size_t>(overlay->width()) * static_cast<std::size_t>(overlay->height())) {
        if (overlay == image.pixelBuffer_) overlay = overlay->copy();  // never write the caller's picture
        for (int y = 0; y < overlay->height(); ++y) {
            auto* row = overlay->baseAddress() + static_cast<std::size_t>(y) * overlay->bytesPerRow();
            for (int x = 0; x < overlay->width(); ++x)
                std::memcpy(row + 8 * x + 6,
                            &(*map)[static_cast<std::size_t>(y) * static_cast<std::size_t>(overlay->width()) + std::size_t(x)], 2);
        }
    }

    // The grid is the block of pixels that a region of this format must start on, so the overlay's
    // origin is moved to it below.
    const auto grid = pixelBuffer.pixelGrid();
    // Tested before the casts, because converting NaN to an integer is undefined.
    if (!std::isfinite(atPoint.x) || !std::isfinite(atPoint.y))
        return Error::make(kDomain, 4, "The blend point is not a number");
    // The clamp keeps the cast and the later additions in range while leaving far-off points
    // outside the buffer.
    auto ox = static_cast<long long>(std::floor(std::clamp(atPoint.x, -1e9, 1e9)));
    auto oy = static_cast<long long>(std::floor(std::clamp(atPoint.y, -1e9, 1e9)));
    // The remainder is made non-negative first, so negative points also move down to the grid:
    // with a grid of 2, -3 becomes -4, not -2.
    ox -= ((ox % grid.x) + grid.x) % grid.x;
    oy -= ((oy % grid.y) + grid.y) % grid.y;
    // The part of the buffer the overlay covers, started on the grid.
    const long long x0 = std::max(0LL, ox), y0 = std::max(0LL, oy);
    const long long x1 = std::min<long long>(pixelBuffer.width(), ox + overlay->width());
    const long long y1 = std::min<long long>(pixelBuffer.height(), oy + overlay->height());
    // An overlay wholly outside the buffer is a success with nothing drawn.
    if (x1 <= x0 || y1 <= y0) return {};
    auto rx = static_cast<int>(x0), ry = static_cast<int>(y0);
    int rw = static_cast<int>(x1 - x0), rh = static_cast<int>(y1 - y0);
    // Widen the region to whole groups where the buffer allows.
    rw = std::min(pixelBuffer.width() - rx, (rw + grid.x - 1) / grid.x * grid.x);
    // With a grid of 2, 5 rows widen to 6 unless the buffer ends first.
    rh = std::min(pixelBuffer.height() - ry, (rh + grid.y - 1) / grid.y * grid.y);
    auto region = pixelBuffer.viewOfRegion(rx, ry, rw, rh);
    if (!region) return Error::make(kDomain, 5, "The blend region does not fit the pixel buffer");
    auto canvas = toWork->pixelBufferFromPixelBuffer(*region);
    if (!canvas) return canvas.error();

    // Straight-alpha "over" in 16 bits.
    const auto& c = canvas.value();
    // The offset is 0 unless the overlay starts left of or above the buffer. With ox = -4, dx is
    // -4 and region column 0 reads overlay column 4.
    const int dx = static_cast<int>(ox - rx), dy = static_cast<int>(oy - ry);
    for (int y = 0; y < rh; ++y) {
        const int sy = y - dy;
        // Rows added by the widening can lie past the overlay; they keep the background.
        if (sy < 0 || sy >= overlay->height()) continue;
        auto* out = reinterpret_cast<std::uint16_t*>(c->baseAddress() + static_cast<std::size_t>(y) * c->bytesPerRow());
        const auto* in = reinterpret_cast<const std::uint16_t*>(overlay->baseAddress() +
                                                                static_cast<std::size_t>(sy) * overlay->bytesPerRow());
        for (int x = 0; x < rw; ++x) {
            const int sx = x - dx;
            if (sx < 0 || sx >= overlay->width()) continue;
            const std::uint32_t a = in[4 * sx + 3];
            if (a == 0) continue;
            // Adding 32767 rounds the division to nearest. The largest sum, 65535 x 65535 + 32767,
            // still fits 32 unsigned bits. White at alpha 32768 over black gives 32768.
            for (int k = 0; k < 3; ++k)
                out[4 * x + k] = static_cast<std::uint16_t>(
                    (in[4 * sx + k] * a + out[4 * x + k] * (65535U - a) + 32767U) / 65535U);
            // Alpha adds up as coverage: 32768 over an opaque 65535 gives 32768 + 32767 = 65535.
            out[4 * x + 3] = static_cast<std::uint16_t>(a + (out[4 * x + 3] * (65535U - a) + 32767U) / 65535U);
        }
    }
    // Only here does the blended result reach the caller's buffer, through the region taken from
    // it.
    if (auto s = fromWork->convertPixelBuffer(*c, *region); !s) return s;
    return {};
}

}  // namespace outside::QuillonAVMediaFoundation

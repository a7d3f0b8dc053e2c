#pragma once
// A picture of the media layer: one pixel buffer with its size and format.
//
// On the original platform an image had three faces: a Core Image image
// (`wrappedImage`), an AppKit image for display and TIFF output (`nsImageEquivalent`)
// and a CoreVideo pixel buffer (`coreVideoCapableImage`). Here all three are
// AVMImages over pixel buffers:
// - wrappedImage is the image itself;
// - nsImageEquivalent is the image in 8-bit RGB (24, or 32 ARGB when the source
//   has alpha), the form the TIFF, JPEG and PNG writers take;
// - coreVideoCapableImage is the image itself when its format is a CoreVideo-style
//   format, else the image converted to 32 ARGB.
// Resizing uses swscale's Lanczos filter (three lobes); decoding of JPEG, PNG and
// TIFF data uses FFmpeg's image decoders; TIFF is written with libtiff and JPEG
// with libjpeg.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTextAttributes.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMImage;
using AVMImageRef = std::shared_ptr<AVMImage>;
using AVMImageData = std::vector<std::uint8_t>;

class AVMImage : public std::enable_shared_from_this<AVMImage> {
public:
    // Files and data larger than this are refused before they are read.
    static constexpr std::size_t kLargestEncodedImage = 1ULL << 30;

    // --- Making ---
    // A zeroed image; nullptr for an unknown format or a bad size.
    static AVMImageRef imageWithWidth(int width, int height, FourCharCode pixelFormat);
    // An image holding its own copy of bytes laid out with the format's least row
    // size (no padding between rows); the caller's memory may go afterwards.
    static AVMImageRef imageWithWidth(int width, int height, FourCharCode pixelFormat, const void* bytes);
    // Takes over the caller's reference.
    static AVMImageRef imageWithPixelBuffer(AVMPixelBufferRef pixelBuffer);
    // As above; nullptr when the buffer is not of the given format. The size given
    // is the caller's idea of the size: the image's dimensions are the buffer's.
    static AVMImageRef imageWithPixelBuffer(AVMPixelBufferRef pixelBuffer, AVMSize dimensions,
                                            FourCharCode cvPixelFormat);
    // Decodes JPEG, PNG, TIFF or DPX data into 32 ARGB (8-bit sources) or 'b64a' (deeper
    // sources); nullptr for anything else, truncated or damaged data.
    static AVMImageRef imageFromData(std::span<const std::uint8_t> data);
    // Reads and decodes an image file. The size is divided by `scaling` when it is
    // above 1 (a 2 halves both sides), and the picture converted to the format
    // (0 keeps the decoded one).
    static AVMImageRef imageFromFileAtURL(const std::filesystem::path& path, double scaling = 1.0,
                                          FourCharCode outputPixelFormat = 0);
    // The overlay loader: the picture scaled by `scale` (a multiplier; Lanczos),
    // converted to the format, and with createBlendMap its alpha kept beside it as
    // the blend map, for formats that have no alpha of their own. The filter number
    // is accepted for the callers and not used (Lanczos is the only one here).
    static AVMImageRef imageFromFileAtURL(const std::filesystem::path& path, double scale, int filter,
                                          FourCharCode outputPixelFormat, bool createBlendMap);
    // A rendered picture (of any format) in the output format; when that format has
    // no alpha and the picture has, its alpha becomes the blend map.
    static AVMImageRef imageFromBitmap(const AVMImageRef& bitmap, FourCharCode outputPixelFormat);

    // --- What it is ---
    const AVMPixelBufferRef& pixelBuffer() const { return pixelBuffer_; }
    // The buffer's size; kInvalidFrameDimensions after invalidateImage.
    AVMSize dimensions() const;
    FourCharCode pixelFormat() const { return pixelBuffer_ ? pixelBuffer_->pixelFormatType() : 0; }
    bool isValid() const { return pixelBuffer_ != nullptr; }
    // Drops the image's reference to its pixel buffer, at the end of a frame's life.
    void invalidateImage() {
        pixelBuffer_.reset();
        blendMap_.reset();
    }
    // The alpha of a picture whose format has none: one 16-bit value a pixel, row by
    // row; nullptr when the image has no blend map.
    const std::shared_ptr<const std::vector<std::uint16_t>>& blendMap() const { return blendMap_; }
    void setBlendMap(std::shared_ptr<const std::vector<std::uint16_t>> map) { blendMap_ = std::move(map); }

    std::shared_ptr<const AVMImage> wrappedImage() const { return shared_from_this(); }
    AVMImageRef nsImageEquivalent() const;
    AVMImageRef coreVideoCapableImage() const;

    // --- Filling ---
    // Copies bytes laid out as imageWithWidth(w, h, f, bytes) takes them; false when
    // totalBytes is short of a whole picture or there is no buffer.
    bool copyBytesIntoUnderlyingPixelBuffer(const void* bytes, std::size_t totalBytes);
    // A copy of the source's pixels in `destination`: into it when it is of the same
    // format and size, else into a new buffer put there.
    static bool copyContentsOfPixelBuffer(const AVMPixelBufferRef& source, AVMPixelBufferRef& destination);
    // Fills (or makes) a buffer of the format from planes with the least row sizes.
    static bool fillEssenceOfPixelBufferRef(AVMPixelBufferRef& pixelBuffer,
                                            std::span<const std::uint8_t* const> inputPlanes, int width,
                                            int height, FourCharCode pixelFormat);

    // --- Resizing ---
    static bool canResizeImagesWithPixelFormat(FourCharCode pixelFormat);
    static bool pixelFormatIsYUV(FourCharCode pixelFormat);
    // The size a picture is shown at within a maximum width: halved (integer
    // division) while wider than the maximum, then each side rounded up to even.
    static AVMSize dimensionsFittingMaximumWidth(AVMSize dimensions, std::uint64_t maximumWidth);
    // The image at dimensionsFittingMaximumWidth of its current width, or the image
    // itself when it is no wider than the maximum.
    static AVMImageRef scaledCIImage(const AVMImageRef& image, std::uint64_t currentWidth,
                                     std::uint64_t maximumWidth);
    static AVMImageRef nsImageEquivalentForCIImage(const AVMImageRef& image);
    static AVMImageRef imageByScalingProportionallyToSize(AVMSize size, const AVMImageRef& sourceImage);
    // Lanczos-3 resize to the size (rounded to whole pixels) in the same format.
    static AVMImageRef lanczos3ResizedImageFromImage(const AVMImageRef& image, AVMSize resizedDimensions);
    static AVMImageRef lanczos3ResizedImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer,
                                                           AVMSize resizedDimensions);

    // --- Encoding ---
    // Baseline TIFF (uncompressed, RGB or RGBA, 8 or 16 bits a sample).
    std::optional<AVMImageData> tiffRepresentation() const;
    // Baseline JPEG (quality 1-100).
    std::optional<AVMImageData> jpegRepresentation(int quality = 90) const;
    std::optional<AVMImageData> pngRepresentation() const;
    static std::optional<AVMImageData> pngDataFromTiffData(std::span<const std::uint8_t> tiffData);

    // --- Blending ---
    // True when the image placed at the origin lies wholly inside the box.
    bool imageCanFitWithinBoundingBox(AVMRect box, AVMPoint desiredOrigin) const;
    // Alpha-blends an image into a buffer of the given format at the point (top-left
    // origin). The alpha is the image's own (32 ARGB, 'BGRA', 'b64a', 'ra64',
    // 'y416'), else its blend map, else the image is laid on opaque. The part outside
    // the buffer is cut off; for Y'CbCr buffers the point is moved down to the
    // format's chroma grid.
    static foundation::Status blendImage(const AVMImage& image, AVMPixelBuffer& pixelBuffer, FourCharCode ofFormat,
                                         AVMPoint atPoint);

    struct Key {};
    AVMImage(Key, AVMPixelBufferRef pixelBuffer) : pixelBuffer_(std::move(pixelBuffer)) {}

private:
    AVMPixelBufferRef pixelBuffer_;
    std::shared_ptr<const std::vector<std::uint16_t>> blendMap_;

public:
    // --- Text (text/AVMImageText.cpp) and blend maps ---
    // One line of text drawn with the attributes' font (kAVMDefaultFontName at
    // kAVMDefaultFontSize when none) and foreground colour (black when none) on the
    // background colour, in a picture as large as the line's logical extent, then
    // converted to the output format. When that format has no alpha the drawing's
    // alpha becomes the blend map, so text on a clear background blends as glyphs
    // only. An edge smoothing factor above 0 draws anti-aliased edges. buildBlendMap
    // also keeps the blend map in formats that have alpha. Drawing is deterministic:
    // no hinting, no subpixel positioning of the font's metrics. nullptr for empty
    // text or text longer than kLongestText bytes, an unknown format, or a line wider or
    // taller than kLargestTextImageSide or larger than kLargestTextImagePixels.
    static constexpr std::size_t kLongestText = 4096;
    static constexpr int kLargestTextImageSide = 8192;
    static constexpr long long kLargestTextImagePixels = 32LL * 1024 * 1024;
    static AVMImageRef imageFromText(const std::string& text, FourCharCode outputPixelFormat,
                                     const AVMTextAttributes& attributes, const AVMColor& backgroundColor);
    static AVMImageRef imageFromText(const std::string& text, FourCharCode outputPixelFormat,
                                     const AVMTextAttributes& attributes, const AVMColor& backgroundColor,
                                     double edgeSmoothingFactor, bool buildBlendMap);
    // The blend map from the image's own alpha; false when its format has none.
    bool buildBlendMap();
    // Takes the other image's blend map; false when it has none or its size differs.
    bool copyBlendMapFromImage(const AVMImage& image);
};

}  // namespace outside::QuillonAVMediaFoundation

/*
 * Converts video pictures from one fixed format and size to another. The factory checks both
 * essences, finds a pixel converter and settles the resize type; the transform method then accepts
 * only pictures that match the input it was made for. Normally the converter goes straight to the
 * output size. Resize types 2 and 3 instead scale the picture first and copy it into a black
 * frame, with bars for 2 and cropping for 3. The new buffer takes its timing from the source.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaFrameTransformer.hpp"

#include <algorithm>
#include <cstring>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

// Bytes a pixel of the packed formats bars and crops are drawn in; 0 for the others.
// "2vuy" holds two pixels in four bytes, so its offsets stay even.
int bytesPerPixel(FourCharCode format) {
    // The factory relies on the 0: it refuses bars and crops for an output format whose pixels
    // cannot be addressed this way.
    switch (format) {
    case kAVMPixelFormat32ARGB:
    case kAVMPixelFormat32BGRA: return 4;
    case kAVMPixelFormat2vuy: return 2;
    case kAVMPixelFormatY416:
    case kAVMPixelFormatB64a: return 8;
    default: return 0;
    }
}

// One black pixel (a pair for "2vuy"), as stored.
std::vector<std::uint8_t> blackPixel(FourCharCode format) {
    // The length of the result is the step of the fill loop, 4 bytes for "2vuy" although one pixel
    // takes 2. Every format with a size in bytesPerPixel needs an entry here, since an empty
    // result would give a step of 0 and a loop that never ends.
    switch (format) {
    case kAVMPixelFormat32ARGB: return {0xFF, 0, 0, 0};
    case kAVMPixelFormat32BGRA: return {0, 0, 0, 0xFF};
    case kAVMPixelFormat2vuy: return {0x80, 0x10, 0x80, 0x10};
    case kAVMPixelFormatY416: return {0xFF, 0xFF, 0x00, 0x10, 0x00, 0x80, 0x00, 0x80};  // A Y Cb Cr, little-endian
    case kAVMPixelFormatB64a: return {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    default: return {};
    }
}

// Returns a code only for a video essence with valid dimensions and a known pixel format. The size
// is written before the later checks, so it may be used only when a code comes back.
std::optional<FourCharCode> fourCCOf(const std::shared_ptr<AVMMediaEssence>& essence, AVMSize& size) {
    auto* video = dynamic_cast<AVMVideoMediaEssence*>(essence.get());
    if (!video) return std::nullopt;
    size = video->dimensions();
    if (!AVMMediaFormat::frameDimensionsAreValid(size)) return std::nullopt;
    const auto format = video->pixelFormat();
    // Must come before the casts: a value outside 1 to 0xFFFFFFFF would be cut to 32 bits and
    // could pass for some other format.
    if (format <= 0 || format > 0xFFFFFFFFLL) return std::nullopt;
    if (!pixelFormatDescriptionForFourCC(static_cast<FourCharCode>(format))) return std::nullopt;
    return static_cast<FourCharCode>(format);
}

// Cuts off the fraction, so 1279.6 becomes 1279.
int whole(double side) { return static_cast<int>(side); }

}  // namespace

std::shared_ptr<AVMFoundationVideoMediaFrameTransformer> AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output,
    const std::shared_ptr<AVMMediaBuffer>&, const AVMOptions& options) {
    AVMSize inputSize{}, outputSize{};
    const auto inputFormat = fourCCOf(input, inputSize);
    const auto outputFormat = fourCCOf(output, outputSize);
    if (!inputFormat || !outputFormat) return nullptr;
    // With equal format and size there is nothing to convert. The caller gets nullptr here as well
    // as for unusable input, so it cannot read nullptr as an error alone.
    if (*inputFormat == *outputFormat && AVMMediaFormat::dimensionsAreEqual(inputSize, outputSize)) return nullptr;
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(*inputFormat),
                                                                           pixelFormatDefinitionForFourCC(*outputFormat));
    if (!converter) return nullptr;
    auto transformer = std::make_shared<AVMFoundationVideoMediaFrameTransformer>();
    transformer->inputFormat_ = *inputFormat;
    transformer->outputFormat_ = *outputFormat;
    // Sizes are stored cut to whole pixels, because the transform method compares them with the
    // integer size of each picture.
    transformer->inputSize_ = {static_cast<double>(whole(inputSize.width)), static_cast<double>(whole(inputSize.height))};
    transformer->outputSize_ = {static_cast<double>(whole(outputSize.width)), static_cast<double>(whole(outputSize.height))};
    const auto type = options.integerValue(Crossconst::kAVMImageResizeTypeKey, 0);
    // If both shapes agree, as with 1920 by 1080 and 1280 by 720, bars and cropping have nothing
    // to do and the direct path is enough.
    const bool sameShape = AVMMediaFormat::dimensionsAreEqual(inputSize, outputSize) ||
                           AVMMediaFormat::dimensionsAreToScale(inputSize, outputSize);
    if ((type == 2 || type == 3) && !sameShape) {
        // Bars and crops are copied as bytes, which needs a packed format of known pixel size.
        // Other output formats are turned down now rather than at the first frame.
        if (bytesPerPixel(*outputFormat) == 0) return nullptr;
        transformer->resizeType_ = type;
    }
    // The anchor is read only when cropping, with resize type 3.
    transformer->cropAnchor_ = options.integerValue(Crossconst::kAVMImageCropAnchorKey, 18);
    transformer->converter_ = std::move(converter);
    transformer->setTransformationOptions(options);
    return transformer;
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationVideoMediaFrameTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>& source) {
    // A null source also ends here, as the cast of a null pointer gives null.
    auto* platform = dynamic_cast<AVMFoundationMediaBuffer*>(source.get());
    if (!platform || !platform->sampleBuffer()) return nullptr;
    const auto picture = platform->imageBuffer();
    // The converter and the stored sizes are fixed at creation, so a picture of another format or
    // size is refused and not stretched to fit.
    if (!picture || picture->pixelFormatType() != inputFormat_ || picture->width() != whole(inputSize_.width) ||
        picture->height() != whole(inputSize_.height))
        return nullptr;
    const int outWidth = whole(outputSize_.width), outHeight = whole(outputSize_.height);

    AVMPixelBufferRef result;
    if (resizeType_ == 0) {
        auto converted = converter_->pixelBufferFromPixelBuffer(*picture, outWidth, outHeight);
        if (!converted) return nullptr;
        result = *converted;
    } else {
        auto details = resizeType_ == 3
                           ? AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(inputSize_, outputSize_, cropAnchor_)
                           : AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(inputSize_, outputSize_, resizeType_);
        if (!details) return nullptr;
        const auto scaledSize = details->preservedRatioDimensions();
        // Format and size change in this one step. The scaled picture is already in the output
        // format, so the rest is plain copying of bytes.
        auto scaled = converter_->pixelBufferFromPixelBuffer(*picture, whole(scaledSize.width), whole(scaledSize.height));
        if (!scaled) return nullptr;
        result = AVMPixelBuffer::createWithFourCC(outWidth, outHeight, outputFormat_);
        if (!result) return nullptr;
        const int bpp = bytesPerPixel(outputFormat_);
        const auto black = blackPixel(outputFormat_);
        // Bars: the whole frame black first (two pixels at a time for "2vuy").
        for (int y = 0; y < outHeight; ++y) {
            // Rows start bytesPerRow apart, which may be more than the visible bytes, so the fill
            // goes row by row and stops at the visible width.
            std::uint8_t* row = result->baseAddress() + static_cast<std::size_t>(y) * result->bytesPerRow();
            const std::size_t rowBytes = static_cast<std::size_t>(outWidth) * bpp;
            for (std::size_t x = 0; x + black.size() <= rowBytes; x += black.size()) std::memcpy(row + x, black.data(), black.size());
        }
        // The part of the scaled picture that shows, and where it goes.
        const auto even = [&](int value) { return outputFormat_ == kAVMPixelFormat2vuy ? value - value % 2 : value; };
        int fromX = 0, fromY = 0, toX = 0, toY = 0;
        // Taking the smaller side keeps the copy inside both pictures. A scaled picture of 1000 by
        // 562 in a frame of 1000 by 1000 copies 562 rows and leaves 438 for the bars.
        int width = std::min((*scaled)->width(), outWidth), height = std::min((*scaled)->height(), outHeight);
        if (resizeType_ == 3) {
            const auto crop = details->cropOfScaledPicture();
            // The offset is held within what the scaled picture has to spare. With 1778 columns
            // for an output of 1000 it can be at most 778, and for "2vuy" an offset of 389 becomes
            // 388. Rows share no bytes, so fromY needs no rounding.
            fromX = even(std::clamp(static_cast<int>(crop.origin.x), 0, std::max(0, (*scaled)->width() - width)));
            fromY = std::clamp(static_cast<int>(crop.origin.y), 0, std::max(0, (*scaled)->height() - height));
        } else {
            const auto place = details->placementInOutput();
            // With bars the picture is taken from its corner and the offset applies to the output,
            // limited so that the last column still fits.
            toX = even(std::clamp(static_cast<int>(place.origin.x), 0, std::max(0, outWidth - width)));
            toY = std::clamp(static_cast<int>(place.origin.y), 0, std::max(0, outHeight - height));
        }
        // For "2vuy" an odd width drops its last column, 563 becoming 562. The offsets were
        // limited using the wider value, so they still fit.
        width = even(width);
        for (int y = 0; y < height; ++y) {
            // Both buffers have their own row length, so each row's address is worked out
            // separately and the picture cannot be copied in one block.
            const std::uint8_t* from = (*scaled)->baseAddress() +
                                       static_cast<std::size_t>(fromY + y) * (*scaled)->bytesPerRow() +
                                       static_cast<std::size_t>(fromX) * bpp;
            std::uint8_t* to = result->baseAddress() + static_cast<std::size_t>(toY + y) * result->bytesPerRow() +
                               static_cast<std::size_t>(toX) * bpp;
            std::memcpy(to, from, static_cast<std::size_t>(width) * bpp);
        }
    }
    auto sample = AVMSampleBuffer::sampleBufferWithPixelBuffer(result, platform->sampleBuffer()->timingInfo());
    auto buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(result, sample);
    // Covers a failed sample as well, since the factory before it returns nullptr when given none.
    if (!buffer) return nullptr;
    // The constructor took its times from the sample. These calls replace them with those of the
    // source buffer, which may have been changed since it was made, and carry the offset over
    // separately from the original time stamp.
    buffer->setPts(source->originalPts());
    buffer->setDuration(source->duration());
    buffer->setPtsOffset(source->ptsOffset());
    return buffer;
}

}  // namespace outside::QuillonAVMediaFoundation

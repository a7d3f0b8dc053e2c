#pragma once
// One decoded ARRI image (16-bit planar RGB) turned into a pixel buffer over memory the
// frame owns; the memory goes when the last reference to the pixel buffer does. The
// raw decoder builds one per decoded frame and hands its pixel buffer on.
//
// Output formats: 32 (8-bit ARGB) and 'b64a' (16-bit ARGB, big-endian), both converted
// from the planes by the pixel converter. The readers report 'b48r' as the natively
// decoded format.

#include <memory>

#include "arri/ARRDecodeQueue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace rawbench {

class ARRDecodedRGBFrame : public std::enable_shared_from_this<ARRDecodedRGBFrame> {
public:
    static avm::FourCharCode nativelyDecodedPixelFormat() { return avm::kAVMPixelFormatB48r; }
    // nullptr for a null image, an unsupported format or a failed conversion.
    static std::shared_ptr<ARRDecodedRGBFrame> rgbImageFrameFromRgbImageDataReference(const ARRRgbImage* image,
                                                                                       avm::FourCharCode pixelFormat);
    bool buildFrameStructureFromRGBImageData(const ARRRgbImage* image, avm::FourCharCode pixelFormat);
    // Forgets the pixel buffer and frees the memory.
    void destroyUnderlyingData();

    // The one reference the build made to the buffer over the frame's memory, handed to
    // the first caller (the buffer keeps the frame alive until its last holder lets go).
    avm::AVMPixelBufferRef takePixelBuffer() { return std::move(firstReference_); }
    // The buffer while someone holds it, else nullptr.
    avm::AVMPixelBufferRef pixelBuffer() const { return pixelBuffer_.lock(); }
    avm::FourCharCode pixelFormat() const { return pixelFormat_; }
    double imageWidth() const { return width_; }
    double imageHeight() const { return height_; }
    std::uint64_t numberOfDataPlanes() const { return data_ ? 1 : 0; }
    std::size_t dataSize() const { return data_ ? data_->size() : 0; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> data_;
    std::weak_ptr<avm::AVMPixelBuffer> pixelBuffer_;
    avm::AVMPixelBufferRef firstReference_;  // handed to the first caller of the class method
    avm::FourCharCode pixelFormat_ = 0;
    double width_ = 0;
    double height_ = 0;
};

}  // namespace rawbench

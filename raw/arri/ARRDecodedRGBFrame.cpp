#include "arri/ARRDecodedRGBFrame.hpp"

namespace rawbench {

std::shared_ptr<ARRDecodedRGBFrame> ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
    const ARRRgbImage* image, avm::FourCharCode pixelFormat) {
    if (!image) return nullptr;
    auto frame = std::make_shared<ARRDecodedRGBFrame>();
    if (!frame->buildFrameStructureFromRGBImageData(image, pixelFormat)) return nullptr;
    return frame;
}

bool ARRDecodedRGBFrame::buildFrameStructureFromRGBImageData(const ARRRgbImage* image, avm::FourCharCode pixelFormat) {
    if (pixelFormat != avm::kAVMPixelFormat32ARGB && pixelFormat != avm::kAVMPixelFormatB64a) return false;
    if (!image || image->width() == 0 || image->height() == 0) return false;
    auto converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
        avm::kAVMPixelFormatDefinitionR48p, avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(pixelFormat));
    if (!converter) return false;
    const int width = static_cast<int>(image->width());
    const int height = static_cast<int>(image->height());
    const std::size_t bytesPerPixel = pixelFormat == avm::kAVMPixelFormat32ARGB ? 4 : 8;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
    auto memory = std::make_shared<std::vector<std::uint8_t>>(rowBytes * static_cast<std::size_t>(height));

    const std::uint8_t* inputPlanes[3];
    std::size_t inputLines[3];
    for (int c = 0; c < 3; ++c) {
        inputPlanes[c] = reinterpret_cast<const std::uint8_t*>(image->channelData(c));
        inputLines[c] = static_cast<std::size_t>(width) * 2;  // one 16-bit sample a pixel in each plane
    }
    std::uint8_t* outputPlanes[1] = {memory->data()};
    const std::size_t outputLines[1] = {rowBytes};
    const auto essence = avm::AVMPixelConverter::essenceFromInputPlanes(inputPlanes, inputLines, outputPlanes,
                                                                         outputLines, width, height);
    if (!converter->convertEssence(essence, 1)) return false;

    // The buffer keeps the frame (and so its memory) alive; its release empties the frame.
    auto self = shared_from_this();
    auto buffer = avm::AVMPixelBuffer::createWithBytes(
        width, height, avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(pixelFormat), memory->data(),
        rowBytes, [self](void*) mutable {
            self->destroyUnderlyingData();
            self.reset();
        });
    if (!buffer) return false;
    data_ = std::move(memory);
    pixelFormat_ = pixelFormat;
    width_ = width;
    height_ = height;
    pixelBuffer_ = buffer;
    firstReference_ = std::move(buffer);
    return true;
}

void ARRDecodedRGBFrame::destroyUnderlyingData() {
    pixelBuffer_.reset();
    data_.reset();
}

}  // namespace rawbench

#include "avidmxf/QDMAvidMXFMediaTransformer.hpp"

#include <cstring>
#include <typeinfo>

#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/foundation/Log.hpp"

namespace sidebench {

namespace ffm = outside::QuillonFFmpegToolbox;
namespace log = outside::foundation::log;

std::shared_ptr<QDMAvidMXFVideoMediaTransformer> QDMAvidMXFVideoMediaTransformer::mediaTransformerWithInputEssence(
    std::shared_ptr<avm::AVMMediaEssence> input, std::shared_ptr<avm::AVMMediaEssence> output) {
    auto transformer = std::make_shared<QDMAvidMXFVideoMediaTransformer>();
    transformer->input_ = std::move(input);
    transformer->output_ = std::move(output);
    return transformer;
}

std::shared_ptr<QDMAvidMXFVideoMediaTransformer> QDMAvidMXFVideoMediaTransformer::videoTransformerWithInputEssence(
    std::shared_ptr<avm::AVMMediaEssence> input, std::shared_ptr<avm::AVMMediaEssence> output, const avm::AVMOptions&) {
    return mediaTransformerWithInputEssence(std::move(input), std::move(output));
}

bool QDMAvidMXFVideoMediaTransformer::transformationNeededWhenGoingFromEssence(const avm::AVMMediaEssence& from,
                                                                              const avm::AVMMediaEssence& to) {
    const bool bothExactlyAvid =
        typeid(from) == typeid(rawbench::AVDVideoMediaEssence) && typeid(to) == typeid(rawbench::AVDVideoMediaEssence);
    return !(bothExactlyAvid && from.isEqual(to));
}

void QDMAvidMXFVideoMediaTransformer::setEncoder(std::shared_ptr<mediorb::services::AVDEncodeQueue> encoder) {
    std::lock_guard lock(mutex_);
    encoder_ = std::dynamic_pointer_cast<rawbench::AVDEncodeQueue>(encoder);
}

std::shared_ptr<rawbench::AVDEncodeQueue> QDMAvidMXFVideoMediaTransformer::encoder() const {
    std::lock_guard lock(mutex_);
    return encoder_;
}

std::vector<std::uint8_t> QDMAvidMXFVideoMediaTransformer::packedBytesOfPixelBuffer(const avm::AVMPixelBuffer& pixels) {
    std::vector<std::uint8_t> bytes;
    const auto geometry = avm::planeGeometryForPixelFormat(pixels.pixelFormatDefinition(), pixels.width(), pixels.height());
    if (!geometry || geometry->planeCount != pixels.planeCount()) return bytes;
    std::size_t total = 0;
    for (int p = 0; p < geometry->planeCount; ++p)
        total += geometry->bytesPerRow[p] * static_cast<std::size_t>(geometry->rows[p]);
    bytes.resize(total);
    std::uint8_t* out = bytes.data();
    for (int p = 0; p < geometry->planeCount; ++p) {
        const std::uint8_t* row = pixels.baseAddressOfPlane(p);
        const std::size_t stride = pixels.bytesPerRowOfPlane(p);
        const std::size_t width = geometry->bytesPerRow[p];
        if (!row || stride < width) return {};
        for (int y = 0; y < geometry->rows[p]; ++y, out += width)
            std::memcpy(out, row + static_cast<std::size_t>(y) * stride, width);
    }
    return bytes;
}

std::shared_ptr<avm::AVMMediaBuffer> QDMAvidMXFVideoMediaTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<avm::AVMMediaBuffer>& source) {
    const auto queue = encoder();
    if (!queue || !source) return nullptr;
    const avm::AVMPixelFormatDefinition format = queue->pixelFormat();
    const avm::AVMSize size = rawbench::AVDBase::dimensionsOfFormat(queue->imageFormat());
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    // The picture in the queue's input format and size.
    avm::AVMPixelBufferRef pixels;
    if (auto foundation = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(source)) {
        avm::AVMPixelBufferRef picture = foundation->imageBuffer();
        if (!picture) return nullptr;
        if (picture->pixelFormatDefinition() == format && picture->width() == width && picture->height() == height) {
            pixels = picture;
        } else if (auto converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(picture->pixelFormatDefinition(), format)) {
            auto converted = converter->pixelBufferFromPixelBuffer(*picture, width, height);
            if (converted.ok()) pixels = *converted;
        }
    } else if (auto ffmpeg = std::dynamic_pointer_cast<ffm::FFMMediaBuffer>(source)) {
        const AVFrame* frame = ffmpeg->bufferFrame();
        if (!frame) return nullptr;
        auto converted = avm::AVMPixelConverter::pixelBufferFromFrame(frame, format, width, height);
        if (converted.ok()) pixels = *converted;
    } else {
        return nullptr;
    }
    auto encoded = avm::AVMEncodedMediaBuffer::mediaBufferWithPTS(avm::kAVMTimeInvalid, avm::kAVMTimeInvalid);
    if (!pixels) {
        log::error("The frame cannot be brought to the Avid image format {}", queue->imageFormat());
        return encoded;
    }
    const std::vector<std::uint8_t> bytes = packedBytesOfPixelBuffer(*pixels);
    if (bytes.size() >= rawbench::AVDBase::imageSizeForFormat(queue->imageFormat()))
        if (auto data = queue->encodedDataFromUncompressedFrame(bytes)) encoded->setEncodedData(std::move(*data));
    return encoded;
}

}  // namespace sidebench

/*
 * Appends each image's pixel buffer through the adaptor at the next counted image time; the count
 * moves on only after a successful append, so a refused image's time goes to the next one.
 */
#include "conversion/converters/AVCNativeImagePixelBufferAdaptorWriterInput.hpp"

namespace mediorb {

bool AVCNativeImagePixelBufferAdaptorWriterInput::encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image,
                                                                                 std::uint64_t, std::uint64_t) {
    const auto adaptor = pixelAdaptor();
    if (!adaptor || !image || !image->pixelBufferRef() || !*image->pixelBufferRef()) return false;
    if (!adaptor->appendPixelBuffer(*image->pixelBufferRef(), nextImageTime())) return false;
    imageHandedOn();
    return true;
}

}  // namespace mediorb

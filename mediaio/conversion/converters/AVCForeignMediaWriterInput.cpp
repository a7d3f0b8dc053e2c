/*
 * Hands each image's decoded frame, and at the end the flush, to the shared frame writing with the
 * pointers held at that moment; flushing ends the encoder's stream, so it comes after the last
 * image.
 */
#include "conversion/converters/AVCForeignMediaWriterInput.hpp"

namespace mediorb {

bool AVCForeignMediaWriterInput::encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image,
                                                                std::uint64_t presentationTimeStamp,
                                                                std::uint64_t decodedTimeStamp) {
    // An image without a frame never reaches the encoder or its counters.
    if (!image || !image->avFrame()) return false;
    return writing_.encodeAndWrite(outputContext(), outputStream(), outputCodecContext(), image->avFrame(),
                                    presentationTimeStamp, decodedTimeStamp);
}

bool AVCForeignMediaWriterInput::flushOutput() {
    return writing_.flush(outputContext(), outputStream(), outputCodecContext());
}

}  // namespace mediorb

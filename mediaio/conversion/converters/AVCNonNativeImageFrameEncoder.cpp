/*
 * Both calls pass the current output context, stream and encoder to the shared writing_ member, so
 * frames and the final flush go the same way into the same output.
 */
#include "conversion/converters/AVCNonNativeImageFrameEncoder.hpp"

namespace mediorb {

bool AVCNonNativeImageFrameEncoder::encodeFrame(const AVFrame* frame, std::uint64_t presentationTimeStamp,
                                                std::uint64_t decodedTimeStamp) {
    return writing_.encodeAndWrite(outputContext(), outputStream(), outputCodecContext(), frame, presentationTimeStamp,
                                    decodedTimeStamp);
}

bool AVCNonNativeImageFrameEncoder::flushOutput() {
    return writing_.flush(outputContext(), outputStream(), outputCodecContext());
}

}  // namespace mediorb

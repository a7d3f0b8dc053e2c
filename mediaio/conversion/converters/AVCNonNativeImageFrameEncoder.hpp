#pragma once
// Encodes decoded FFmpeg frames with the output stream's encoder and writes the packets,
// as the FFmpeg writer input does with its images' frames.

#include <atomic>
#include <cstdint>

#include "conversion/converters/AVCFFVideoFrameWriting.hpp"
#include "conversion/converters/AVCNonNativeMediaEncoder.hpp"

struct AVFrame;

namespace mediorb {

class AVCNonNativeImageFrameEncoder : public AVCNonNativeMediaEncoder, public AVCFFVideoFrameWritingCounters {
public:
    AVCNonNativeImageFrameEncoder() : AVCFFVideoFrameWritingCounters(framesEncoded_, framesWritten_) {}

    // True when the encoder gave packets and they were written; false when it kept the
    // frame back, refused it, there is no frame, or a write failed.
    bool encodeFrame(const AVFrame* frame, std::uint64_t presentationTimeStamp, std::uint64_t decodedTimeStamp);
    // Writes what the encoder still holds; false when a packet could not be written.
    bool flushOutput() override;
};

}  // namespace mediorb

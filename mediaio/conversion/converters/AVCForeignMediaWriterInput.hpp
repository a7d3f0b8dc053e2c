#pragma once
// A writer input over an FFmpeg output stream: each image's decoded frame is encoded with
// the stream's encoder and written into the output. The output context, the stream and
// the encoder belong to the caller and must outlive the input; the encoder is opened, its
// time base set, and the stream carries the frame rate the packets are stamped at.

#include <atomic>
#include <cstdint>
#include <memory>

#include "conversion/converters/AVCFFVideoFrameWriting.hpp"
#include "conversion/converters/AVCMediaWriterInput.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace mediorb {

class AVCForeignMediaWriterInput : public AVCMediaWriterInput, public AVCFFVideoFrameWritingCounters {
public:
    AVCForeignMediaWriterInput() : AVCFFVideoFrameWritingCounters(framesEncoded_, framesWritten_) {}

    AVFormatContext* outputContext() const { return outputContext_.load(); }
    void setOutputContext(AVFormatContext* context) { outputContext_.store(context); }
    AVStream* outputStream() const { return outputStream_.load(); }
    void setOutputStream(AVStream* stream) { outputStream_.store(stream); }
    // The encoder of the output stream (FFmpeg streams do not carry one).
    AVCodecContext* outputCodecContext() const { return outputCodecContext_.load(); }
    void setOutputCodecContext(AVCodecContext* context) { outputCodecContext_.store(context); }

    // True when the encoder gave packets and they were written; false when it kept the
    // frame back, refused it, the image has no frame, or a write failed.
    bool encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image, std::uint64_t presentationTimeStamp,
                                         std::uint64_t decodedTimeStamp) override;
    bool isAbleToHandleMoreMediaData() const override { return true; }
    // Writes what the encoder still holds; false when a packet could not be written.
    bool flushOutput();

private:
    std::atomic<AVFormatContext*> outputContext_{nullptr};
    std::atomic<AVStream*> outputStream_{nullptr};
    std::atomic<AVCodecContext*> outputCodecContext_{nullptr};
};

}  // namespace mediorb

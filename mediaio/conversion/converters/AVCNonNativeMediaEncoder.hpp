#pragma once
// The base of the encoders into an FFmpeg output stream. The output context, the stream
// and its encoder belong to the caller. The base class writes nothing.

#include <atomic>
#include <cstdint>
#include <limits>

#include "conversion/converters/AVCMediaOutputCounters.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace mediorb {

class AVCNonNativeMediaEncoder : public AVCMediaOutputCounters {
public:
    // The output time starts at the largest signed 64-bit value: none yet.
    AVCNonNativeMediaEncoder() : AVCMediaOutputCounters(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {}
    virtual ~AVCNonNativeMediaEncoder() = default;

    AVStream* outputStream() const { return outputStream_.load(); }
    void setOutputStream(AVStream* stream) { outputStream_.store(stream); }
    AVFormatContext* outputContext() const { return outputContext_.load(); }
    void setOutputContext(AVFormatContext* context) { outputContext_.store(context); }
    // The encoder of the output stream (FFmpeg streams do not carry one).
    AVCodecContext* outputCodecContext() const { return outputCodecContext_.load(); }
    void setOutputCodecContext(AVCodecContext* context) { outputCodecContext_.store(context); }

    // Nothing to write in the base class: true.
    virtual bool flushOutput() { return true; }

protected:
    std::atomic<AVStream*> outputStream_{nullptr};
    std::atomic<AVFormatContext*> outputContext_{nullptr};
    std::atomic<AVCodecContext*> outputCodecContext_{nullptr};
};

}  // namespace mediorb

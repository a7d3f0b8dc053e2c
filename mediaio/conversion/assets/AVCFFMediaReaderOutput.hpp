#pragma once
// A reader output over one stream of an AVCMediaReader's FFmpeg context. The stream
// belongs to the reader's context and is valid only while that reader lives. The reader
// opens the stream's decoder for the output; the output owns that decoder context.

#include <atomic>
#include <memory>

#include "conversion/assets/AVCForeignMediaReaderOutput.hpp"

struct AVCodecContext;

namespace mediorb {

class AVCFFMediaReaderOutput : public AVCForeignMediaReaderOutput {
public:
    AVCFFMediaReaderOutput() = default;
    ~AVCFFMediaReaderOutput() override;
    AVCFFMediaReaderOutput(const AVCFFMediaReaderOutput&) = delete;
    AVCFFMediaReaderOutput& operator=(const AVCFFMediaReaderOutput&) = delete;

    AVStream* readerStream() const { return readerStream_.load(); }
    void setReaderStream(AVStream* stream) { readerStream_.store(stream); }

    // The opened decoder of the stream, or null.
    AVCodecContext* decoderContext() const { return decoderContext_; }
    // Takes over an opened decoder context (the one held before is freed).
    void adoptDecoderContext(AVCodecContext* context);

private:
    std::atomic<AVStream*> readerStream_{nullptr};
    AVCodecContext* decoderContext_ = nullptr;
};

}  // namespace mediorb

#pragma once
// A bridge from one FFmpeg audio stream to uncompressed audio output. Subclasses convert
// and write each decoded frame; this base writes nothing.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "conversion/ffmpeg/AVCMediaBridge.hpp"

namespace mediorb {

class AVCFFAudioToAVAudioBridge : public AVCMediaBridge {
public:
    // The stream the bridge reads and its opened decoder; neither is owned.
    AVStream* inputStream() const { return inputStream_; }
    void setInputStream(AVStream* stream) { inputStream_ = stream; }
    AVCodecContext* inputDecoder() const { return inputDecoder_; }
    void setInputDecoder(AVCodecContext* decoder) { inputDecoder_ = decoder; }

    // Converts one decoded frame and writes it; false when nothing could be done with it.
    virtual bool convertAndWriteDecodedFrameDataToOutput(const AVFrame* frame);
    // Ends the output; later frames are not written.
    virtual void closeOutputToNewWrites();

private:
    AVStream* inputStream_ = nullptr;
    AVCodecContext* inputDecoder_ = nullptr;
};

}  // namespace mediorb

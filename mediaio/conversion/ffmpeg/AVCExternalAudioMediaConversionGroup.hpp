#pragma once
// The group of an audio stream: the encoder keeps the decoder's rate, channel count and bit
// rate and takes samples in its first sample format; decoded samples are converted to it,
// queued in a FIFO and written one encoder frame at a time (any count for PCM), stamped
// consecutively from 0. No rate conversion is done.

#include <cstdint>

#include "conversion/ffmpeg/AVCExternalMediaConversionGroup.hpp"

struct SwrContext;
struct AVAudioFifo;

namespace mediorb {

class AVCExternalAudioMediaConversionGroup : public AVCExternalMediaConversionGroup {
public:
    ~AVCExternalAudioMediaConversionGroup() override;
    static std::shared_ptr<AVCExternalAudioMediaConversionGroup> externalMediaConversionGroupWithInputStream(
        AVStream* inputStream, outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder);

    // Only for an audio input and an output whose default audio codec has an encoder here.
    AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                                const outside::QuillonAVMediaFoundation::AVMOptions* options) override;
    bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* outputEncodingCodec,
                               AVFormatContext* outputFormatContext,
                               const outside::QuillonAVMediaFoundation::AVMOptions* outputOptions) override;
    // Converts and queues the samples, then writes every full encoder frame. Always false.
    // Samples of another format or channel count than the decoder was opened with are refused.
    bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) override;
    // Encodes one encoder frame of queued samples; true when its packet was written.
    bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext* outputContext) override;
    // Writes every queued sample (the last frame may be short) and drains the encoder.
    void flushOutputToContext(AVFormatContext* outputContext) override;
    bool queueIsFull() const override;
    // Decodes the packet and queues its samples without writing. Always false.
    bool processPacket(const AVPacket* packet, AVFormatContext* outputContext) override;

    // Sample-format conversion from the decoder to the encoder; false when the rates differ.
    bool buildAudioResamplerWithOptions(const outside::QuillonAVMediaFoundation::AVMOptions* options);
    bool buildFIFOQueue();
    // A frame of frameSize samples in the encoder's layout, format and rate, with buffers.
    bool configureOutputFrame(outside::QuillonFFmpegToolbox::FFMFramePtr& frame, int frameSize);

    SwrContext* audioResampler() const { return audioResampler_; }
    AVAudioFifo* fifoQueue() const { return fifoQueue_; }
    // Samples waiting in the queue.
    int queuedSampleCount() const;

private:
    friend class AVCExternalMediaConversionGroup;
    using AVCExternalMediaConversionGroup::AVCExternalMediaConversionGroup;
    // Converts the frame's samples into the queue.
    void queueDecodedFrame(const AVFrame* frame);
    // Encodes the frame (null drains) and writes its packets; -1 on failure, else the count.
    int encodeAndWrite(const AVFrame* frame, AVFormatContext* outputContext);
    // Writes every full encoder frame of the queue, and with includingShortFrame the rest too.
    void writeQueuedFrames(AVFormatContext* outputContext, bool includingShortFrame);

    SwrContext* audioResampler_ = nullptr;
    AVAudioFifo* fifoQueue_ = nullptr;
    AVSampleFormat sourceFormat_ = AV_SAMPLE_FMT_NONE;
    int sourceChannels_ = 0;
    std::int64_t samplesSent_ = 0;
};

}  // namespace mediorb

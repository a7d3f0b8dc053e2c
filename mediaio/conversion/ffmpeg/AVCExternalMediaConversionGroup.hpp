#pragma once
// One stream of an FFmpeg-only conversion, from its decoder to its output file: the group
// makes the output stream and its encoder, converts decoded frames to what the encoder
// takes, encodes, stamps and writes the packets, and flushes the encoder at the end. The
// converter demuxes and decodes and hands every decoded frame to the group of its stream.
//
// The base class does nothing: every operation answers false or null.

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace mediorb {

class AVCExternalMediaFileOutput;

class AVCExternalMediaConversionGroup {
public:
    // Decodes one packet (null drains the decoder) and calls the block for every frame;
    // FFmpeg's negative status when decoding failed.
    using DecodeMethod = int (*)(const AVPacket* packet, AVCodecContext* decoder,
                                 const std::function<void(AVFrame* frame)>& block);

    virtual ~AVCExternalMediaConversionGroup();
    AVCExternalMediaConversionGroup(const AVCExternalMediaConversionGroup&) = delete;
    AVCExternalMediaConversionGroup& operator=(const AVCExternalMediaConversionGroup&) = delete;

    // A group of this class for the stream; the group keeps the stream's opened decoder.
    static std::shared_ptr<AVCExternalMediaConversionGroup> externalMediaConversionGroupWithInputStream(
        AVStream* inputStream, outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder);

    // The output stream in the output's muxer, its encoder configured and opened with the
    // output's default codec of the stream's kind; null when the group makes none. A stream
    // whose encoder did not open is still answered; encoderIsOpen() tells.
    virtual AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                                        const outside::QuillonAVMediaFoundation::AVMOptions* options);
    // Sets up the encoder of the output stream from the input's decoder; true when it opened.
    virtual bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* outputEncodingCodec,
                                       AVFormatContext* outputFormatContext,
                                       const outside::QuillonAVMediaFoundation::AVMOptions* outputOptions);
    // Encodes (video) or queues (audio) a decoded frame; true when a packet was written.
    virtual bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext);
    virtual bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext* outputContext);
    // Writes what the encoder and the queue still hold.
    virtual void flushOutputToContext(AVFormatContext* outputContext);
    virtual bool queueIsFull() const;
    // Decodes the packet and passes its frames on.
    virtual bool processPacket(const AVPacket* packet, AVFormatContext* outputContext);

    AVStream* inputStream() const { return inputStream_; }
    AVCodecContext* decoderContext() const { return decoder_.get(); }
    AVStream* outputStream() const { return outputStream_; }
    void setOutputStream(AVStream* stream) { outputStream_ = stream; }
    AVCodecContext* encoderContext() const { return encoder_.get(); }
    bool encoderIsOpen() const { return encoder_ && avcodec_is_open(encoder_.get()); }
    // Running timestamp of the next audio packet in the output stream's time base;
    // INT64_MAX until the first frame.
    std::uint64_t currentOutputPTS() const { return currentOutputPTS_; }
    std::uint64_t packetsProcessed() const { return packetsProcessed_; }
    void setPacketsProcessed(std::uint64_t count) { packetsProcessed_ = count; }
    DecodeMethod decodeMethod() const { return decodeMethod_; }
    // Whether encoding or writing failed for any frame: the output is not complete then.
    bool outputFailed() const { return outputFailed_; }

protected:
    AVCExternalMediaConversionGroup(AVStream* inputStream, outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder);
    // A new group of the subclass, decoding with send and receive.
    template <class Group>
    static std::shared_ptr<Group> makeGroup(AVStream* inputStream, outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder) {
        std::shared_ptr<Group> group(new Group(inputStream, std::move(decoder)));
        group->decodeMethod_ = &decodeWithSendAndReceive;
        return group;
    }
    static int decodeWithSendAndReceive(const AVPacket* packet, AVCodecContext* decoder,
                                        const std::function<void(AVFrame* frame)>& block);
    // The output stream for an input of the kind, its encoder for the codec configured: null
    // when the input is of another kind, there is no codec or encoder, or no stream is made.
    AVStream* createConfiguredOutputStream(AVStream* inputStream, AVFormatContext* outputFormatContext, AVMediaType kind,
                                           AVCodecID codecId, const outside::QuillonAVMediaFoundation::AVMOptions* options);
    // Opens the encoder (global header when the container asks) and copies its parameters
    // into the output stream.
    bool openEncoder(AVStream* outputStream, const AVCodec* encoder, AVFormatContext* outputFormatContext);
    // Sends the frame to the encoder (null drains it) and hands every packet it gives back to
    // `take`, which stamps and writes it. The packets taken, or -1 when the encoder failed.
    int encodeFrame(const AVFrame* frame, const std::function<void(AVPacket* packet)>& take);
    // Writes the packet; false (and the output failed) when the muxer refused it.
    bool writePacket(AVPacket* packet, AVFormatContext* outputContext, const char* failureMessage);
    void markOutputFailed() { outputFailed_ = true; }

    AVStream* inputStream_ = nullptr;
    outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder_;
    AVStream* outputStream_ = nullptr;
    outside::QuillonFFmpegToolbox::FFMCodecContextPtr encoder_;
    std::uint64_t currentOutputPTS_ = INT64_MAX;
    std::uint64_t packetsProcessed_ = 0;
    DecodeMethod decodeMethod_ = nullptr;
    bool outputFailed_ = false;
};

using AVCExternalMediaConversionGroupRef = std::shared_ptr<AVCExternalMediaConversionGroup>;

}  // namespace mediorb

#pragma once
// The group of a video stream: the encoder takes the decoder's size and frame rate unless
// its codec fixes the size (DNxHD is written at 1920 x 1080, at the source's rate), frames of another size or pixel
// format are scaled bicubically, and the packets are numbered consecutively from 0 at the
// stream's real frame rate.

#include <cstdint>
#include <cstddef>
#include <memory>

#include "conversion/ffmpeg/AVCExternalMediaConversionGroup.hpp"

struct SwsContext;

namespace mediorb {

class AVCExternalVideoMediaConversionGroup : public AVCExternalMediaConversionGroup {
public:
    // The bit rate that names DNxHD's 1080p 8-bit 4:2:2 class. The class fixes the size of
    // each frame, so the stream's real rate follows the picture rate (about 176 Mbit/s at
    // 23.976, 440 at 59.94).
    static constexpr std::int64_t kDNxHDBitRate = 440'000'000;

    ~AVCExternalVideoMediaConversionGroup() override;
    static std::shared_ptr<AVCExternalVideoMediaConversionGroup> externalMediaConversionGroupWithInputStream(
        AVStream* inputStream, outside::QuillonFFmpegToolbox::FFMCodecContextPtr decoder);

    // Only for a video input and an output whose default video codec has an encoder here.
    AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                                const outside::QuillonAVMediaFoundation::AVMOptions* options) override;
    AVStream* createOutputStreamFromInputStream(AVStream* inputStream,
                                                const outside::QuillonAVMediaFoundation::AVMOptions* options);
    bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* outputEncodingCodec,
                               AVFormatContext* outputFormatContext,
                               const outside::QuillonAVMediaFoundation::AVMOptions* outputOptions) override;
    // Encodes the frame (scaled first when needed) and writes what the encoder gives back.
    // A frame of another size or format than the decoder was opened with is refused.
    bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) override;
    bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext* outputContext) override;
    // Drains the encoder into the file.
    void flushOutputToContext(AVFormatContext* outputContext) override;
    bool queueIsFull() const override { return false; }
    // Decodes the packet and encodes its frames. True for a packet that gave no frame.
    bool processPacket(const AVPacket* packet, AVFormatContext* outputContext) override;

    // Whether pixel format, width or height differ.
    static bool frameConversionIsNeededForSourceCodec(const AVCodecContext* sourceCodec,
                                                      const AVCodecContext* outputCodecContext);
    // Scales the source picture into the destination; true when rows were produced.
    bool convertDataHeldInFrame(const AVFrame* sourceFrame, AVFrame* destinationFrame);
    void blas() {}

    SwsContext* resizeContext() const { return resizeContext_; }
    // The pixel memory of resizeFrame and its size in bytes; null and 0 when not scaling.
    const std::uint8_t* resizeFrameBuffer() const { return resizeFrameBuffer_.get(); }
    std::size_t resizeFrameBufferSize() const { return resizeFrameBufferSize_; }
    AVFrame* resizeFrame() const { return resizeFrame_.get(); }
    std::uint64_t framesEncoded() const { return framesEncoded_; }
    std::uint64_t framesWritten() const { return framesWritten_; }
    std::uint64_t framesToDisk() const { return framesToDisk_; }
    std::uint64_t framesSinceLastEncode() const { return framesSinceLastEncode_; }
    std::uint64_t ptsOfFirstQueuedPacket() const { return ptsOfFirstQueuedPacket_; }
    std::uint64_t dtsOfFirstQueuedPacket() const { return dtsOfFirstQueuedPacket_; }
    std::uint64_t ptsOfFirstValidFrame() const { return ptsOfFirstValidFrame_; }
    std::uint64_t dtsOfFirstValidFrame() const { return dtsOfFirstValidFrame_; }

private:
    friend class AVCExternalMediaConversionGroup;
    using AVCExternalMediaConversionGroup::AVCExternalMediaConversionGroup;
    // Encodes the frame (null drains) and writes its packets; the count written, or -1 when
    // the encoder failed.
    int encodeAndWrite(const AVFrame* frame, AVFormatContext* outputContext);
    void stampPacket(AVPacket* packet) const;

    SwsContext* resizeContext_ = nullptr;
    struct BufferFree {
        void operator()(std::uint8_t* bytes) const;
    };
    // From FFmpeg's allocator, so a hostile picture size meets its allocation cap.
    std::unique_ptr<std::uint8_t, BufferFree> resizeFrameBuffer_;
    std::size_t resizeFrameBufferSize_ = 0;
    outside::QuillonFFmpegToolbox::FFMFramePtr resizeFrame_;
    // What the decoder was opened with: every frame must have it.
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    std::uint64_t framesEncoded_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint64_t framesToDisk_ = 0;
    std::uint64_t framesSinceLastEncode_ = 0;
    std::uint64_t ptsOfFirstQueuedPacket_ = 0;
    std::uint64_t dtsOfFirstQueuedPacket_ = 0;
    std::uint64_t ptsOfFirstValidFrame_ = static_cast<std::uint64_t>(AV_NOPTS_VALUE);
    std::uint64_t dtsOfFirstValidFrame_ = static_cast<std::uint64_t>(AV_NOPTS_VALUE);
    bool firstValidFrameSeen_ = false;
    // Timestamps of the frame being encoded, as its packet had them.
    std::int64_t currentFramePts_ = AV_NOPTS_VALUE;
    std::int64_t currentFrameDts_ = AV_NOPTS_VALUE;
};

}  // namespace mediorb

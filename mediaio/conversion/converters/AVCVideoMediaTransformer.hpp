#pragma once
// Resizes and converts FFmpeg video frames with libswscale: pictures of the input codec
// context's size and format become pictures of the transformed codec context's size and
// format, written into a buffer the transformer owns. The codec contexts are not owned
// and must outlive the transformer's use.

#include <cstddef>
#include <cstdint>

#include "conversion/converters/AVCMediaTransformer.hpp"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace mediorb {

class AVCVideoMediaTransformer : public AVCMediaTransformer {
public:
    AVCVideoMediaTransformer() = default;
    ~AVCVideoMediaTransformer() override;

    const AVCodecContext* inputCodec() const { return inputCodec_; }
    void setInputCodec(const AVCodecContext* codec) { inputCodec_ = codec; }
    const AVCodecContext* transformedCodec() const { return transformedCodec_; }
    void setTransformedCodec(const AVCodecContext* codec) { transformedCodec_ = codec; }
    SwsContext* resizeContext() const { return resizeContext_; }
    const std::uint8_t* resizeFrameBuffer() const { return resizeFrameBuffer_; }
    AVFrame* resizeFrame() const { return resizeFrame_; }

    // Makes the scaling context, the output buffer and the output frame for the two codec
    // contexts (both must be set, with sizes and formats). NO, with nothing kept, when
    // they describe no conversion libswscale can do.
    bool prepareResizeContext();

    // Points the destination's planes into the transformer's buffer (laid out for the
    // transformed codec) and scales the source into it. YES when rows were produced. A
    // source whose size or format is not the input codec's is refused, since the scaler
    // would read past its planes.
    bool convertDataHeldInFrame(const AVFrame* sourceFrame, AVFrame* destinationFrame);

    void blsh() {}

private:
    void release();
    // The sizes and formats the context and buffer were made for; codec contexts changed
    // later must not make the scaler write past the buffer.
    struct Picture {
        int width = 0, height = 0, format = -1;
        bool operator==(const Picture&) const = default;
    };
    static Picture pictureOf(const AVCodecContext* codec);

    Picture preparedInput_;
    Picture preparedOutput_;

    SwsContext* resizeContext_ = nullptr;
    std::uint8_t* resizeFrameBuffer_ = nullptr;
    AVFrame* resizeFrame_ = nullptr;
    const AVCodecContext* inputCodec_ = nullptr;
    const AVCodecContext* transformedCodec_ = nullptr;
};

}  // namespace mediorb

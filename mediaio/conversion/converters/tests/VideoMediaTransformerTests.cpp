/*
 * Checks the scaler between two codec contexts that serve only as descriptions of size and pixel
 * format. A test sets the input and output codec, prepares the resize context, and only then
 * converts frames; out of that order the calls answer false. One test follows a picture through to
 * its pixel values, the other walks through refusals on a single transformer, so each of its steps
 * starts from the state the previous one left.
 */
#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "conversion/converters/AVCVideoMediaTransformer.hpp"

namespace mediorb {
namespace {

// FFmpeg's free functions take the address of a pointer and null it. Here that is the by-value
// parameter, which is enough because unique_ptr drops its own copy.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

CodecContext codecWith(int width, int height, AVPixelFormat format) {
    // Allocated without a codec and never opened: just the three fields set below carry meaning.
    CodecContext codec(avcodec_alloc_context3(nullptr));
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = format;
    return codec;
}

// A grey 4:2:0 picture: every luma sample 180, chroma neutral.
Frame greyFrame(int width, int height) {
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Filled row by row because linesize may be larger than the width; one memset over width x
    // height would miss the lower rows.
    for (int y = 0; y < height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 180, static_cast<std::size_t>(width));
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], 128, static_cast<std::size_t>(width / 2));
    return frame;
}

TEST(AVCVideoMediaTransformer, ScalesIntoItsOwnBuffer) {
    auto input = codecWith(64, 48, AV_PIX_FMT_YUV420P);
    auto output = codecWith(32, 24, AV_PIX_FMT_GRAY8);
    AVCVideoMediaTransformer transformer;
    EXPECT_EQ(transformer.resizeContext(), nullptr);
    transformer.setInputCodec(input.get());
    transformer.setTransformedCodec(output.get());
    ASSERT_TRUE(transformer.prepareResizeContext());
    ASSERT_NE(transformer.resizeFrame(), nullptr);

    auto source = greyFrame(64, 48);
    Frame destination(av_frame_alloc());
    ASSERT_TRUE(transformer.convertDataHeldInFrame(source.get(), destination.get()));
    // The destination was allocated without buffers of its own. After the call it points into the
    // transformer's buffer, so its pixels are readable only while the transformer keeps that
    // buffer.
    EXPECT_EQ(destination->data[0], transformer.resizeFrameBuffer());
    EXPECT_EQ(destination->width, 32);
    EXPECT_EQ(destination->height, 24);
    // Limited-range luma 180 becomes full-range grey (180 - 16) x 255 / 219.
    const double expected = (180.0 - 16.0) * 255.0 / 219.0;
    // The expected value is about 190.96, so the tolerance of 1.0 accepts 190 and 191 and rejects
    // 192.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_NEAR(destination->data[0][y * destination->linesize[0] + x], expected, 1.0) << x << "," << y;
}

TEST(AVCVideoMediaTransformer, RefusesWhatItCannotScale) {
    auto input = codecWith(64, 48, AV_PIX_FMT_YUV420P);
    auto output = codecWith(32, 24, AV_PIX_FMT_GRAY8);
    AVCVideoMediaTransformer transformer;
    Frame destination(av_frame_alloc());
    auto source = greyFrame(64, 48);
    // No context yet.
    EXPECT_FALSE(transformer.convertDataHeldInFrame(source.get(), destination.get()));
    EXPECT_FALSE(transformer.prepareResizeContext());
    transformer.setInputCodec(input.get());
    transformer.setTransformedCodec(output.get());
    ASSERT_TRUE(transformer.prepareResizeContext());
    // A source smaller than the input codec says would be read past its planes.
    auto small = greyFrame(32, 24);
    EXPECT_FALSE(transformer.convertDataHeldInFrame(small.get(), destination.get()));
    EXPECT_FALSE(transformer.convertDataHeldInFrame(nullptr, destination.get()));
    // Codec contexts changed after preparing no longer fit the buffer.
    output->width = 4096;
    EXPECT_FALSE(transformer.convertDataHeldInFrame(source.get(), destination.get()));
    // Sizes the scaler cannot take.
    auto empty = codecWith(0, 0, AV_PIX_FMT_YUV420P);
    transformer.setInputCodec(empty.get());
    EXPECT_FALSE(transformer.prepareResizeContext());
    // A failed prepare also drops the context and buffer of the earlier successful one, so nothing
    // sized for the old codecs stays behind.
    EXPECT_EQ(transformer.resizeContext(), nullptr);
    EXPECT_EQ(transformer.resizeFrameBuffer(), nullptr);
}

}  // namespace
}  // namespace mediorb

// Pixel buffers: memory kinds, the release callback, and zero-copy passage to and
// from FFmpeg frames.

#include <gtest/gtest.h>

#include <vector>

#include "PixelLayoutOracle.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace outside::QuillonAVMediaFoundation;

struct FrameDeleter {
    // av_frame_free takes the address of the pointer so that it can null it. Here it nulls only
    // the local parameter, which is enough because unique_ptr is done with its own.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Makes a frame with reference-counted memory, as decoders do, which is what lets a pixel buffer
// hold on to the picture. Format and size must be set before av_frame_get_buffer, which computes
// the planes from them; alignment 0 leaves the choice to FFmpeg.
FramePtr decodedLikeFrame(AVPixelFormat format, int w, int h) {
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

TEST(AVMPixelBuffer, AllocatesAlignedZeroedPlanes) {
    auto b = AVMPixelBuffer::createWithFourCC(1920, 1080, kAVMPixelFormatY420);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->planeCount(), 3);
    EXPECT_TRUE(b->isPlanar());
    // 4:2:0 halves the chroma in both directions: 1080 becomes 540 rows and 1920 becomes 960
    // samples.
    EXPECT_EQ(b->heightOfPlane(1), 540);
    EXPECT_EQ(b->widthOfPlane(2), 960);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->baseAddressOfPlane(i)) % 64, 0u);
        EXPECT_EQ(b->bytesPerRowOfPlane(i) % 64, 0u);
    }
    EXPECT_EQ(b->baseAddressOfPlane(3), nullptr);
    // This is the last visible byte of the last plane, row 539 and column 959, so the zeroing and
    // the size of the allocation are checked at the far end.
    EXPECT_EQ(b->baseAddressOfPlane(2)[b->bytesPerRowOfPlane(2) * 539 + 959], 0);
    auto v210 = AVMPixelBuffer::createWithFourCC(1920, 2, kAVMPixelFormatV210);
    EXPECT_EQ(v210->bytesPerRow(), 5120u);  // 40 blocks of 48 pixels in 128 bytes
    // A zero width, an unknown code and an oversized width each give null, so callers must test
    // the result before use.
    EXPECT_EQ(AVMPixelBuffer::createWithFourCC(0, 10, kAVMPixelFormat2vuy), nullptr);
    EXPECT_EQ(AVMPixelBuffer::createWithFourCC(10, 10, 0x12345678), nullptr);
    EXPECT_EQ(AVMPixelBuffer::createWithFourCC(70000, 2, kAVMPixelFormat2vuy), nullptr);
}

TEST(AVMPixelBuffer, CallsTheReleaseCallbackOnceWhenTheLastReferenceGoes) {
    // A frame of 3840 x 2160 in 32 ARGB, 15,360 bytes a row, as the raw decoders make it.
    std::vector<std::uint8_t> memory(3840 * 4 * 2160);
    int releases = 0;
    void* released = nullptr;
    {
        auto buffer = AVMPixelBuffer::createWithBytes(3840, 2160, kAVMPixelFormatDefinition32ARGB, memory.data(),
                                                      3840 * 4, [&](void* base) {
                                                          ++releases;
                                                          released = base;
                                                      });
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->bytesPerRow(), 15360u);
        EXPECT_EQ(buffer->dataSize(), 33177600u);
        EXPECT_EQ(buffer->baseAddress(), memory.data());
        auto second = buffer;
        // Only one of two references goes here, so the count stays at 0. The callback runs when
        // the second one leaves the scope, and it receives the base address that was passed in.
        buffer.reset();
        EXPECT_EQ(releases, 0);
    }
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(released, memory.data());
    // Rows shorter than the format needs: refused, and the memory handed back at once.
    auto refused = AVMPixelBuffer::createWithBytes(3840, 2160, kAVMPixelFormatDefinition32ARGB, memory.data(),
                                                   3840 * 4 - 1, [&](void*) { ++releases; });
    // One byte under the needed 15,360 is enough for a refusal. The callback has already run by
    // then, so a caller must not release the memory again when it gets null.
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(releases, 2);
}

TEST(AVMPixelBuffer, ReferencesDecodedFramesWithoutCopying) {
    auto frame = decodedLikeFrame(AV_PIX_FMT_UYVY422, 64, 8);
    frame->data[0][5] = 0xAB;
    auto buffer = AVMPixelBuffer::createReferencingFrame(frame.get());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormatType(), kAVMPixelFormat2vuy);
    EXPECT_EQ(buffer->baseAddress(), frame->data[0]);
    EXPECT_NE(buffer->frame(), nullptr);
    frame.reset();  // the decoder lets go; the buffer still holds the picture
    EXPECT_EQ(buffer->baseAddress()[5], 0xAB);

    // FFmpeg's planar RGB is G, B, R; the buffer shows R, G, B.
    auto gbr = decodedLikeFrame(AV_PIX_FMT_GBRP16, 4, 2);
    auto r48p = AVMPixelBuffer::createReferencingFrame(gbr.get(), kAVMPixelFormatDefinitionR48p);
    ASSERT_TRUE(r48p);
    // With FFmpeg's data[0] as G, data[1] as B and data[2] as R, the buffer's planes 0, 1, 2 point
    // at data 2, 0, 1. Only the pointers are reordered; no sample moves.
    EXPECT_EQ(r48p->baseAddressOfPlane(0), gbr->data[2]);
    EXPECT_EQ(r48p->baseAddressOfPlane(1), gbr->data[0]);
    EXPECT_EQ(r48p->baseAddressOfPlane(2), gbr->data[1]);

    auto yuv = decodedLikeFrame(AV_PIX_FMT_YUV422P10, 4, 2);
    EXPECT_EQ(AVMPixelBuffer::createReferencingFrame(yuv.get()), nullptr);  // no format of ours has that layout
    // Naming a definition does not force it: three-plane RGB cannot be shown as 4:2:0, so the
    // request is refused.
    EXPECT_EQ(AVMPixelBuffer::createReferencingFrame(gbr.get(), pixelFormatDefinitionForFourCC(kAVMPixelFormatY420)),
              nullptr);
    EXPECT_EQ(AVMPixelBuffer::createReferencingFrame(nullptr), nullptr);
}

TEST(AVMPixelBuffer, HandsFFmpegFramesOverItsOwnMemory) {
    int releases = 0;
    std::vector<std::uint16_t> r(8), g(8), b(8);
    void* planes[3] = {r.data(), g.data(), b.data()};
    // Four samples of 16 bits make 8 bytes a row, and two such rows fill each vector of 8 samples.
    const std::size_t rows[3] = {8, 8, 8};
    auto buffer = AVMPixelBuffer::createWithPlanes(4, 2, kAVMPixelFormatDefinitionR48p, planes, rows, 3,
                                                   [&](void*) { ++releases; });
    ASSERT_TRUE(buffer);
    FramePtr frame(buffer->makeFrameReference());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, AV_PIX_FMT_GBRP16);
    EXPECT_EQ(frame->data[0], reinterpret_cast<std::uint8_t*>(g.data()));
    EXPECT_EQ(frame->data[1], reinterpret_cast<std::uint8_t*>(b.data()));
    EXPECT_EQ(frame->data[2], reinterpret_cast<std::uint8_t*>(r.data()));
    EXPECT_FALSE(av_frame_is_writable(frame.get()));  // FFmpeg must copy before writing
    // The frame outlives the buffer object but still points into the caller's vectors. Release
    // therefore waits for the last holder of either kind, and the vectors must live until then.
    buffer.reset();
    EXPECT_EQ(releases, 0);  // FFmpeg's reference keeps it
    frame.reset();
    EXPECT_EQ(releases, 1);

    auto v210 = AVMPixelBuffer::createWithFourCC(12, 2, kAVMPixelFormatV210);
    EXPECT_EQ(v210->makeFrameReference(), nullptr);  // FFmpeg has no v210 layout
}

TEST(AVMPixelBuffer, CopiesAreDeepAndChecked) {
    auto a = AVMPixelBuffer::createWithFourCC(6, 2, kAVMPixelFormatV210);
    // Pixel 5 is the last of v210's group of six and row 1 lies past the first stride, so a copy
    // that stopped early would miss it. The -1 stands for a format with no alpha.
    avmf_tests::write(*a, 5, 1, {700, 300, 900, -1});
    auto copy = a->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->baseAddress(), a->baseAddress());
    EXPECT_EQ(avmf_tests::read(*copy, 5, 1), avmf_tests::read(*a, 5, 1));
    auto other = AVMPixelBuffer::createWithFourCC(6, 2, kAVMPixelFormat2vuy);
    // Both buffers are 6 x 2, so it is the format alone that stops the copy. Contents are never
    // converted on the way.
    EXPECT_FALSE(a->copyContentsInto(*other));
}

}  // namespace

// The FFmpeg scaler step of a transformer list takes platform pictures as well as FFmpeg
// frames: a platform picture comes out as a new platform picture of the scaler's size and
// format, timed as it was, and the source picture is left as it was.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

// Builds one-colour pictures in memory, sends them through transformMediaBuffer with a list of
// transformers and examines the buffer handed to the callback. An essence made here carries just a
// size and a pixel format, and a pair of them tells the scaler what comes in and what goes out.
// The pictures have known bytes and a known time, so the tests can check the result and then look
// at the source again to see that it was not written to.
std::shared_ptr<avm::AVMMediaEssence> essence(int width, int height, avm::FourCharCode format) {
    auto video = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    video->setDimensions({double(width), double(height)});
    video->setPixelFormat(format);
    return video;
}

// A "2vuy" picture of one colour (Cb Y Cr Y), shown at 7/25 s.
std::shared_ptr<avm::AVMFoundationMediaBuffer> uyvyPicture(int width, int height, std::uint8_t y, std::uint8_t cb,
                                                           std::uint8_t cr) {
    // The width must be even, because a group of four bytes covers two pixels. At width 5 the last
    // group would fill bytes 8 to 11 of a row that needs 10.
    auto pixels = avm::AVMPixelBuffer::createWithFourCC(width, height, avm::kAVMPixelFormat2vuy);
    if (!pixels) return nullptr;
    for (int row = 0; row < height; ++row) {
        // Rows are found through bytesPerRow, as a row may be padded beyond the 128 bytes that 64
        // pixels take.
        std::uint8_t* line = pixels->baseAddress() + row * pixels->bytesPerRow();
        // Two pixels share one Cb and one Cr. For x = 2 the bytes written are 4 to 7, right behind
        // the first pair.
        for (int x = 0; x < width; x += 2) {
            line[2 * x] = cb;
            line[2 * x + 1] = y;
            line[2 * x + 2] = cr;
            line[2 * x + 3] = y;
        }
    }
    // The sample lasts 1/25 s and has no decode time. It wraps the same pixel buffer that is given
    // to the media buffer below.
    auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(
        pixels, avm::AVMSampleTimingInfo{avm::AVMTimeMake(1, 25), avm::AVMTimeMake(7, 25), avm::kAVMTimeInvalid});
    return avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
}

// Only transformMediaBuffer is called on this transcoder, and the transformers come in as an
// argument, so it has no groups and no real folder.
QAVTranscoderPtr plainTranscoder() {
    return QAVTranscoder::transcoderWithGroupsOfSources({}, std::make_shared<AVCMediaConversionOptions>(), "/nonexistent");
}

TEST(QAVTranscoderScalerStep, APlatformPictureIsScaledIntoANewPlatformPicture) {
    // Size and format change together: 64 by 36 in "2vuy" to 32 by 18 in BGRA.
    auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        essence(64, 36, avm::kAVMPixelFormat2vuy), essence(32, 18, avm::kAVMPixelFormat32BGRA), {});
    ASSERT_TRUE(scaler);
    // Video white: Y 235, no colour.
    auto source = uyvyPicture(64, 36, 235, 128, 128);
    ASSERT_TRUE(source);
    // With an offset that is not zero, the test can tell whether it is carried over separately:
    // pts must match the source, while the sample buffer must still say 7/25.
    source->setPtsOffset(avm::AVMTimeMake(2, 25));
    // Byte 1 is the Y of the first pixel, 235 here, kept to compare with after scaling.
    const std::uint8_t firstByte = source->imageBuffer()->baseAddress()[1];

    int calls = 0;
    plainTranscoder()->transformMediaBuffer(source, {scaler}, [&](const QAVTranscoder::BufferPtr& result) {
        // Counted before any assertion, since a failing ASSERT in the lambda leaves the lambda and
        // not the test.
        ++calls;
        auto* platform = dynamic_cast<avm::AVMFoundationMediaBuffer*>(result.get());
        ASSERT_TRUE(platform && platform->imageBuffer()) << "the scaled picture is still a platform picture";
        const auto picture = platform->imageBuffer();
        EXPECT_NE(picture, source->imageBuffer());
        EXPECT_EQ(picture->width(), 32);
        EXPECT_EQ(picture->height(), 18);
        EXPECT_EQ(picture->pixelFormatType(), avm::kAVMPixelFormat32BGRA);
        // White stays white (within rounding) and opaque.
        const std::uint8_t* pixel = picture->baseAddress() + 9 * picture->bytesPerRow() + 4 * 16;
        // Video range is stretched to full range: (235 - 16) * 255 / 219 = 255. The pixel examined
        // is row 9, column 16, in the middle of the picture and away from the edges.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], 255, 3) << c;
        EXPECT_EQ(pixel[3], 255);
        EXPECT_TRUE(avm::AVMTimeIsIdentical(result->pts(), source->pts()));
        EXPECT_TRUE(avm::AVMTimeIsIdentical(result->originalPts(), source->originalPts()));
        EXPECT_TRUE(avm::AVMTimeIsIdentical(result->duration(), source->duration()));
        ASSERT_TRUE(platform->sampleBuffer());
        EXPECT_TRUE(avm::AVMTimeIsIdentical(platform->sampleBuffer()->presentationTimeStamp(), avm::AVMTimeMake(7, 25)));
    });
    // The callback must have run exactly once by the time transformMediaBuffer returns.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source->imageBuffer()->baseAddress()[1], firstByte);
}

TEST(QAVTranscoderScalerStep, PicturesTheScalerDoesNotFitPassUnchanged) {
    auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        essence(64, 36, avm::kAVMPixelFormat2vuy), essence(32, 18, avm::kAVMPixelFormat32BGRA), {});
    ASSERT_TRUE(scaler);
    // Either picture differs from the expected 64 by 36 in one dimension, the first in width and
    // the second in height, so both have to be compared. The same buffer must come back, not a
    // copy.
    for (auto other : {uyvyPicture(48, 36, 16, 128, 128), uyvyPicture(64, 40, 16, 128, 128)}) {
        ASSERT_TRUE(other);
        plainTranscoder()->transformMediaBuffer(other, {scaler},
                                                [&](const QAVTranscoder::BufferPtr& result) { EXPECT_EQ(result, other); });
    }
}

TEST(QAVTranscoderScalerStep, AStepAfterTheScalerChangesTheScaledPictureOnly) {
    // Every colour becomes white through the lookup; the source stays black.
    auto lookup = avm::AVMColorTransformer::colorTransformerFromCubeText(
        "LUT_3D_SIZE 2\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
    // A cube of size 2 has 2 * 2 * 2 = 8 entries, and all of them are white, so any input colour
    // gives white.
    ASSERT_TRUE(lookup);
    // Input and output have the same size; the format alone differs, and that still calls for a
    // new picture.
    auto scaler = ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        essence(64, 36, avm::kAVMPixelFormat2vuy), essence(64, 36, avm::kAVMPixelFormat32BGRA), {});
    ASSERT_TRUE(scaler);
    auto source = uyvyPicture(64, 36, 16, 128, 128);
    ASSERT_TRUE(source);
    // The order matters: the lookup has to receive the scaler's BGRA picture, not the source.
    const QAVTranscoder::TransformerList list{scaler, *lookup};
    plainTranscoder()->transformMediaBuffer(source, list, [&](const QAVTranscoder::BufferPtr& result) {
        auto* platform = dynamic_cast<avm::AVMFoundationMediaBuffer*>(result.get());
        ASSERT_TRUE(platform && platform->imageBuffer());
        EXPECT_EQ(platform->imageBuffer()->pixelFormatType(), avm::kAVMPixelFormat32BGRA);
        EXPECT_NEAR(platform->imageBuffer()->baseAddress()[0], 255, 2);
    });
    // Y is still 16, which is black. The lookup turned the scaled picture white without reaching
    // back into the source's pixels.
    EXPECT_EQ(source->imageBuffer()->baseAddress()[1], 16);
}

}  // namespace
}  // namespace mediorb

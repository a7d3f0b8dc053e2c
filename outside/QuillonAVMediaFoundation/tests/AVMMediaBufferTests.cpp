// Media buffers and channel frames: time stamps with offsets, who copies and who
// takes over pictures, frame links and audio supply points.

#include <gtest/gtest.h>

#include <numeric>

#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;

AVMSampleTimingInfo timing(AVMTimeValue pts) {
    return AVMSampleTimingInfo{AVMTimeMake(1001, 24000), AVMTimeMake(pts, 24000), kAVMTimeInvalid};
}

TEST(AVMFoundationMediaBuffer, TakesOverOrCopiesThePictureAndShiftsItsTimeStamp) {
    auto picture = AVMPixelBuffer::createWithFourCC(64, 32, kAVMPixelFormat2vuy);
    auto sample = AVMSampleBuffer::sampleBufferWithPixelBuffer(picture, timing(48048));
    auto buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture, sample);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->mediaType(), kAVMMediaTypeVideo);
    EXPECT_EQ(buffer->imageBuffer(), picture);  // not copied
    EXPECT_EQ(buffer->pts(), AVMTimeMake(48048, 24000));
    EXPECT_EQ(buffer->duration(), AVMTimeMake(1001, 24000));
    // A range of interest starting at 2 s: the buffer at 2.002 s is shown at 0.002 s.
    buffer->setPtsOffset(AVMTimeMake(2, 1));
    EXPECT_EQ(buffer->pts(), AVMTimeMake(48, 24000));
    EXPECT_EQ(buffer->originalPts(), AVMTimeMake(48048, 24000));
    buffer->setPtsOffset(kAVMTimeInvalid);
    EXPECT_EQ(buffer->pts(), AVMTimeMake(48048, 24000));

    picture->baseAddress()[3] = 77;
    auto copied = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(picture, timing(0));
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->imageBuffer(), picture);
    EXPECT_EQ(copied->imageBuffer()->baseAddress()[3], 77);
    EXPECT_EQ(copied->pts(), kAVMTimeZero);

    auto otherPicture = AVMPixelBuffer::createWithFourCC(64, 32, kAVMPixelFormat2vuy);
    EXPECT_EQ(AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(otherPicture, sample), nullptr);
    EXPECT_EQ(AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(nullptr, timing(0)), nullptr);

    auto pcm = std::make_shared<const std::vector<std::uint8_t>>(4 * 480);
    auto audio = AVMFoundationMediaBuffer::mediaBufferWithSampleBuffer(
        AVMSampleBuffer::sampleBufferWithData(pcm, timing(0), 480), kAVMMediaTypeAudio);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->imageBuffer(), nullptr);
    EXPECT_EQ(audio->sampleBuffer()->numberOfSamples(), 480);
    EXPECT_EQ(audio->sampleBuffer()->dataBytes().size(), 1920u);
}

TEST(AVMEncodedMediaBuffer, CarriesBytesWithTimesTheWriterMaySet) {
    auto buffer = AVMEncodedMediaBuffer::mediaBufferWithPTS(kAVMTimeInvalid, kAVMTimeInvalid);
    EXPECT_FALSE(buffer->pts().isValid());
    buffer->setPtsOffset(AVMTimeMake(1, 1));  // no effect on an invalid stamp
    EXPECT_FALSE(buffer->pts().isValid());
    buffer->setEncodedData({1, 2, 3});
    EXPECT_EQ(buffer->encodedData().size(), 3u);
    EXPECT_TRUE(buffer->isKeyFrame());
}

TEST(AVMMediaFrame, LinksBothWaysAndTimesInSeconds) {
    const auto base = AVMTimeBaseMake(1001, 24000);
    std::weak_ptr<AVMVideoMediaFrame> watch;
    {
        auto first = AVMVideoMediaFrame::videoMediaFrameWithImage(nullptr, AVMTimeRangeMake(0, 1, base));
        auto second = AVMVideoMediaFrame::videoMediaFrameWithImage(AVMImage::imageWithWidth(8, 8, 32),
                                                                   AVMTimeRangeMake(1, 1, base));
        watch = second;
        first->linkNextFrame(second);
        EXPECT_EQ(first->nextFrame(), second);
        EXPECT_EQ(second->previousFrame(), first);
        EXPECT_EQ(first->previousFrame(), nullptr);
        EXPECT_EQ(second->nextFrame(), nullptr);
        EXPECT_NEAR(second->naturalInTime(), 1001.0 / 24000, 1e-12);
        EXPECT_NEAR(second->naturalOutTime(), 2002.0 / 24000, 1e-12);
        auto image = second->coreVideoCapableImage();
        second->invalidateImage();
        EXPECT_EQ(second->coreVideoCapableImage(), nullptr);
        EXPECT_TRUE(image->isValid());  // others' hold on the image stays good
        second.reset();
        EXPECT_FALSE(watch.expired());  // the list holds it from its head
    }
    EXPECT_TRUE(watch.expired());  // and frees itself with the head
}

TEST(AVMAudioMediaFrame, SuppliesBytesFromItsSupplyPoint) {
    std::vector<std::uint8_t> bytes(10);
    std::iota(bytes.begin(), bytes.end(), 0);
    auto frame = AVMAudioMediaFrame::audioMediaFrameWithData(bytes, 4, AVMTimeRangeMake(0, 2, AVMTimeBaseMake(1, 48000)));
    EXPECT_EQ(frame->bufferEntries(), 2u);  // the odd two bytes are no whole entry
    std::uint8_t out[16] = {};
    EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 3), 3u);
    EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 16), 5u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 16), 0u);
    frame->offsetAudioBufferToByteNumber(6);
    EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 16), 2u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 2, false), 2u);
    EXPECT_EQ(out[1], 1);
    frame->offsetAudioBufferToByteNumber(1000);
    EXPECT_EQ(frame->supplyPoint(), 8u);
    frame->resetSupplyPoint();
    EXPECT_EQ(frame->supplyPoint(), 0u);
}

}  // namespace

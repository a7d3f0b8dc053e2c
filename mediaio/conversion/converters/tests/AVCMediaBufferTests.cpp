/*
 * Ownership and plain value passing of the small media wrappers are checked here. The buffer test
 * follows two decoded samples through weak pointers, so their reference counts show exactly who
 * holds them. The other test covers empty images and a frame rate stored in media data.
 */
#include "conversion/converters/AVCMediaBuffer.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "conversion/converters/AVCImage.hpp"
#include "conversion/converters/AVCMediaData.hpp"
#include "conversion/converters/tests/GeneratedMovie.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using conversion_fixtures::GeneratedMovie;
using conversion_fixtures::kWidth;

TEST_F(GeneratedMovie, TheMediaBufferHoldsOneReferenceForItsLife) {
    auto samples = decodedSamples(avm::kAVMPixelFormat2vuy);
    // Both samples are indexed below, so a different count has to stop the test here.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(AVCMediaBuffer::mediaBufferWithCMSampleBufferRef(nullptr), nullptr);
    EXPECT_EQ(AVCMediaBuffer().sampleBuffer(), nullptr);

    // Weak pointers add nothing to use_count, so the counts below are those of the real owners.
    std::weak_ptr<const avf::CMSampleBuffer> first = samples[0];
    std::weak_ptr<const avf::CMSampleBuffer> second = samples[1];
    // Moving empties the vector's element; a copy would leave a count of 2.
    auto wrapper = AVCMediaBuffer::mediaBufferWithCMSampleBufferRef(std::move(samples[0]));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(first.use_count(), 1);  // the wrapper's, handed over by the caller
    ASSERT_NE(wrapper->sampleBuffer()->imageBuffer(), nullptr);
    EXPECT_EQ(wrapper->sampleBuffer()->imageBuffer()->width(), kWidth);

    // Replacing the buffer lets go of the one held before.
    wrapper->setSampleBuffer(std::move(samples[1]));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(second.use_count(), 1);
    wrapper.reset();
    EXPECT_TRUE(second.expired());
}

TEST(AVCMediaWrappers, ImagesAreNotMadeFromFramesAndRatesTravelWhole) {
    EXPECT_EQ(AVCImage::imageFromAVFrame(nullptr), nullptr);
    AVCImage image;
    EXPECT_EQ(image.avFrame(), nullptr);
    EXPECT_EQ(image.pixelBufferRef(), nullptr);

    AVCMediaData data;
    // Three different numbers, so swapped or dropped fields would show.
    data.setTimeBase(avm::AVMFramesPerSeconds{30000, 1000, 1001});
    const auto rate = data.timeBase();
    EXPECT_EQ(rate.frames, 30000u);
    EXPECT_EQ(rate.realSeconds, 1000u);
    EXPECT_EQ(rate.nominalSeconds, 1001u);
}

}  // namespace
}  // namespace mediorb

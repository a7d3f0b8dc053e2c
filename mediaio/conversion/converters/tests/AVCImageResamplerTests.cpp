/*
 * Image resampling is checked from two sides: which implementation gets chosen for a pixel format,
 * and whether the resized pixels agree with ffmpeg's. The choice is tested on blank buffers made
 * in memory, the pixels on decoded frames of a generated movie with colour bars. Pictures are
 * compared by mean colours of small regions, since two scalers need not agree pixel by pixel. A
 * last test covers a resampler that is set as its own implementation, both for the size it returns
 * and for its lifetime.
 */
#include "conversion/converters/AVCImageResampler.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/tests/GeneratedMovie.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using conversion_fixtures::GeneratedMovie;
using conversion_fixtures::kHeight;
using conversion_fixtures::kWidth;

// The mean red, green and blue of a region of a packed ARGB picture.
std::array<double, 3> meanColour(const std::uint8_t* argb, std::size_t stride, int x, int y, int w, int h) {
    // The sums are divided by w * h at the end, so the region must not be empty; it must also lie
    // inside the picture, as nothing here clips it.
    std::array<double, 3> sum{0, 0, 0};
    for (int row = y; row < y + h; ++row) {
        for (int column = x; column < x + w; ++column) {
            const std::uint8_t* pixel = argb + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column) * 4;
            // Byte 0 of a packed ARGB pixel is alpha, so the colour channels are read from bytes 1
            // to 3.
            for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += pixel[c + 1];
        }
    }
    for (double& s : sum) s /= static_cast<double>(w * h);
    return sum;
}

// Which resampler serves which pixel format: the toolbox where it can, else the base
// layer, else none.
TEST(AVCImageResampler, TheToolboxIsAskedFirst) {
    enum class Kind { toolbox, baseLayer, none };
    struct Row {
        avm::FourCharCode format;
        Kind kind;
    };
    const std::vector<Row> rows{
        {avm::kAVMPixelFormat2vuy, Kind::toolbox},
        {avm::kAVMPixelFormat32BGRA, Kind::toolbox},
        {avm::kAVMPixelFormat420v, Kind::toolbox},
        {avm::kAVMPixelFormatRa64, Kind::toolbox},
        {avm::kAVMPixelFormatY416, Kind::baseLayer},
        {avm::kAVMPixelFormatB64a, Kind::baseLayer},
        {avm::kAVMPixelFormatV210, Kind::baseLayer},
        {avm::kAVMPixelFormatR10k, Kind::baseLayer},
        {avm::kAVMPixelFormatV408, Kind::none},
    };
    for (const auto& row : rows) {
        // Names the format in the output of a failed check, as the loop runs the same assertions
        // for each row.
        SCOPED_TRACE(avm::fourCharCodeString(row.format));
        auto sample = avm::AVMPixelBuffer::createWithFourCC(96, 54, row.format);
        ASSERT_NE(sample, nullptr);
        // Half of 96x54 would be 48x27, so 48x28 does not keep the ratio exactly. The checks below
        // expect the full 48x28, which shows that resize type 4 fills the output rather than
        // fitting the picture into it.
        auto details = avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({96, 54}, {48, 28}, 4);
        auto resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(sample, details);
        switch (row.kind) {
        case Kind::toolbox:
            ASSERT_NE(resampler, nullptr);
            // The wrapper has the same type in both cases; the cast on the object inside it tells
            // which implementation was chosen.
            EXPECT_NE(std::dynamic_pointer_cast<ffm::FFMImageTransformer>(resampler->imageResampler()), nullptr);
            break;
        case Kind::baseLayer:
            ASSERT_NE(resampler, nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<avm::AVMImageResampler>(resampler->imageResampler()), nullptr);
            break;
        case Kind::none:
            EXPECT_EQ(resampler, nullptr);
            break;
        }
        // Formats without a resampler end at the null check above; the others must also deliver a
        // picture of the requested size in the format they were given.
        if (resampler) {
            EXPECT_EQ(resampler->resizeOptions(), details);
            auto resized = resampler->resampledImageFromPixelBuffer(sample);
            ASSERT_NE(resized, nullptr);
            EXPECT_EQ(resized->dimensions().width, 48);
            EXPECT_EQ(resized->dimensions().height, 28);
            EXPECT_EQ(resized->pixelFormat(), row.format);
        }
    }
    auto sample = avm::AVMPixelBuffer::createWithFourCC(96, 54, avm::kAVMPixelFormat2vuy);
    // Without resize details or without a sample the factories return null, even for a format that
    // the table above shows to be supported.
    EXPECT_EQ(AVCImageResampler::imageResamplerForSamplePixelBuffer(sample, nullptr), nullptr);
    EXPECT_EQ(AVCImageResampler::imageResamplerForSamplePixelBuffer(nullptr, avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({96, 54}, {48, 28}, 4)),
              nullptr);
    EXPECT_EQ(AVCImageResampler::imageTransformerForInputImagesWithQTPixelFormat(avm::kAVMPixelFormat2vuy,
                                                                                 avm::kAVMPixelFormat2vuy, nullptr),
              nullptr);
}

// Decoded frames of a real movie, resized, against the same frame scaled by ffmpeg: the
// same size, and the same colours in the middle of the bars and in the black borders.
TEST_F(GeneratedMovie, ResizedFramesMatchTheFFmpegTool) {
    // ARGB is requested so that the frame has the byte order meanColour reads and can be compared
    // directly with the argb bytes of the ffmpeg pictures.
    auto samples = decodedSamples(avm::kAVMPixelFormat32ARGB);
    ASSERT_FALSE(samples.empty());
    const auto& frame = samples[0]->imageBuffer();
    ASSERT_NE(frame, nullptr);

    struct Case {
        const char* name;
        avm::AVMSize output;
        std::int64_t resizeType;
    };
    // Type 4 fills the 64x48 output, while type 2 keeps the ratio inside a 96x96 square and leaves
    // borders.
    const std::vector<Case> cases{
        {"stretch", {64, 48}, 4},
        {"letterbox", {96, 96}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto details = avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({kWidth, kHeight}, c.output, c.resizeType);
        ASSERT_NE(details, nullptr);
        auto resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(frame, details);
        ASSERT_NE(resampler, nullptr);
        auto resized = resampler->resampledImageFromPixelBuffer(frame);
        ASSERT_NE(resized, nullptr);
        ASSERT_EQ(resized->pixelFormat(), avm::kAVMPixelFormat32ARGB);

        const int outWidth = static_cast<int>(c.output.width), outHeight = static_cast<int>(c.output.height);
        // The rectangle the scaled picture occupies within the output. Its size is checked against
        // ffmpeg's below; its origin is passed on to ffmpeg's pad filter, so the position is
        // confirmed by the colours of our picture and not by a value ffmpeg computed.
        const avm::AVMRect placed = details->placementInOutput();
        // ffmpeg fits the picture on its own; the fitted size is its answer, not ours.
        const std::string fit = c.resizeType == 2 ? ":force_original_aspect_ratio=decrease:force_divisible_by=2" : "";
        // This first run serves to learn the fitted size. For type 2 the added options shrink the
        // picture to fit and keep both sides divisible by 2; for type 4 the size is taken
        // literally.
        auto fitted = ffmpegPicture("scale=" + std::to_string(outWidth) + ":" + std::to_string(outHeight) + fit);
        ASSERT_TRUE(fitted.has_value());
        EXPECT_EQ(placed.size.width, fitted->width);
        EXPECT_EQ(placed.size.height, fitted->height);
        EXPECT_EQ(resized->dimensions().width, outWidth);
        EXPECT_EQ(resized->dimensions().height, outHeight);

        // The second run scales to the size just learned and pads to the full output in black,
        // which gives a reference with the same layout as ours.
        auto padded = ffmpegPicture("scale=" + std::to_string(fitted->width) + ":" + std::to_string(fitted->height) +
                                    ",pad=" + std::to_string(outWidth) + ":" + std::to_string(outHeight) + ":" +
                                    std::to_string(static_cast<int>(placed.origin.x)) + ":" +
                                    std::to_string(static_cast<int>(placed.origin.y)) + ":black");
        ASSERT_TRUE(padded.has_value());
        // Four bytes a pixel with no row padding; the stride of outWidth * 4 passed to meanColour
        // below relies on this. Our own buffer may have padded rows, so its bytesPerRow is used
        // instead.
        ASSERT_EQ(padded->argb.size(), static_cast<std::size_t>(outWidth * outHeight * 4));
        const auto& ours = resized->pixelBuffer();
        // A block in the middle of each bar, and the middle of each border.
        const int barWidth = static_cast<int>(placed.size.width) / 8;
        // The origin is added to the bar regions, so they follow the picture when borders move it.
        const int top = static_cast<int>(placed.origin.y), left = static_cast<int>(placed.origin.x);
        std::vector<std::array<int, 4>> regions;
        // Each block starts a third of the way into its bar and is a third wide, which keeps it
        // off the edges where scalers blend neighbouring colours. For the 64x48 stretch a bar is 8
        // wide, so the first block starts 2 pixels into it, is 2 wide, begins 12 rows down and is
        // 6 high. The max calls keep a block from becoming empty when the picture is small.
        for (int bar = 0; bar < 8; ++bar)
            regions.push_back({left + bar * barWidth + barWidth / 3, top + static_cast<int>(placed.size.height) / 4,
                               std::max(1, barWidth / 3), std::max(1, static_cast<int>(placed.size.height) / 8)});
        // Borders under 8 rows are skipped, so a tested region is at least 4 rows high and 2 rows
        // away from the border's edges. With a border of 16 the upper region covers rows 4 to 11,
        // and in an output 96 high the lower one covers rows 84 to 91. The lower region is derived
        // from top as well, so it expects equal borders.
        if (top >= 8) {
            regions.push_back({outWidth / 4, top / 4, outWidth / 2, top / 2});
            regions.push_back({outWidth / 4, outHeight - top + top / 4, outWidth / 2, top / 2});
        }
        for (const auto& r : regions) {
            SCOPED_TRACE(testing::Message() << "region at " << r[0] << "," << r[1]);
            const auto mine = meanColour(ours->baseAddress(), ours->bytesPerRow(), r[0], r[1], r[2], r[3]);
            const auto theirs = meanColour(padded->argb.data(), static_cast<std::size_t>(outWidth) * 4, r[0], r[1], r[2], r[3]);
            // The tolerance is on the 0 to 255 scale and applies to each channel on its own, so a
            // shift in one colour is not hidden by the other two.
            for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(mine[k], theirs[k], 12.0);
        }
    }
}

// Uses the same type 2 details as the letterbox case but expects a different result: the picture
// comes back at the ratio-preserving size, without being padded to 96x96. Only the size is checked
// here, not the filter.
TEST_F(GeneratedMovie, AResamplerSetToItselfResizesWithLanczos) {
    auto samples = decodedSamples(avm::kAVMPixelFormat32ARGB);
    ASSERT_FALSE(samples.empty());
    const auto& frame = samples[0]->imageBuffer();
    auto details = avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({kWidth, kHeight}, {96, 96}, 2);
    auto resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(frame, details);
    ASSERT_NE(resampler, nullptr);
    // A weak pointer observes the lifetime without extending it, and has to be taken before the
    // strong one is given up.
    std::weak_ptr<AVCImageResampler> watch = resampler;
    resampler->setImageResampler(resampler);
    EXPECT_EQ(resampler->imageResampler(), resampler);
    auto resized = resampler->resampledImageFromPixelBuffer(frame);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->dimensions().width, details->preservedRatioDimensions().width);
    EXPECT_EQ(resized->dimensions().height, details->preservedRatioDimensions().height);
    // Pointing at itself keeps no reference to itself.
    resampler.reset();
    // A strong reference to itself would keep the object alive for good after the reset, and this
    // check would fail.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mediorb

#include "conversion/converters/AVCImageResampler.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/AVCImage.hpp"
#include "conversion/converters/AVCMediaBuffer.hpp"
#include "conversion/converters/AVCMediaData.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using conversion_tests::TempFolder;

constexpr int kWidth = 128;
constexpr int kHeight = 72;

// A generated movie and the decoded pictures of its video track, read as the converters
// read them.
class GeneratedMovie : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        movie_ = folder_ / "pattern.mov";
        testmedia::QuickTimeOptions options;
        options.video.width = kWidth;
        options.video.height = kHeight;
        options.video.frameCount = 2;
        auto written = testmedia::writeQuickTimeMovie(movie_, options);
        ASSERT_TRUE(written.ok()) << written.error().message();
    }

    // The video samples of the movie, decoded to the pixel format.
    std::vector<avf::CMSampleBufferRef> decodedSamples(avm::FourCharCode pixelFormat) {
        std::vector<avf::CMSampleBufferRef> samples;
        auto asset = avf::AVAsset::assetWithURL(movie_);
        EXPECT_NE(asset, nullptr);
        if (!asset) return samples;
        auto tracks = asset->tracksWithMediaType(avf::AVMediaTypeVideo);
        EXPECT_EQ(tracks.size(), 1u);
        if (tracks.empty()) return samples;
        auto reader = avf::AVAssetReader::assetReaderWithAsset(asset);
        EXPECT_TRUE(reader.ok());
        if (!reader.ok()) return samples;
        avm::AVMOptions settings;
        settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(pixelFormat));
        auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(tracks[0], settings);
        (*reader)->addOutput(output);
        EXPECT_TRUE((*reader)->startReading());
        while (auto sample = output->copyNextSampleBuffer()) samples.push_back(std::move(sample));
        return samples;
    }

    // The first frame of the movie scaled by the ffmpeg tool with the filter, as packed
    // ARGB, and the size ffprobe gives that picture.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> argb;
    };
    std::optional<Picture> ffmpegPicture(const std::string& filter) {
        const auto png = folder_ / ("oracle-" + std::to_string(oracles_++) + ".png");
        if (!conversion_tests::runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", movie_.string(), "-vf", filter,
                                           "-frames:v", "1", "-sws_flags", "lanczos", png.string()}))
            return std::nullopt;
        auto probe = conversion_tests::ffprobe(png);
        if (!probe || probe->at("streams").empty()) return std::nullopt;
        Picture picture;
        picture.width = probe->at("streams")[0].value("width", 0);
        picture.height = probe->at("streams")[0].value("height", 0);
        auto raw = conversion_tests::runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", png.string(), "-f", "rawvideo",
                                                 "-pix_fmt", "argb", "-"});
        if (!raw) return std::nullopt;
        picture.argb = std::move(*raw);
        return picture;
    }

    TempFolder folder_;
    std::filesystem::path movie_;
    int oracles_ = 0;
};

// The mean red, green and blue of a region of a packed ARGB picture.
std::array<double, 3> meanColour(const std::uint8_t* argb, std::size_t stride, int x, int y, int w, int h) {
    std::array<double, 3> sum{0, 0, 0};
    for (int row = y; row < y + h; ++row) {
        for (int column = x; column < x + w; ++column) {
            const std::uint8_t* pixel = argb + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column) * 4;
            for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += pixel[c + 1];
        }
    }
    for (double& s : sum) s /= static_cast<double>(w * h);
    return sum;
}

TEST_F(GeneratedMovie, TheMediaBufferHoldsOneReferenceForItsLife) {
    auto samples = decodedSamples(avm::kAVMPixelFormat2vuy);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(AVCMediaBuffer::mediaBufferWithCMSampleBufferRef(nullptr), nullptr);
    EXPECT_EQ(AVCMediaBuffer().sampleBuffer(), nullptr);

    std::weak_ptr<const avf::CMSampleBuffer> first = samples[0];
    std::weak_ptr<const avf::CMSampleBuffer> second = samples[1];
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
    data.setTimeBase(avm::AVMFramesPerSeconds{30000, 1000, 1001});
    const auto rate = data.timeBase();
    EXPECT_EQ(rate.frames, 30000u);
    EXPECT_EQ(rate.realSeconds, 1000u);
    EXPECT_EQ(rate.nominalSeconds, 1001u);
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
        SCOPED_TRACE(avm::fourCharCodeString(row.format));
        auto sample = avm::AVMPixelBuffer::createWithFourCC(96, 54, row.format);
        ASSERT_NE(sample, nullptr);
        auto details = avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({96, 54}, {48, 28}, 4);
        auto resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(sample, details);
        switch (row.kind) {
        case Kind::toolbox:
            ASSERT_NE(resampler, nullptr);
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
    auto samples = decodedSamples(avm::kAVMPixelFormat32ARGB);
    ASSERT_FALSE(samples.empty());
    const auto& frame = samples[0]->imageBuffer();
    ASSERT_NE(frame, nullptr);

    struct Case {
        const char* name;
        avm::AVMSize output;
        std::int64_t resizeType;
    };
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
        const avm::AVMRect placed = details->placementInOutput();
        // ffmpeg fits the picture on its own; the fitted size is its answer, not ours.
        const std::string fit = c.resizeType == 2 ? ":force_original_aspect_ratio=decrease:force_divisible_by=2" : "";
        auto fitted = ffmpegPicture("scale=" + std::to_string(outWidth) + ":" + std::to_string(outHeight) + fit);
        ASSERT_TRUE(fitted.has_value());
        EXPECT_EQ(placed.size.width, fitted->width);
        EXPECT_EQ(placed.size.height, fitted->height);
        EXPECT_EQ(resized->dimensions().width, outWidth);
        EXPECT_EQ(resized->dimensions().height, outHeight);

        auto padded = ffmpegPicture("scale=" + std::to_string(fitted->width) + ":" + std::to_string(fitted->height) +
                                    ",pad=" + std::to_string(outWidth) + ":" + std::to_string(outHeight) + ":" +
                                    std::to_string(static_cast<int>(placed.origin.x)) + ":" +
                                    std::to_string(static_cast<int>(placed.origin.y)) + ":black");
        ASSERT_TRUE(padded.has_value());
        ASSERT_EQ(padded->argb.size(), static_cast<std::size_t>(outWidth * outHeight * 4));
        const auto& ours = resized->pixelBuffer();
        // A block in the middle of each bar, and the middle of each border.
        const int barWidth = static_cast<int>(placed.size.width) / 8;
        const int top = static_cast<int>(placed.origin.y), left = static_cast<int>(placed.origin.x);
        std::vector<std::array<int, 4>> regions;
        for (int bar = 0; bar < 8; ++bar)
            regions.push_back({left + bar * barWidth + barWidth / 3, top + static_cast<int>(placed.size.height) / 4,
                               std::max(1, barWidth / 3), std::max(1, static_cast<int>(placed.size.height) / 8)});
        if (top >= 8) {
            regions.push_back({outWidth / 4, top / 4, outWidth / 2, top / 2});
            regions.push_back({outWidth / 4, outHeight - top + top / 4, outWidth / 2, top / 2});
        }
        for (const auto& r : regions) {
            SCOPED_TRACE(testing::Message() << "region at " << r[0] << "," << r[1]);
            const auto mine = meanColour(ours->baseAddress(), ours->bytesPerRow(), r[0], r[1], r[2], r[3]);
            const auto theirs = meanColour(padded->argb.data(), static_cast<std::size_t>(outWidth) * 4, r[0], r[1], r[2], r[3]);
            for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(mine[k], theirs[k], 12.0);
        }
    }
}

TEST_F(GeneratedMovie, AResamplerSetToItselfResizesWithLanczos) {
    auto samples = decodedSamples(avm::kAVMPixelFormat32ARGB);
    ASSERT_FALSE(samples.empty());
    const auto& frame = samples[0]->imageBuffer();
    auto details = avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({kWidth, kHeight}, {96, 96}, 2);
    auto resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(frame, details);
    ASSERT_NE(resampler, nullptr);
    std::weak_ptr<AVCImageResampler> watch = resampler;
    resampler->setImageResampler(resampler);
    EXPECT_EQ(resampler->imageResampler(), resampler);
    auto resized = resampler->resampledImageFromPixelBuffer(frame);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->dimensions().width, details->preservedRatioDimensions().width);
    EXPECT_EQ(resized->dimensions().height, details->preservedRatioDimensions().height);
    // Pointing at itself keeps no reference to itself.
    resampler.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mediorb

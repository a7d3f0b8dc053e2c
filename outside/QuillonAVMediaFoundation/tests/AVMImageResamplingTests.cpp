// Resize details, the Lanczos resampler and the colour transformer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"
#include "MediaToolRunner.hpp"
#include "PixelLayoutOracle.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;
using avmf_tests::Samples;

TEST(AVMImageResizeDetails, WorkOutEachPolicy) {
    struct Row {
        const char* name;
        std::int64_t type;
        std::int64_t anchor;
        AVMSize out;
        AVMSize preserved;
        AVMRect placement;
        AVMRect source;
    };
    const AVMSize hd{1920, 1080};
    const Row rows[] = {
        {"stretch", 4, 18, {1280, 1024}, {1280, 1024}, {{0, 0}, {1280, 1024}}, {{0, 0}, {1920, 1080}}},
        {"none", 0, 18, {1280, 1024}, {1280, 1024}, {{0, 0}, {1280, 1024}}, {{0, 0}, {1920, 1080}}},
        {"letterbox", 2, 18, {1280, 1024}, {1280, 720}, {{0, 152}, {1280, 720}}, {{0, 0}, {1920, 1080}}},
        {"pillarbox", 2, 18, {1080, 1080}, {1080, 608}, {{0, 236}, {1080, 608}}, {{0, 0}, {1920, 1080}}},
        {"match", 5, 18, {960, 540}, {960, 540}, {{0, 0}, {960, 540}}, {{0, 0}, {1920, 1080}}},
        {"crop centre", 3, 18, {1080, 1080}, {1920, 1080}, {{0, 0}, {1080, 1080}}, {{420, 0}, {1080, 1080}}},
        {"crop left", 3, 9, {1080, 1080}, {1920, 1080}, {{0, 0}, {1080, 1080}}, {{0, 0}, {1080, 1080}}},
        {"crop right", 3, 20, {1080, 1080}, {1920, 1080}, {{0, 0}, {1080, 1080}}, {{840, 0}, {1080, 1080}}},
        {"crop bottom", 3, 34, {1920, 800}, {1920, 1080}, {{0, 0}, {1920, 800}}, {{0, 280}, {1920, 800}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = r.type == 3 ? AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(hd, r.out, r.anchor)
                             : AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(hd, r.out, r.type);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->resizeType(), r.type);
        EXPECT_EQ(d->outputDimensions(), r.out);
        EXPECT_EQ(d->preservedRatioDimensions(), r.preserved);
        EXPECT_EQ(d->placementInOutput(), r.placement);
        EXPECT_EQ(d->sourceRegion(), r.source);
    }
    EXPECT_EQ(AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({0, 1080}, {10, 10}, 2), nullptr);
    EXPECT_EQ(AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(hd, {10, -1}, 2), nullptr);
}

AVMPixelBufferRef filled(FourCharCode f, int w, int h, Samples s) {
    auto b = AVMPixelBuffer::createWithFourCC(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) avmf_tests::write(*b, x, y, s);
    return b;
}

TEST(AVMImageResampler, LetterboxesCropsAndStretchesInTheSourceFormat) {
    // A 2vuy picture: left half white, right half a mid grey.
    auto source = AVMPixelBuffer::createWithFourCC(192, 108, kAVMPixelFormat2vuy);
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x) avmf_tests::write(*source, x, y, {x < 96 ? 235 : 126, 128, 128, -1});

    auto letterbox = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
        source, AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({192, 108}, {128, 128}, 2));
    ASSERT_TRUE(letterbox);
    for (int i = 0; i < 2; ++i) {  // the black frame is made once and copied
        auto image = letterbox->resampledImageFromPixelBuffer(source);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelFormat(), kAVMPixelFormat2vuy);
        EXPECT_EQ(image->dimensions(), (AVMSize{128, 128}));
        // 128 x 72 picture 28 rows down, black above and below.
        EXPECT_NEAR(avmf_tests::read(*image->pixelBuffer(), 10, 5)[0], 16, 1);
        EXPECT_NEAR(avmf_tests::read(*image->pixelBuffer(), 10, 120)[0], 16, 1);
        EXPECT_NEAR(avmf_tests::read(*image->pixelBuffer(), 10, 60)[0], 235, 2);
        EXPECT_NEAR(avmf_tests::read(*image->pixelBuffer(), 120, 60)[0], 126, 2);
    }

    auto crop = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
        source, AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions({192, 108}, {54, 54},
                                                                                       kAVMImageCropAnchorLeft |
                                                                                           kAVMImageCropAnchorTop));
    auto cropped = crop->resampledImageFromPixelBuffer(source);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->dimensions(), (AVMSize{54, 54}));
    // The left 108 columns kept: white up to column 96 of the source, then grey.
    EXPECT_NEAR(avmf_tests::read(*cropped->pixelBuffer(), 20, 50)[0], 235, 2);
    EXPECT_NEAR(avmf_tests::read(*cropped->pixelBuffer(), 53, 50)[0], 126, 2);

    auto stretch = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
        source, AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({192, 108}, {64, 64}, 4));
    auto stretched = stretch->resampledImageFromPixelBuffer(source);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->dimensions(), (AVMSize{64, 64}));
    EXPECT_NEAR(avmf_tests::read(*stretched->pixelBuffer(), 60, 10)[0], 126, 2);

    auto other = AVMPixelBuffer::createWithFourCC(100, 100, kAVMPixelFormat2vuy);
    EXPECT_EQ(stretch->resampledImageFromPixelBuffer(other), nullptr);  // not the sample's size
    auto v408 = AVMPixelBuffer::createWithFourCC(8, 8, kAVMPixelFormatV408);
    EXPECT_EQ(AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
                  v408, AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({8, 8}, {4, 4}, 4)),
              nullptr);
}

// A 3D table of size 2 that swaps red and blue and halves green.
std::string swapCube() {
    std::ostringstream s;
    s << "TITLE \"swap\"\n# comment\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) s << b << " " << g * 0.5 << " " << r << "\r\n";
    return s.str();
}

TEST(AVMColorTransformer, ParsesCubeFilesAndRefusesBrokenOnes) {
    auto lut = AVMColorTransformer::colorTransformerFromCubeText(swapCube());
    ASSERT_TRUE(lut) << lut.error().message();
    EXPECT_TRUE(lut.value()->isThreeDimensional());
    EXPECT_EQ(lut.value()->lutSize(), 2);
    const float in[3] = {0.25f, 0.8f, 1.0f};
    float out[3];
    lut.value()->lookUp(in, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-5);
    EXPECT_NEAR(out[1], 0.4f, 1e-5);
    EXPECT_NEAR(out[2], 0.25f, 1e-5);
    auto oneD = AVMColorTransformer::colorTransformerFromCubeText("LUT_1D_SIZE 3\n0 0 0\n0.25 0.5 1\n1 1 1\n");
    ASSERT_TRUE(oneD);
    const float quarter[3] = {0.25f, 0.25f, 0.75f};
    oneD.value()->lookUp(quarter, out);
    EXPECT_NEAR(out[0], 0.125f, 1e-5);
    EXPECT_NEAR(out[1], 0.25f, 1e-5);
    EXPECT_NEAR(out[2], 1.0f, 1e-5);

    const char* broken[] = {
        "",                                             // no size
        "LUT_3D_SIZE 2\n0 0 0\n",                       // too few entries
        "0 0 0\nLUT_3D_SIZE 2\n",                       // entries first
        "LUT_3D_SIZE 1000\n",                           // absurd size
        "LUT_3D_SIZE 2.5\n",                            // not whole
        "LUT_1D_SIZE 2\n0 0 0\n1 1 x\n",                // not a number
        "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1 1 1\n",         // too many
        "LUT_1D_SIZE 2\nDOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\n0 0 0\n1 1 1\n",  // empty domain
        "LUT_1D_SIZE 2\n0 0 nan\n1 1 1\n",              // not finite
    };
    for (const char* text : broken) EXPECT_FALSE(AVMColorTransformer::colorTransformerFromCubeText(text)) << text;
}

TEST(AVMColorTransformer, BuildsOnceFromAFileAndTransformsInPlace) {
    testsupport::TemporaryFolder folder;
    const auto path = folder.write("swap.cube", swapCube());
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::shared_ptr<AVMColorTransformer> lut;
    AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        path, [&](std::shared_ptr<AVMColorTransformer> t, outside::foundation::Error) {
            std::lock_guard lock(m);
            lut = std::move(t);
            ++calls;
            cv.notify_all();
        });
    std::string reason;
    AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        folder.path() / "missing.cube", [&](std::shared_ptr<AVMColorTransformer> t, outside::foundation::Error e) {
            std::lock_guard lock(m);
            EXPECT_EQ(t, nullptr);
            reason = e.description;
            ++calls;
            cv.notify_all();
        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls == 2; }));
    }
    ASSERT_TRUE(lut);
    EXPECT_NE(reason.find("missing.cube"), std::string::npos);

    // 32 ARGB: red becomes blue; Y'CbCr (v210): the picture changes through RGB.
    auto argb = filled(kAVMPixelFormat32ARGB, 16, 300, {255, 0, 0, 255});
    ASSERT_TRUE(lut->transformColorsInPixelBuffer(*argb, kAVMPixelFormat32ARGB));
    EXPECT_EQ(avmf_tests::read(*argb, 7, 299), (Samples{0, 0, 255, 255}));
    auto v210 = filled(kAVMPixelFormatV210, 12, 4, {940, 512, 512, -1});  // white
    ASSERT_TRUE(lut->transformColorsInYUV422PixelBuffer(*v210, 8));
    const auto px = avmf_tests::read(*v210, 5, 3);  // white -> (1, 0.5, 1): magenta-ish, darker
    EXPECT_LT(px[0], 900);
    EXPECT_GT(px[2], 512);
    EXPECT_FALSE(lut->transformColorsInPixelBuffer(*argb, kAVMPixelFormat2vuy));
    EXPECT_FALSE(lut->transformColorsInYUV4444PixelBuffer(*argb));  // not Y'CbCr
}

// A graded look of n points a side that mixes the channels (more saturation, a lift and a
// gamma per channel), in the .cube text form; domain given when not 0..1.
std::string gradedCube(int n, float low = 0, float high = 1) {
    std::ostringstream s;
    s << "LUT_3D_SIZE " << n << "\n";
    if (low != 0 || high != 1) s << "DOMAIN_MIN " << low << " " << low << " " << low << "\nDOMAIN_MAX " << high << " " << high << " " << high << "\n";
    s.setf(std::ios::fixed);
    s.precision(6);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
                const double luma = 0.2126 * R + 0.7152 * G + 0.0722 * B;
                auto grade = [&](double c, double lift, double gamma) {
                    return std::clamp(lift + (1 - lift) * std::pow(std::clamp(luma + 1.3 * (c - luma), 0.0, 1.0), gamma), 0.0, 1.0);
                };
                s << grade(R, 0.02, 0.9) << " " << grade(G, 0.01, 1.0) << " " << grade(B, 0.04, 1.15) << "\n";
            }
    return s.str();
}

// Packed 8-bit RGB pictures, as the players show them, are looked up as FFmpeg's lut3d and
// lut1d filters look up the same picture with the same file (trilinear): FFmpeg is given the
// picture in 16 bits (each sample times 257, exactly) and answers in 16 bits, and each of our
// samples is that answer rounded to 8 bits (FFmpeg cuts its answer down to a whole 16-bit
// step, hence the allowance of a step or two of 65535 beyond half of 255's), with the alpha
// left as it was.
TEST(AVMColorTransformer, PackedRGBPicturesComeOutAsFfmpegAppliesTheSameFile) {
    testsupport::TemporaryFolder folder;
    struct Look {
        const char* name;
        std::string cube;
        const char* filter;
    };
    std::string ramp1D = "LUT_1D_SIZE 5\n";
    for (int i = 0; i < 5; ++i) {
        const double v = i / 4.0;
        ramp1D += std::to_string(v * v) + " " + std::to_string(std::sqrt(v)) + " " + std::to_string(1 - v) + "\n";
    }
    const Look looks[] = {
        {"graded33", gradedCube(33), "lut3d"},
        {"graded17", gradedCube(17), "lut3d"},
        {"swap2", swapCube(), "lut3d"},
        {"curves1d", ramp1D, "lut1d"},
    };
    // Every corner of the cube, then a spread of colours (a fixed sequence).
    constexpr int kWidth = 64, kHeight = 300;
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        rgb[i] = static_cast<std::uint8_t>(i < 24 ? ((i / 3) >> (i % 3) & 1) * 255 : state >> 24);
    }
    std::vector<std::uint8_t> rgb48(rgb.size() * 2);  // little-endian
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const unsigned wide = rgb[i] * 257u;
        rgb48[2 * i] = static_cast<std::uint8_t>(wide & 0xff);
        rgb48[2 * i + 1] = static_cast<std::uint8_t>(wide >> 8);
    }
    const auto input = folder.write("in.rgb48", std::span<const std::uint8_t>(rgb48));
    struct Layout {
        FourCharCode format;
        int red, green, blue, alpha, step;
    };
    const Layout layouts[] = {{kAVMPixelFormat32ARGB, 1, 2, 3, 0, 4},
                              {kAVMPixelFormat32BGRA, 2, 1, 0, 3, 4},
                              {kAVMPixelFormat24RGB, 0, 1, 2, -1, 3},
                              {kAVMPixelFormat24BGR, 2, 1, 0, -1, 3}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        const auto cubeFile = folder.write(std::string(look.name) + ".cube", look.cube);
        const auto lut = AVMColorTransformer::colorTransformerFromCubeText(look.cube);
        ASSERT_TRUE(lut) << lut.error().message();
        const auto output = folder / (std::string(look.name) + ".rgb");
        const auto ran = avmf_tests::runFFmpeg(
            {"-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i",
             avmf_tests::fileURL(input), "-vf", std::string(look.filter) + "=file=" + cubeFile.string() + ":interp=" +
                                                    (std::string(look.filter) == "lut3d" ? "trilinear" : "linear"),
             "-f", "rawvideo", "-pix_fmt", "rgb48le", avmf_tests::fileURL(output)});
        ASSERT_TRUE(ran.succeeded()) << ran.standardError;
        std::ifstream in(output, std::ios::binary);
        const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(expected.size(), rgb48.size());
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(fourCharCodeString(layout.format));
            auto picture = AVMPixelBuffer::createWithFourCC(kWidth, kHeight, layout.format);
            ASSERT_TRUE(picture);
            auto pixel = [&](int x, int y) { return picture->baseAddress() + std::size_t(y) * picture->bytesPerRow() + std::size_t(x) * layout.step; };
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const std::uint8_t* source = &rgb[(std::size_t(y) * kWidth + x) * 3];
                    std::uint8_t* p = pixel(x, y);
                    p[layout.red] = source[0];
                    p[layout.green] = source[1];
                    p[layout.blue] = source[2];
                    if (layout.alpha >= 0) p[layout.alpha] = static_cast<std::uint8_t>(x * 4 + y);
                }
            ASSERT_TRUE(lut.value()->transformColorsInPixelBuffer(*picture, layout.format));
            double worst = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const std::size_t at = (std::size_t(y) * kWidth + x) * 3;
                    const std::uint8_t* p = pixel(x, y);
                    const int got[3] = {p[layout.red], p[layout.green], p[layout.blue]};
                    for (int k = 0; k < 3; ++k) {
                        const int wide = expected[2 * (at + k)] | expected[2 * (at + k) + 1] << 8;
                        worst = std::max(worst, std::fabs(got[k] - wide / 257.0));
                    }
                    if (layout.alpha >= 0) {
                        ASSERT_EQ(p[layout.alpha], static_cast<std::uint8_t>(x * 4 + y)) << x << "," << y;
                    }
                }
            EXPECT_LE(worst, 0.5 + 2.0 / 257.0);
        }
    }
}

}  // namespace

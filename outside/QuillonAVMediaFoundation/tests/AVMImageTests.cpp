// Images: exact poster and resize sizes, Lanczos resize, TIFF/JPEG/PNG output read
// back by the ffmpeg tools, decoding of files FFmpeg wrote, damaged data, filling
// and copying, and blending.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "MediaToolRunner.hpp"
#include "PixelLayoutOracle.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;
using avmf_tests::Samples;

using avmf_tests::fileURL;

// Writes the pictures of one colour each with the ffmpeg tool into the folder.
void writeWithFFmpeg(const testsupport::TemporaryFolder& folder,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& pictures) {
    for (const auto& [name, options] : pictures) {
        std::vector<std::string> arguments = options;
        arguments.push_back(fileURL(folder / name));
        const auto made = avmf_tests::runFFmpeg(arguments);
        ASSERT_TRUE(made.succeeded()) << name << ": " << made.describe();
    }
}

// A 32 ARGB picture: red rising to the right, green rising downwards, blue 64.
AVMImageRef gradientImage(int w, int h) {
    auto image = AVMImage::imageWithWidth(w, h, kAVMPixelFormat32ARGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            avmf_tests::write(*image->pixelBuffer(), x, y, {x * 255 / (w - 1), y * 255 / (h - 1), 64, 255});
    return image;
}

TEST(AVMImageSizes, FitTheMaximumWidthByHalvingAndEvenSides) {
    struct Row {
        double w, h;
        std::uint64_t maximum;
        double wantW, wantH;
    };
    const Row rows[] = {
        {1920, 1080, 1000, 960, 540},  {1918, 1078, 500, 480, 270},   {1920, 1080, 1920, 1920, 1080},
        {3840, 2160, 1000, 960, 540},  {4096, 2160, 9223372036854775807ULL, 4096, 2160},
        {721, 405, 720, 360, 202},     {1919, 1079, 5000, 1920, 1080}, {2, 2, 0, 2, 2},
    };
    for (const auto& r : rows) {
        const AVMSize got = AVMImage::dimensionsFittingMaximumWidth({r.w, r.h}, r.maximum);
        EXPECT_EQ(got, (AVMSize{r.wantW, r.wantH})) << r.w << "x" << r.h << " max " << r.maximum;
    }
}

TEST(AVMImageSizes, ScaledAndProportionalImagesHaveExactSizes) {
    auto image = gradientImage(1920, 1080);
    auto poster = AVMImage::scaledCIImage(image, 1920, 1000);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->dimensions(), (AVMSize{960, 540}));
    EXPECT_EQ(AVMImage::scaledCIImage(image, 1920, 1920), image);  // not wider: the image itself
    auto odd = gradientImage(1918, 1078);
    EXPECT_EQ(AVMImage::scaledCIImage(odd, 1918, 500)->dimensions(), (AVMSize{480, 270}));
    EXPECT_EQ(AVMImage::imageByScalingProportionallyToSize({1000, 562.5}, image)->dimensions(),
              (AVMSize{1000, 563}));
    EXPECT_EQ(AVMImage::imageByScalingProportionallyToSize({500, 500}, image)->dimensions(), (AVMSize{500, 281}));
    EXPECT_EQ(AVMImage::scaledCIImage(nullptr, 10, 5), nullptr);
    EXPECT_EQ(AVMImage::imageByScalingProportionallyToSize({0, 10}, image), nullptr);
}

TEST(AVMImageResize, Lanczos3KeepsTheFormatAndTheColours) {
    for (FourCharCode f : {kAVMPixelFormat32ARGB, kAVMPixelFormat2vuy, kAVMPixelFormatV210, kAVMPixelFormatB64a,
                           kAVMPixelFormatY420}) {
        SCOPED_TRACE(fourCharCodeString(f));
        ASSERT_TRUE(AVMImage::canResizeImagesWithPixelFormat(f));
        auto source = AVMImage::imageWithWidth(96, 54, f);
        const auto& d = *pixelFormatDescriptionForFourCC(f);
        const int max = (1 << d.bitDepth) - 1;
        const Samples grey = d.colorModel == AVMColorModel::yCbCr
                                 ? Samples{126 << (d.bitDepth - 8), 128 << (d.bitDepth - 8), 128 << (d.bitDepth - 8), -1}
                                 : Samples{max / 2, max / 2, max / 2, max};
        for (int y = 0; y < 54; ++y)
            for (int x = 0; x < 96; ++x) avmf_tests::write(*source->pixelBuffer(), x, y, grey);
        auto resized = AVMImage::lanczos3ResizedImageFromImage(source, {40, 30});
        ASSERT_TRUE(resized);
        EXPECT_EQ(resized->pixelFormat(), f);
        EXPECT_EQ(resized->dimensions(), (AVMSize{40, 30}));
        const auto px = avmf_tests::read(*resized->pixelBuffer(), 17, 11);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[std::size_t(k)], grey[std::size_t(k)], 2 << (d.bitDepth - 8));
    }
    EXPECT_FALSE(AVMImage::canResizeImagesWithPixelFormat(kAVMPixelFormatV408));
    EXPECT_EQ(AVMImage::lanczos3ResizedImageFromImage(gradientImage(8, 8), {0, 4}), nullptr);
}

TEST(AVMImageEncoding, TiffJpegAndPngAreReadBackByTheFFmpegTools) {
    testsupport::TemporaryFolder folder;
    auto image = gradientImage(64, 48);
    struct Row {
        const char* name;
        std::optional<AVMImageData> data;
        const char* codec;
        int tolerance;
    };
    const Row rows[] = {
        {"out.tiff", image->tiffRepresentation(), "tiff", 0},
        {"out.png", image->pngRepresentation(), "png", 0},
        {"out.jpg", image->jpegRepresentation(95), "mjpeg", 12},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.data);
        const auto path = folder.write(r.name, *r.data);
        const std::string probe = avmf_tests::probeStream(path, "codec_name,width,height");
        EXPECT_NE(probe.find(std::string("codec_name=") + r.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=64"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=48"), std::string::npos) << probe;
        const auto rgb = avmf_tests::decodeToRGB24(path);
        ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
        for (int y = 0; y < 48; y += 7)
            for (int x = 0; x < 64; x += 9) {
                const auto want = avmf_tests::read(*image->pixelBuffer(), x, y);
                const std::size_t at = (std::size_t(y) * 64 + std::size_t(x)) * 3;
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(rgb[at + std::size_t(k)], want[std::size_t(k)], r.tolerance) << x << "," << y;
            }
        // And our own decoder reads what we wrote.
        auto back = AVMImage::imageFromData(*r.data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->dimensions(), (AVMSize{64, 48}));
        const auto px = avmf_tests::read(*back->pixelBuffer(), 40, 20);
        const auto want = avmf_tests::read(*image->pixelBuffer(), 40, 20);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[std::size_t(k)], want[std::size_t(k)], r.tolerance);
    }
    // TIFF of a picture without alpha is plain RGB; PNG made from TIFF data.
    auto yuv = AVMImage::imageWithWidth(32, 16, kAVMPixelFormat2vuy);
    const auto tiff = yuv->tiffRepresentation();
    ASSERT_TRUE(tiff);
    EXPECT_NE(avmf_tests::probeStream(folder.write("yuv.tiff", *tiff), "pix_fmt").find("pix_fmt=rgb24"),
              std::string::npos);
    const auto png = AVMImage::pngDataFromTiffData(*image->tiffRepresentation());
    ASSERT_TRUE(png);
    EXPECT_NE(avmf_tests::probeStream(folder.write("fromtiff.png", *png), "codec_name,width")
                  .find("codec_name=png\nwidth=64"),
              std::string::npos);
    EXPECT_FALSE(AVMImage::pngDataFromTiffData(*png));  // PNG is not TIFF
}

TEST(AVMImageDecoding, ReadsFilesTheFFmpegToolWroteAndRefusesDamagedData) {
    testsupport::TemporaryFolder folder;
    ASSERT_NO_FATAL_FAILURE(writeWithFFmpeg(
        folder, {{"red.png", {"-f", "lavfi", "-i", "color=c=0xFF0000:s=40x30,format=rgb24", "-frames:v", "1"}},
                 {"green.jpg", {"-f", "lavfi", "-i", "color=c=0x00FF00:s=40x30", "-frames:v", "1", "-q:v", "2"}},
                 {"blue.tiff", {"-f", "lavfi", "-i", "color=c=0x0000FF:s=40x30,format=rgb48le", "-frames:v", "1"}}}));
    struct Row {
        const char* name;
        FourCharCode format;
        int r, g, b;
        int tolerance;
    };
    const Row rows[] = {
        {"red.png", kAVMPixelFormat32ARGB, 255, 0, 0, 0},
        {"green.jpg", kAVMPixelFormat32ARGB, 0, 255, 0, 3},
        {"blue.tiff", kAVMPixelFormatB64a, 0, 0, 255, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto image = AVMImage::imageFromFileAtURL(folder.path() / r.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelFormat(), r.format);
        EXPECT_EQ(image->dimensions(), (AVMSize{40, 30}));
        // The ffmpeg tool's own reading of the file is the measure; the colour asked
        // of its generator is near it.
        const auto oracle = avmf_tests::decodeToRGB24(folder.path() / r.name);
        ASSERT_EQ(oracle.size(), 40u * 30u * 3u);
        const double scale = r.format == kAVMPixelFormatB64a ? 257.0 : 1.0;
        const auto px = avmf_tests::read(*image->pixelBuffer(), 20, 15);
        const int want[3] = {r.r, r.g, r.b};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(px[std::size_t(k)] / scale, oracle[(15 * 40 + 20) * 3 + std::size_t(k)], r.tolerance) << k;
            EXPECT_NEAR(px[std::size_t(k)] / scale, want[k], 4) << k;
        }
    }
    // Divided by two and converted on loading, as the image-volume reader asks.
    auto half = AVMImage::imageFromFileAtURL(folder.path() / "red.png", 2.0, kAVMPixelFormat2vuy);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->dimensions(), (AVMSize{20, 15}));
    EXPECT_EQ(half->pixelFormat(), kAVMPixelFormat2vuy);

    const auto png = testsupport::readBytes(folder / "red.png");
    std::vector<std::uint8_t> garbage(4096);
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> pngHeaderThenGarbage(png.begin(), png.begin() + 16);
    pngHeaderThenGarbage.insert(pngHeaderThenGarbage.end(), garbage.begin(), garbage.end());
    // A TIFF header whose only directory claims a 1,000,000 x 1,000,000 picture.
    const std::vector<std::uint8_t> hugeTiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                                                0, 1, 4, 0, 1, 0, 0, 0, 0x40, 0x42, 0x0F, 0,
                                                1, 1, 4, 0, 1, 0, 0, 0, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0};
    const std::vector<std::vector<std::uint8_t>> bad = {
        {}, std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)),
        garbage, pngHeaderThenGarbage, hugeTiff, {0xFF, 0xD8, 0xFF}};
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(AVMImage::imageFromData(bad[i]), nullptr) << i;
    EXPECT_EQ(AVMImage::imageFromFileAtURL(folder.path() / "missing.png"), nullptr);
    EXPECT_EQ(AVMImage::imageFromFileAtURL(folder.path()), nullptr);  // a folder
}

TEST(AVMImageFaces, NsImageAndCoreVideoEquivalents) {
    auto argb = gradientImage(16, 8);
    EXPECT_EQ(argb->nsImageEquivalent(), argb);
    EXPECT_EQ(argb->coreVideoCapableImage(), argb);
    EXPECT_EQ(argb->wrappedImage(), argb);
    auto ra64 = AVMImage::imageWithWidth(16, 8, kAVMPixelFormatRa64);
    EXPECT_EQ(ra64->coreVideoCapableImage()->pixelFormat(), kAVMPixelFormat32ARGB);  // 'ra64' is no CoreVideo format
    EXPECT_EQ(ra64->nsImageEquivalent()->pixelFormat(), kAVMPixelFormat32ARGB);
    auto yuv = AVMImage::imageWithWidth(16, 8, kAVMPixelFormatV210);
    EXPECT_EQ(yuv->coreVideoCapableImage(), yuv);
    EXPECT_EQ(yuv->nsImageEquivalent()->pixelFormat(), kAVMPixelFormat24RGB);
    yuv->invalidateImage();
    EXPECT_FALSE(yuv->isValid());
    EXPECT_EQ(yuv->dimensions(), kInvalidFrameDimensions);
    EXPECT_EQ(yuv->nsImageEquivalent(), nullptr);
    EXPECT_FALSE(yuv->tiffRepresentation());
}

TEST(AVMImageFilling, BytesPlanesAndCopies) {
    // A 4:2:0 picture as three tight planes one after the other.
    std::vector<std::uint8_t> bytes(6 * 4 + 3 * 2 * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    auto image = AVMImage::imageWithWidth(6, 4, kAVMPixelFormatY420, bytes.data());
    ASSERT_TRUE(image);
    EXPECT_EQ(avmf_tests::read(*image->pixelBuffer(), 5, 3), (Samples{23, 24 + 5, 30 + 5, -1}));
    EXPECT_FALSE(image->copyBytesIntoUnderlyingPixelBuffer(bytes.data(), bytes.size() - 1));

    AVMPixelBufferRef copy;
    ASSERT_TRUE(AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), copy));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, image->pixelBuffer());
    EXPECT_EQ(avmf_tests::read(*copy, 5, 3), avmf_tests::read(*image->pixelBuffer(), 5, 3));
    auto* before = copy.get();
    ASSERT_TRUE(AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), copy));
    EXPECT_EQ(copy.get(), before);  // same format and size: filled in place

    std::vector<std::uint8_t> argb(4 * 3 * 2, 0x55);
    const std::uint8_t* planes[1] = {argb.data()};
    AVMPixelBufferRef filled;
    ASSERT_TRUE(AVMImage::fillEssenceOfPixelBufferRef(filled, planes, 3, 2, kAVMPixelFormat32ARGB));
    EXPECT_EQ(avmf_tests::read(*filled, 2, 1), (Samples{0x55, 0x55, 0x55, 0x55}));
    EXPECT_FALSE(AVMImage::fillEssenceOfPixelBufferRef(filled, {}, 3, 2, kAVMPixelFormat32ARGB));
    EXPECT_EQ(AVMImage::imageWithPixelBuffer(filled, {3, 2}, kAVMPixelFormat2vuy), nullptr);
    EXPECT_TRUE(AVMImage::imageWithPixelBuffer(filled, {3, 2}, kAVMPixelFormat32ARGB));
}

TEST(AVMImageBlending, BlendsWithAlphaAtThePointAndCutsAtTheEdges) {
    // A 4x2 overlay: left half opaque white, right half half-transparent white.
    auto overlay = AVMImage::imageWithWidth(4, 2, kAVMPixelFormat32ARGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) avmf_tests::write(*overlay->pixelBuffer(), x, y, {255, 255, 255, x < 2 ? 255 : 128});

    auto argb = AVMImage::imageWithWidth(8, 4, kAVMPixelFormat32ARGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) avmf_tests::write(*argb->pixelBuffer(), x, y, {0, 0, 0, 255});
    ASSERT_TRUE(AVMImage::blendImage(*overlay, *argb->pixelBuffer(), kAVMPixelFormat32ARGB, {5, 1}));
    EXPECT_EQ(avmf_tests::read(*argb->pixelBuffer(), 4, 1), (Samples{0, 0, 0, 255}));
    EXPECT_EQ(avmf_tests::read(*argb->pixelBuffer(), 5, 1), (Samples{255, 255, 255, 255}));
    const auto half = avmf_tests::read(*argb->pixelBuffer(), 7, 2);  // overlay x 2: cut after x 7
    EXPECT_NEAR(half[0], 128, 1);
    EXPECT_EQ(avmf_tests::read(*argb->pixelBuffer(), 5, 3), (Samples{0, 0, 0, 255}));

    // Into 2vuy the point moves to an even column.
    auto yuv = AVMImage::imageWithWidth(8, 4, kAVMPixelFormat2vuy);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) avmf_tests::write(*yuv->pixelBuffer(), x, y, {16, 128, 128, -1});
    ASSERT_TRUE(AVMImage::blendImage(*overlay, *yuv->pixelBuffer(), kAVMPixelFormat2vuy, {3, 0}));
    EXPECT_NEAR(avmf_tests::read(*yuv->pixelBuffer(), 2, 0)[0], 235, 2);
    EXPECT_NEAR(avmf_tests::read(*yuv->pixelBuffer(), 3, 1)[0], 235, 2);
    EXPECT_NEAR(avmf_tests::read(*yuv->pixelBuffer(), 4, 0)[0], 126, 3);
    EXPECT_NEAR(avmf_tests::read(*yuv->pixelBuffer(), 1, 0)[0], 16, 1);
    EXPECT_NEAR(avmf_tests::read(*yuv->pixelBuffer(), 2, 2)[0], 16, 1);

    EXPECT_TRUE(AVMImage::blendImage(*overlay, *yuv->pixelBuffer(), kAVMPixelFormat2vuy, {100, 100}));  // off the picture
    EXPECT_FALSE(AVMImage::blendImage(*overlay, *yuv->pixelBuffer(), kAVMPixelFormat32ARGB, {0, 0}));  // wrong format
    // Without alpha or blend map an image is laid on opaque.
    auto grey = AVMImage::imageWithWidth(2, 2, kAVMPixelFormat2vuy);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) avmf_tests::write(*grey->pixelBuffer(), x, y, {126, 128, 128, -1});
    ASSERT_TRUE(AVMImage::blendImage(*grey, *argb->pixelBuffer(), kAVMPixelFormat32ARGB, {0, 0}));
    EXPECT_NEAR(avmf_tests::read(*argb->pixelBuffer(), 1, 1)[1], 128, 2);
    EXPECT_TRUE(overlay->imageCanFitWithinBoundingBox({{0, 0}, {8, 4}}, {4, 2}));
    EXPECT_FALSE(overlay->imageCanFitWithinBoundingBox({{0, 0}, {8, 4}}, {5, 2}));
}

}  // namespace

namespace {

TEST(AVMImageBlending, KeepsTheAlphaOfALoadedOverlayAsItsBlendMap) {
    testsupport::TemporaryFolder folder;
    ASSERT_NO_FATAL_FAILURE(writeWithFFmpeg(
        folder, {{"mark.png", {"-f", "lavfi", "-i", "color=c=white@0.5:s=16x8,format=rgba", "-frames:v", "1"}}}));
    // Loaded at half size into 2vuy, which has no alpha: the blend map keeps it.
    auto mark = AVMImage::imageFromFileAtURL(folder.path() / "mark.png", 0.5, 0, kAVMPixelFormat2vuy, true);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->dimensions(), (AVMSize{8, 4}));
    ASSERT_TRUE(mark->blendMap());
    EXPECT_NEAR((*mark->blendMap())[5], 32896, 300);  // 128 of 255
    auto opaque = AVMImage::imageFromFileAtURL(folder.path() / "mark.png", 1.0, 0, kAVMPixelFormat2vuy, false);
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->blendMap());

    auto frame = AVMPixelBuffer::createWithFourCC(16, 8, kAVMPixelFormat2vuy);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) avmf_tests::write(*frame, x, y, {16, 128, 128, -1});
    ASSERT_TRUE(AVMImage::blendImage(*mark, *frame, kAVMPixelFormat2vuy, {2, 2}));
    EXPECT_NEAR(avmf_tests::read(*frame, 4, 3)[0], 126, 3);  // half way from black to white
    EXPECT_NEAR(avmf_tests::read(*frame, 12, 3)[0], 16, 1);  // beyond the mark
    ASSERT_TRUE(AVMImage::blendImage(*opaque, *frame, kAVMPixelFormat2vuy, {0, 0}));
    EXPECT_NEAR(avmf_tests::read(*frame, 4, 3)[0], 235, 2);
    EXPECT_FALSE(AVMImage::imageFromFileAtURL(folder.path() / "mark.png", 0.0, 0, kAVMPixelFormat2vuy, true));
    // A rendered picture with alpha, made into a format without.
    auto rendered = AVMImage::imageFromFileAtURL(folder.path() / "mark.png");
    ASSERT_EQ(rendered->pixelFormat(), kAVMPixelFormat32ARGB);
    auto v210 = AVMImage::imageFromBitmap(rendered, kAVMPixelFormatV210);
    ASSERT_TRUE(v210 && v210->blendMap());
    EXPECT_EQ(v210->blendMap()->size(), 16u * 8u);
    EXPECT_FALSE(AVMImage::imageFromBitmap(rendered, 0x12345678));
}

}  // namespace

namespace {

// Damaged copies of real files: flipped bytes, cut tails and forged sizes must give
// an image or nothing, never a crash (run under the sanitizers in CI).
TEST(AVMImageDecoding, SurvivesDamagedCopiesOfRealFiles) {
    auto source = gradientImage(48, 32);
    const std::vector<AVMImageData> originals = {*source->pngRepresentation(), *source->jpegRepresentation(80),
                                                 *source->tiffRepresentation()};
    std::mt19937 random(2026);
    int decoded = 0;
    for (const auto& original : originals) {
        for (int round = 0; round < 150; ++round) {
            AVMImageData damaged = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            if (round % 3 == 0) damaged.resize(1 + random() % damaged.size());
            auto image = AVMImage::imageFromData(damaged);
            if (image) {
                ++decoded;
                EXPECT_TRUE(AVMFrameDimensionsAreValid(image->dimensions()));
                EXPECT_TRUE(image->tiffRepresentation());
            }
        }
    }
    EXPECT_GT(decoded, 0);  // damage in pixel data alone still decodes
}

}  // namespace

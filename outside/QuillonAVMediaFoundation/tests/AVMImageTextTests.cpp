// Text pictures and blending straight into the overlay working formats: where the
// overlay is transparent the buffer keeps its exact bytes, and opaque parts land exactly.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;

std::vector<std::uint8_t> rows(const AVMPixelBuffer& b) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.height(); ++y)
        out.insert(out.end(), b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow(),
                   b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow() + b.bytesPerRow());
    return out;
}

TEST(AVMImageDirectBlend, TransparentGlyphSurroundingsLeaveTheFrameUntouched) {
    const AVMTextAttributes attributes{{kCTFontAttributeName, AVMFont{kAVMDefaultFontName, 18}},
                                       {kCTForegroundColorAttributeName, AVMCGColor{1, 1, 1, 1}}};
    for (FourCharCode f : {kAVMPixelFormat32ARGB, kAVMPixelFormatY416, kAVMPixelFormat2vuy, kAVMPixelFormatV216}) {
        SCOPED_TRACE(fourCharCodeString(f));
        auto text = AVMImage::imageFromText("Ag", f, attributes, AVMColor::clearColor(), 8.0, true);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->pixelFormat(), f);
        ASSERT_TRUE(text->blendMap());
        auto frame = AVMPixelBuffer::createWithFourCC(64, 32, f);
        for (int y = 0; y < 32; ++y)
            for (std::size_t i = 0; i < frame->bytesPerRow(); ++i)
                frame->baseAddress()[static_cast<std::size_t>(y) * frame->bytesPerRow() + i] =
                    static_cast<std::uint8_t>(0x41 + (i * 7 + static_cast<std::size_t>(y)) % 50);
        const auto before = rows(*frame);
        ASSERT_TRUE(AVMImage::blendImage(*text, *frame, f, {6, 3}));
        const auto after = rows(*frame);
        // Changed bytes lie only where the text's coverage is not zero.
        const auto& map = *text->blendMap();
        const int tw = static_cast<int>(text->dimensions().width), th = static_cast<int>(text->dimensions().height);
        const int bytesPerPixel = static_cast<int>(frame->bytesPerRow() / 64);
        int changed = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                bool covered = false;
                for (int px = (x & ~1); px <= (x | 1); ++px) {  // a 4:2:2 pair shares its chroma
                    const int sx = px - 6, sy = y - 3;
                    if (sx >= 0 && sx < tw && sy >= 0 && sy < th && map[static_cast<std::size_t>(sy * tw + sx)] != 0)
                        covered = true;
                }
                const auto at = static_cast<std::size_t>(y) * frame->bytesPerRow() + static_cast<std::size_t>(x * bytesPerPixel);
                const bool differs = std::memcmp(&before[at], &after[at], static_cast<std::size_t>(bytesPerPixel)) != 0;
                if (differs) ++changed;
                if (!covered) {
                    EXPECT_FALSE(differs) << x << "," << y;
                }
            }
        EXPECT_GT(changed, 10);
    }
}

TEST(AVMImageBlendMaps, BuiltFromAlphaAndCopiedOnlyAtTheSameSize) {
    auto argb = AVMImage::imageWithWidth(2, 1, kAVMPixelFormat32ARGB);
    argb->pixelBuffer()->baseAddress()[0] = 255;
    argb->pixelBuffer()->baseAddress()[4] = 51;
    ASSERT_TRUE(argb->buildBlendMap());
    EXPECT_EQ(*argb->blendMap(), (std::vector<std::uint16_t>{65535, 51 * 257}));
    auto yuv = AVMImage::imageWithWidth(2, 1, kAVMPixelFormat2vuy);
    EXPECT_FALSE(yuv->buildBlendMap());
    EXPECT_TRUE(yuv->copyBlendMapFromImage(*argb));
    EXPECT_EQ(yuv->blendMap(), argb->blendMap());
    auto other = AVMImage::imageWithWidth(4, 1, kAVMPixelFormat2vuy);
    EXPECT_FALSE(other->copyBlendMapFromImage(*argb));
    EXPECT_FALSE(AVMImage::imageFromText(std::string(AVMImage::kLongestText + 1, 'x'), kAVMPixelFormat32ARGB, {},
                                         AVMColor::clearColor()));
    EXPECT_FALSE(AVMImage::imageFromText("x", kAVMPixelFormat32ARGB,
                                         {{kCTFontAttributeName, AVMFont{kAVMDefaultFontName, 1e9}}}, AVMColor::clearColor()));
}

}  // namespace

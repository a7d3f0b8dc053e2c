// Pixel formats and the converter: the fixed definitions, the FFmpeg mapping, every
// format pair with a golden pixel and a round trip, exact packers, bad planes and
// the context cache.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../src/SwsContextPool.hpp"
#include "PixelLayoutOracle.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace outside::QuillonAVMediaFoundation;
using avmf_tests::Samples;

TEST(PixelFormatDefinitions, KeepTheValuesStoredEssencesName) {
    struct Row {
        FourCharCode fourCC;
        AVMPixelFormatDefinition definition;
    };
    // The numbers are spelled out here and not computed from the library's table, so an accidental
    // change to a definition fails the test.
    const Row rows[] = {
        {kAVMPixelFormatR48p, 0x00B0830272343870ULL}, {kAVMPixelFormatB48r, 0x00B0814262343872ULL},
        {kAVMPixelFormatY416, 0x00C0814179343136ULL}, {kAVMPixelFormatB64a, 0x00C081D262363461ULL},
        {kAVMPixelFormat2vuy, 0x012041C132767579ULL}, {kAVMPixelFormat24RGB, 0x0098414200000018ULL},
        {kAVMPixelFormat32ARGB, 0x00A041D200000020ULL}, {kAVMPixelFormatV410, 0x0098514176343130ULL},
        {kAVMPixelFormatY420, 0x0120034179343230ULL}, {kAVMPixelFormatRa64, 0x00A0411272613634ULL},
        {kAVMPixelFormatV210, 0x0140514176323130ULL}, {kAVMPixelFormat32BGRA, 0x00A041D242475241ULL},
        {kAVMPixelFormat24BGR, 0x0098414832344247ULL},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fourCharCodeString(r.fourCC));
        EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(r.fourCC), r.definition);
    }
    // Every definition carries its own code in the low 32 bits, and no two share one.
    for (const auto& d : allPixelFormatDescriptions()) {
        EXPECT_EQ(fourCharCodeOfDefinition(d.definition), d.fourCC) << d.name;
        for (const auto& e : allPixelFormatDescriptions()) {
            if (&d != &e) {
                EXPECT_NE(d.definition, e.definition) << d.name << " " << e.name;
            }
        }
    }
    // Zero stands for "no such format" in this lookup, so no real definition may have that value.
    EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(makeFourCharCode('n', 'o', 'n', 'e')), 0u);
    // A code that is a small number, such as 32, is printed in decimal. Codes made of four
    // characters are printed as those characters.
    EXPECT_EQ(fourCharCodeString(kAVMPixelFormat32ARGB), "32");
    EXPECT_EQ(fourCharCodeString(kAVMPixelFormat2vuy), "2vuy");
}

TEST(PixelFormatDefinitions, MapToFFmpegCoreVideoDepthAndPlanes) {
    struct Row {
        FourCharCode fourCC;
        AVPixelFormat ffmpeg;
        std::int64_t coreVideo;
        int depth;
        int planes;
        bool yuv;
    };
    // A Core Video value of -1 and AV_PIX_FMT_NONE both mean that no counterpart exists. R48p has
    // none here even though its buffers can be handed over as GBRP16, because that needs the
    // planes reordered and so is not the same layout.
    const Row rows[] = {
        {kAVMPixelFormat32ARGB, AV_PIX_FMT_ARGB, 32, 8, 1, false},
        {kAVMPixelFormat2vuy, AV_PIX_FMT_UYVY422, kAVMPixelFormat2vuy, 8, 1, true},
        {kAVMPixelFormatY420, AV_PIX_FMT_YUV420P, kAVMPixelFormatY420, 8, 3, true},
        {kAVMPixelFormatB48r, AV_PIX_FMT_RGB48BE, kAVMPixelFormatB48r, 16, 1, false},
        {kAVMPixelFormatY416, AV_PIX_FMT_AYUV64LE, kAVMPixelFormatY416, 16, 1, true},
        {kAVMPixelFormatRa64, AV_PIX_FMT_RGBA64LE, -1, 16, 1, false},
        {kAVMPixelFormatR48p, AV_PIX_FMT_NONE, -1, 16, 3, false},
        {kAVMPixelFormatV210, AV_PIX_FMT_NONE, kAVMPixelFormatV210, 10, 1, true},
        {kAVMPixelFormatB64a, AV_PIX_FMT_NONE, kAVMPixelFormatB64a, 16, 1, false},
        {kAVMPixelFormatYuv422P10, AV_PIX_FMT_YUV422P10LE, -1, 10, 3, true},
        {kAVMPixelFormatYuv444P10, AV_PIX_FMT_YUV444P10LE, -1, 10, 3, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fourCharCodeString(r.fourCC));
        const auto def = pixelFormatDefinitionForFourCC(r.fourCC);
        EXPECT_EQ(ffmpegPixelFormatForDefinition(def), r.ffmpeg);
        // The planar 10-bit formats are named only where asked for: a frame of their layout
        // is not described by them.
        const bool askedOnly = r.fourCC == kAVMPixelFormatYuv422P10 || r.fourCC == kAVMPixelFormatYuv444P10;
        // The way back is tested only where there is a way out, since several formats map to
        // AV_PIX_FMT_NONE and it cannot lead back to any one of them. Formats that are used only
        // on request must give 0.
        if (r.ffmpeg != AV_PIX_FMT_NONE) {
            EXPECT_EQ(pixelFormatDefinitionForFFmpegPixelFormat(r.ffmpeg), askedOnly ? 0u : def);
        }
        EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(def), r.coreVideo);
        EXPECT_EQ(bitDepthOfPixelFormat(def), r.depth);
        EXPECT_EQ(planeCountOfPixelFormat(def), r.planes);
        EXPECT_EQ(pixelFormatIsYUV(def), r.yuv);
    }
    EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(0x1234), -1);
    EXPECT_EQ(pixelFormatDefinitionForFFmpegPixelFormat(AV_PIX_FMT_NONE), 0u);
    // The depth of an FFmpeg format is known even where no definition is returned for its layout.
    EXPECT_EQ(bitDepthOfFFmpegPixelFormat(AV_PIX_FMT_YUV422P10), 10);
    // A definition with other layout bits still resolves by its code.
    EXPECT_EQ(pixelFormatDescriptionForDefinition(0x7700000032767579ULL)->fourCC, kAVMPixelFormat2vuy);
}

// Colours in 8-bit units, with their BT.601 video-range Y'CbCr (the test pictures
// are small, so the converter uses BT.601).
struct Colour {
    // The Y'CbCr numbers keep their fractions because they are scaled to deeper formats before
    // rounding. Grey, for example, has luma 16 + 219 x 128 / 255 = 125.93.
    const char* name;
    double r, g, b;
    double y, cb, cr;
};
constexpr Colour kColours[] = {
    {"white", 255, 255, 255, 235, 128, 128},
    {"black", 0, 0, 0, 16, 128, 128},
    {"gray", 128, 128, 128, 125.93, 128, 128},
    {"red", 255, 0, 0, 81.48, 90.27, 240},
    {"green", 0, 255, 0, 144.55, 53.80, 34.21},
};

// Dereferences the lookup directly, so it may be called only with codes that are in the format
// table.
const AVMPixelFormatDescription& describe(FourCharCode f) { return *pixelFormatDescriptionForFourCC(f); }

// A colour as samples of the format, and back to 8-bit units.
Samples samplesOf(const Colour& c, FourCharCode f) {
    // The two colour models scale differently. RGB uses the full range, so 255 becomes 1023 at 10
    // bits; Y'CbCr is multiplied by a power of two, so white luma 235 becomes 940. Using one rule
    // for both would put the expected values off by more than rounding.
    const auto& d = describe(f);
    const int depth = d.bitDepth;
    const double rgbScale = (std::pow(2.0, depth) - 1) / 255.0;
    const double yuvScale = std::pow(2.0, depth - 8);
    Samples s{};
    if (d.colorModel == AVMColorModel::yCbCr) {
        s = {int(std::lround(c.y * yuvScale)), int(std::lround(c.cb * yuvScale)), int(std::lround(c.cr * yuvScale)), 0};
    } else {
        s = {int(std::lround(c.r * rgbScale)), int(std::lround(c.g * rgbScale)), int(std::lround(c.b * rgbScale)), 0};
    }
    // Opaque is the largest value of the depth, in Y'CbCr formats too. A format without alpha gets
    // -1, which the pixel reader also returns for it.
    s[3] = d.hasAlpha ? int(std::pow(2.0, depth) - 1) : -1;
    return s;
}

// The inverse of samplesOf, used so that one tolerance fits all depths. Missing alpha counts as
// 255, which makes an opaque pixel and a pixel without alpha compare equal. Alpha has its own
// scale because it is full range even beside video-range luma.
std::array<double, 4> eightBitUnits(const Samples& s, FourCharCode f) {
    const auto& d = describe(f);
    const double scale = d.colorModel == AVMColorModel::yCbCr ? std::pow(2.0, d.bitDepth - 8)
                                                              : (std::pow(2.0, d.bitDepth) - 1) / 255.0;
    const double alphaScale = (std::pow(2.0, d.bitDepth) - 1) / 255.0;
    return {s[0] / scale, s[1] / scale, s[2] / scale, s[3] < 0 ? 255.0 : s[3] / alphaScale};
}

// Writes through the test's own pixel layout code and not through the converter, so that an error
// in the converter cannot hide in the source picture.
AVMPixelBufferRef solid(FourCharCode f, int w, int h, const Colour& c) {
    auto b = AVMPixelBuffer::createWithFourCC(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) avmf_tests::write(*b, x, y, samplesOf(c, f));
    return b;
}

// Expects every pixel of the buffer to show the colour within the tolerance (8-bit units).
void expectSolid(const AVMPixelBuffer& b, const Colour& c, double tolerance) {
    const auto f = b.pixelFormatType();
    // The wanted colour goes through the samples of the buffer's own format, so rounding to that
    // depth is already included and the tolerance is left for the conversion itself.
    const auto want = eightBitUnits(samplesOf(c, f), f);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const auto got = eightBitUnits(avmf_tests::read(b, x, y), f);
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(got[std::size_t(k)], want[std::size_t(k)], tolerance)
                    << "sample " << k << " at " << x << "," << y;
        }
}

// A format counts as convertible if the converter accepts it as both its own input and output. New
// formats in the table join the pair test by themselves.
std::vector<FourCharCode> convertibleFormats() {
    std::vector<FourCharCode> formats;
    for (const auto& d : allPixelFormatDescriptions())
        if (AVMPixelConverter::canConvertPixelFormat(d.definition, d.definition)) formats.push_back(d.fourCC);
    return formats;
}

TEST(PixelConverter, EveryFormatPairGivesTheGoldenPixelAndComesBack) {
    const auto formats = convertibleFormats();
    // With 20 formats this makes 400 ordered pairs, each tried with five colours there and back.
    // The fixed count also stops the test from passing on a short or empty list.
    ASSERT_EQ(formats.size(), 20u);  // every format but v408, which nothing converts
    constexpr int w = 12, h = 4;     // whole v210 groups and 4:2:0 blocks
    for (FourCharCode in : formats) {
        for (FourCharCode out : formats) {
            // Each direction needs its own converter, since the input and output formats are fixed
            // when it is made. Both are reused for all five colours.
            auto there = AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(in),
                                                                               pixelFormatDefinitionForFourCC(out));
            auto back = AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(out),
                                                                              pixelFormatDefinitionForFourCC(in));
            ASSERT_TRUE(there && back) << fourCharCodeString(in) << " -> " << fourCharCodeString(out);
            for (const auto& c : kColours) {
                SCOPED_TRACE(fourCharCodeString(in) + " -> " + fourCharCodeString(out) + " " + c.name);
                // The picture has one colour throughout, so averaging chroma over neighbouring
                // pixels changes nothing. What remains is the effect of the matrix, the range and
                // the sample order.
                auto source = solid(in, w, h, c);
                auto converted = there->pixelBufferFromPixelBuffer(*source);
                ASSERT_TRUE(converted) << converted.error().message();
                // The limit is in 8-bit units whatever the output depth, so at 10-bit luma it
                // allows 1.6 x 4 = 6.4 steps.
                expectSolid(*converted.value(), c, 1.6);
                auto returned = back->pixelBufferFromPixelBuffer(*converted.value());
                ASSERT_TRUE(returned) << returned.error().message();
                // Two 8-bit quantisations (and swscale's ordered dither from deep
                // sources) on the way back may add up.
                expectSolid(*returned.value(), c, 2.5);
            }
        }
    }
}

// Gradients through pairs that lose nothing: every sample must come back exactly.
TEST(PixelConverter, LosslessPairsKeepEverySample) {
    struct Pair {
        FourCharCode a, b;
    };
    // The order inside a pair matters: the source is made in the first format, and only that
    // format's samples are compared at the end. The second has to hold all of them.
    const Pair pairs[] = {
        {kAVMPixelFormatV210, kAVMPixelFormatV216}, {kAVMPixelFormatV410, kAVMPixelFormatY416},
        {kAVMPixelFormatR10k, kAVMPixelFormatB48r}, {kAVMPixelFormatR210, kAVMPixelFormatRa64},
        {kAVMPixelFormatR48p, kAVMPixelFormatB48r}, {kAVMPixelFormatB64a, kAVMPixelFormatRa64},
        {kAVMPixelFormat32ARGB, kAVMPixelFormat32BGRA}, {kAVMPixelFormat2vuy, kAVMPixelFormatYuvs},
    };
    for (const auto& p : pairs) {
        // 8 is one group of six and two pixels more, 12 is exactly two groups, and 50 is eight
        // groups and two pixels, which also runs past the first 48-pixel block of a v210 row.
        for (const int w : {8, 12, 50}) {  // v210 rows that end inside a group, too
            SCOPED_TRACE(fourCharCodeString(p.a) + " <-> " + fourCharCodeString(p.b) + " width " + std::to_string(w));
            const int h = 3;
            auto source = AVMPixelBuffer::createWithFourCC(w, h, p.a);
            const int depth = describe(p.a).bitDepth;
            const bool yuv = describe(p.a).colorModel == AVMColorModel::yCbCr;
            // Y'CbCr stays within the video range, which at 10 bits is 64 to 940, while RGB uses
            // all of 0 to 1023.
            const int lo = yuv ? 16 << (depth - 8) : 0, hi = yuv ? 235 << (depth - 8) : (1 << depth) - 1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A ramp over the whole picture in reading order, so rows differ as well as
                    // columns. At 10-bit luma and 8 x 3 pixels it starts at 64, and the last pixel
                    // gets 64 + 876 x 23 / 24 = 903 in integer arithmetic.
                    const int v = lo + (hi - lo) * (x + y * w) / (w * h);
                    // x / 2 * 2 rounds down to the even column, so both pixels of a pair get the
                    // same value: columns 2 and 3 both use 2. Formats with halved chroma store one
                    // such sample for the two. RGB has no pairs and takes the plain ramp.
                    const int chroma = (yuv ? lo + (hi - lo) * (w - 1 - x / 2 * 2) / w : v);
                    avmf_tests::write(*source, x, y, {v, chroma, hi - (v - lo), describe(p.a).hasAlpha ? (1 << depth) - 1 : -1});
                }
            auto there = AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(p.a),
                                                                               pixelFormatDefinitionForFourCC(p.b));
            auto back = AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(p.b),
                                                                              pixelFormatDefinitionForFourCC(p.a));
            auto mid = there->pixelBufferFromPixelBuffer(*source);
            ASSERT_TRUE(mid) << mid.error().message();
            auto result = back->pixelBufferFromPixelBuffer(*mid.value());
            ASSERT_TRUE(result) << result.error().message();
            // The comparison reads the source buffer back and does not use the numbers written
            // above, because a sample shared by two pixels can hold only one of the values given
            // for it.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(avmf_tests::read(*result.value(), x, y), avmf_tests::read(*source, x, y)) << x << "," << y;
        }
    }
}

// The planar 16-bit RGB of the raw decoders, straight from three caller planes.
TEST(PixelConverter, ConvertsCallerPlanesOfR48pToArgbAndY416) {
    constexpr int w = 6, h = 2;
    std::vector<std::uint16_t> r(w * h), g(w * h), b(w * h);
    // Red rises and green falls. The largest step is 11 x 5000 = 55000, so nothing wraps in 16
    // bits, and a swap of any two planes shows in the results.
    for (int i = 0; i < w * h; ++i) {
        r[std::size_t(i)] = std::uint16_t(i * 5000);
        g[std::size_t(i)] = std::uint16_t(65535 - i * 5000);
        b[std::size_t(i)] = 0x8080;
    }
    const std::uint8_t* planes[3] = {reinterpret_cast<const std::uint8_t*>(r.data()),
                                     reinterpret_cast<const std::uint8_t*>(g.data()),
                                     reinterpret_cast<const std::uint8_t*>(b.data())};
    // Six samples of two bytes give 12 bytes a row with no padding.
    const std::size_t lines[3] = {w * 2, w * 2, w * 2};
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
        kAVMPixelFormatDefinitionR48p, AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(kAVMPixelFormat32ARGB));
    ASSERT_TRUE(converter);
    std::vector<std::uint8_t> argb(w * h * 4);
    std::uint8_t* out[1] = {argb.data()};
    const std::size_t outLines[1] = {w * 4};
    // This gathers the plane pointers, row lengths and size in one value. The pixels are written
    // into argb only when the converter runs, so the vectors must still be alive then.
    const auto essence = AVMPixelConverter::essenceFromInputPlanes(planes, lines, out, outLines, w, h);
    ASSERT_TRUE(converter->convertEssence(essence, 1));
    for (int i = 0; i < w * h; ++i) {
        SCOPED_TRACE(i);
        // The source has no alpha, so the converter must supply an opaque one.
        EXPECT_EQ(argb[std::size_t(4 * i)], 255);
        // 65535 / 255 is 257, so dividing by 257 turns a 16-bit sample into 8-bit units. By the
        // same rule 0x8080 is exactly 128, the blue expected below.
        EXPECT_NEAR(argb[std::size_t(4 * i + 1)], r[std::size_t(i)] / 257.0, 1.0);
        EXPECT_NEAR(argb[std::size_t(4 * i + 2)], g[std::size_t(i)] / 257.0, 1.0);
        EXPECT_NEAR(argb[std::size_t(4 * i + 3)], 128, 1.0);
    }
    // Into an image of the output format, as the 16-bit decoders do.
    auto y416 = AVMPixelConverter::pixelConverterWithInputPixelFormat(
        kAVMPixelFormatDefinitionR48p, pixelFormatDefinitionForFourCC(kAVMPixelFormatY416));
    auto image = AVMImage::imageWithWidth(w, h, kAVMPixelFormatY416);
    // Takes the output planes and the size from the image, so only the input has to be given. The
    // result is optional and has to be tested before it is used.
    const auto e = AVMPixelConverter::essenceNeededToWriteToImage(*image, planes, lines);
    ASSERT_TRUE(e);
    ASSERT_TRUE(y416->convertEssence(*e));
    const auto px = avmf_tests::read(*image->pixelBuffer(), 0, 0);  // R 0, G 65535, B 0x8080
    EXPECT_EQ(px[3], 65535);
    // Full green alone has a luma of about 144 in 8-bit units and the blue adds to it, so 100 is a
    // loose lower bound. It would fail if red, which is 0 here, had been taken for green.
    EXPECT_GT(px[0], 100 << 8);  // green is bright
    // The same planes through the call that makes its own image. Both routes must give the
    // identical pixel, not just a near one.
    auto image2 = y416->coreVideoCapableImageFromSourceDataPlanes(planes, lines, AVMSize{w, h});
    ASSERT_TRUE(image2);
    EXPECT_EQ(avmf_tests::read(*image2->pixelBuffer(), 0, 0), px);
}

TEST(PixelConverter, RefusesWhatCannotBeConverted) {
    const auto argb = pixelFormatDefinitionForFourCC(kAVMPixelFormat32ARGB);
    // An unknown definition or an unsupported format is refused when the converter is made, so the
    // later calls can rely on both formats being known.
    EXPECT_EQ(AVMPixelConverter::pixelConverterWithInputPixelFormat(argb, 0x1234), nullptr);
    EXPECT_EQ(AVMPixelConverter::pixelConverterWithInputPixelFormat(pixelFormatDefinitionForFourCC(kAVMPixelFormatV408), argb),
              nullptr);
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormatDefinitionR48p, argb);
    std::vector<std::uint8_t> plane(64 * 6), out(64 * 4);
    const std::uint8_t* planes[3] = {plane.data(), plane.data(), plane.data()};
    std::uint8_t* outs[1] = {out.data()};
    // Eight 16-bit samples need exactly 16 bytes, so the 15 in the next array is the smallest
    // possible shortfall. The output needs 8 x 4 = 32 bytes a row.
    const std::size_t lines[3] = {16, 16, 16};
    const std::size_t shortLines[3] = {16, 15, 16};
    const std::size_t outLines[1] = {32};
    // Right planes, then: two planes where three belong, a short row, a null plane,
    // no size, an absurd size.
    EXPECT_TRUE(converter->convertPlanes(planes, lines, 8, 4, outs, outLines, 8, 4));
    EXPECT_FALSE(converter->convertPlanes(std::span(planes, 2), lines, 8, 4, outs, outLines, 8, 4));
    EXPECT_FALSE(converter->convertPlanes(planes, shortLines, 8, 4, outs, outLines, 8, 4));
    const std::uint8_t* withNull[3] = {plane.data(), nullptr, plane.data()};
    EXPECT_FALSE(converter->convertPlanes(withNull, lines, 8, 4, outs, outLines, 8, 4));
    EXPECT_FALSE(converter->convertPlanes(planes, lines, 0, 4, outs, outLines, 0, 4));
    // A row of 1 << 20 samples would need 2 MiB where 16 bytes are given, so this must be stopped
    // before any plane is read.
    EXPECT_FALSE(converter->convertPlanes(planes, lines, 1 << 20, 4, outs, outLines, 8, 4));
    auto bgra = AVMPixelBuffer::createWithFourCC(8, 4, kAVMPixelFormat32BGRA);
    auto r48p = AVMPixelBuffer::create(8, 4, kAVMPixelFormatDefinitionR48p);
    // Buffers carry their own format, and it is checked against the converter's. Here the input is
    // not R48p and the output is not 32ARGB; reading them anyway would treat one plane as three.
    EXPECT_FALSE(converter->convertPixelBuffer(*bgra, *bgra));  // not the converter's formats
    EXPECT_TRUE(converter->convertPixelBuffer(*r48p, *AVMPixelBuffer::create(8, 4, argb)));
}

TEST(PixelConverter, ReusesSwscaleContextsPerFormatPairAndSize) {
    auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
        pixelFormatDefinitionForFourCC(kAVMPixelFormat2vuy), pixelFormatDefinitionForFourCC(kAVMPixelFormatB48r));
    auto source = AVMPixelBuffer::createWithFourCC(320, 180, kAVMPixelFormat2vuy);
    auto target = AVMPixelBuffer::createWithFourCC(320, 180, kAVMPixelFormatB48r);
    // The first conversion may have to make the context. The count is taken only after it, so the
    // five that follow must add nothing.
    ASSERT_TRUE(converter->convertPixelBuffer(*source, *target));
    // The pool is shared by the whole process and other tests use it as well, so only differences
    // of its counter mean anything here.
    auto& pool = detail::SwsContextPool::shared();
    const auto made = pool.contextsMade();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(converter->convertPixelBuffer(*source, *target));
    EXPECT_EQ(pool.contextsMade(), made);
    // Only the width changes, from 320 to 322, and that is enough to need a context of its own.
    // Exactly one more is made for the new size.
    auto other = AVMPixelBuffer::createWithFourCC(322, 180, kAVMPixelFormat2vuy);
    auto otherTarget = AVMPixelBuffer::createWithFourCC(322, 180, kAVMPixelFormatB48r);
    ASSERT_TRUE(converter->convertPixelBuffer(*other, *otherTarget));
    EXPECT_EQ(pool.contextsMade(), made + 1);
}

// Decoded frames of FFmpeg formats we have no code for, as a decoder hands them over.
TEST(PixelConverter, TakesDecodedFramesOfAnyFFmpegFormat) {
    struct FrameDeleter {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    // Format and size go in before the buffer request, which works out the planes from them. The
    // planes are not filled here, so each case below writes the samples that it goes on to check.
    auto frameOf = [](AVPixelFormat format, int w, int h) {
        std::unique_ptr<AVFrame, FrameDeleter> f(av_frame_alloc());
        f->format = format;
        f->width = w;
        f->height = h;
        EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
        return f;
    };
    // 10-bit 4:2:2 (ProRes decodes to it) of video-range white, into v210 and 2vuy.
    auto prores = frameOf(AV_PIX_FMT_YUV422P10, 12, 2);
    // 4:2:2 halves the chroma across but not down, so planes 1 and 2 have 6 samples in each of the
    // 2 rows. linesize counts bytes, which is why the row offset is added before the cast to
    // 16-bit samples. 940 and 512 are 235 and 128 at 10 bits.
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < (plane ? 6 : 12); ++x)
                reinterpret_cast<std::uint16_t*>(prores->data[plane] + y * prores->linesize[plane])[x] = plane ? 512 : 940;
    auto v210 = AVMPixelConverter::pixelBufferFromFrame(prores.get(), pixelFormatDefinitionForFourCC(kAVMPixelFormatV210));
    ASSERT_TRUE(v210) << v210.error().message();
    // Exact equality at the last pixel: both sides are 10-bit 4:2:2 in video range, so the samples
    // only have to be repacked.
    EXPECT_EQ(avmf_tests::read(*v210.value(), 11, 1), (Samples{940, 512, 512, -1}));
    // A size after the format asks for scaling in the same step. The picture is plain white, so
    // halving the width leaves the colour alone and the tolerance covers just the change from 10
    // to 8 bits.
    auto small = AVMPixelConverter::pixelBufferFromFrame(prores.get(), pixelFormatDefinitionForFourCC(kAVMPixelFormat2vuy), 6, 2);
    ASSERT_TRUE(small);
    EXPECT_EQ(small.value()->width(), 6);
    EXPECT_NEAR(avmf_tests::read(*small.value(), 3, 1)[0], 235, 1);

    // A frame already in the output's layout is referenced, not copied.
    auto uyvy = frameOf(AV_PIX_FMT_UYVY422, 8, 2);
    auto same = AVMPixelConverter::pixelBufferFromFrame(uyvy.get(), pixelFormatDefinitionForFourCC(kAVMPixelFormat2vuy));
    ASSERT_TRUE(same);
    // Equal addresses prove that no copy was made, and also that writing to this buffer would
    // change the decoder's frame.
    EXPECT_EQ(same.value()->baseAddress(), uyvy->data[0]);

    // The frame's own range and matrix: full-range JPEG white stays white; a red
    // tagged BT.709 is read with BT.709 although the picture is small.
    auto jpeg = frameOf(AV_PIX_FMT_YUV420P, 4, 4);
    // A 4 x 4 picture in 4:2:0 has 4 luma rows and 2 rows in each chroma plane. Filling by
    // linesize also covers the padding, so whatever the converter reads past the visible width has
    // the same value.
    std::memset(jpeg->data[0], 255, std::size_t(jpeg->linesize[0]) * 4);
    std::memset(jpeg->data[1], 128, std::size_t(jpeg->linesize[1]) * 2);
    std::memset(jpeg->data[2], 128, std::size_t(jpeg->linesize[2]) * 2);
    jpeg->color_range = AVCOL_RANGE_JPEG;
    const auto argb = pixelFormatDefinitionForFourCC(kAVMPixelFormat32ARGB);
    auto white = AVMPixelConverter::pixelBufferFromFrame(jpeg.get(), argb);
    ASSERT_TRUE(white);
    EXPECT_EQ(avmf_tests::read(*white.value(), 2, 2), (Samples{255, 255, 255, 255}));
    auto red = frameOf(AV_PIX_FMT_YUV444P, 2, 2);  // BT.709 video-range red: 63, 102, 240
    for (int plane = 0; plane < 3; ++plane)
        std::memset(red->data[plane], plane == 0 ? 63 : plane == 1 ? 102 : 240, std::size_t(red->linesize[plane]) * 2);
    // The tag on the frame decides the matrix ahead of the choice by picture size.
    red->colorspace = AVCOL_SPC_BT709;
    auto asRGB = AVMPixelConverter::pixelBufferFromFrame(red.get(), argb);
    ASSERT_TRUE(asRGB);
    const auto px = avmf_tests::read(*asRGB.value(), 1, 1);
    // The three input numbers are rounded to whole 8-bit steps and the matrix enlarges that error,
    // hence a tolerance of 3. It is still far below the difference that the wrong matrix would
    // make.
    EXPECT_NEAR(px[0], 255, 3);  // read as BT.601 it would be about 233
    EXPECT_NEAR(px[1], 0, 3);
    EXPECT_NEAR(px[2], 0, 3);

    // A missing frame and an output format that cannot be converted both come back as a failed
    // result, which callers can test in the same way as a successful one.
    EXPECT_FALSE(AVMPixelConverter::pixelBufferFromFrame(nullptr, argb));
    EXPECT_FALSE(AVMPixelConverter::pixelBufferFromFrame(red.get(), pixelFormatDefinitionForFourCC(kAVMPixelFormatV408)));
}

}  // namespace

// The Lanczos scaler of packed RGB: FFmpeg's own Lanczos scaling of the same picture as the
// oracle (its exact-rounding, full-chroma path, which keeps RGB as RGB), flat pictures kept
// flat, the two output layouts alike, an unchanged size kept exact, and sizes refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MediaToolRunner.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLanczosScaler.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace {

using namespace outside::QuillonAVMediaFoundation;

// Hard content for a filter: blocks of saturated colour with sharp edges, and noise.
std::vector<std::uint8_t> edgesAndNoise(int width, int height) {
    std::vector<std::uint8_t> rgb;
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if ((x / 13 + y / 11) % 2 != 0) {
                rgb.insert(rgb.end(), {230, 40, 30});
            } else {
                rgb.insert(rgb.end(), {20, 200, static_cast<std::uint8_t>(random() & 255)});
            }
        }
    return rgb;
}

std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& rgb, int width, int height, int outWidth,
                                 int outHeight, AVMLanczosOutputLayout layout) {
    const auto scaler = AVMLanczosScaler::scalerForSizes(width, height, outWidth, outHeight);
    if (!scaler) return {};
    const std::size_t pixel = layout == AVMLanczosOutputLayout::argb32 ? 4 : 3;
    // Rows with padding past their pixels, as pixel buffers have them.
    const std::size_t stride = std::size_t(outWidth) * pixel + 16;
    std::vector<std::uint8_t> out(stride * std::size_t(outHeight), 0xEE);
    scaler->scale(rgb.data(), std::size_t(width) * 3, out.data(), stride, layout);
    std::vector<std::uint8_t> packed;
    for (int y = 0; y < outHeight; ++y)
        packed.insert(packed.end(), out.begin() + long(stride * std::size_t(y)),
                      out.begin() + long(stride * std::size_t(y) + std::size_t(outWidth) * pixel));
    return packed;
}

TEST(LanczosScaler, ReductionsMatchFFmpegsLanczosToALevel) {
    constexpr int kWidth = 160, kHeight = 90;
    const auto picture = edgesAndNoise(kWidth, kHeight);
    testsupport::TemporaryFolder folder;
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::vector<std::uint8_t> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), picture.begin(), picture.end());
    const auto source = folder.write("source.ppm", ppm);
    struct Row {
        int width, height;
    };
    // A slight reduction (as 2048 to 1920), by about two, by four and more, one side only.
    const Row rows[] = {{150, 84}, {80, 45}, {37, 21}, {160, 60}, {100, 90}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const auto ours = scaled(picture, kWidth, kHeight, row.width, row.height, AVMLanczosOutputLayout::rgb24);
        const auto result = avmf_tests::runFFmpeg(
            {"-i", avmf_tests::fileURL(source), "-vf",
             "scale=" + std::to_string(row.width) + ":" + std::to_string(row.height) +
                 ":flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp",
             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_TRUE(result.succeeded());
        const std::vector<std::uint8_t> oracle(result.standardOutput.begin(), result.standardOutput.end());
        ASSERT_EQ(ours.size(), oracle.size());
        int largest = 0;
        double squares = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const int d = std::abs(int(ours[i]) - int(oracle[i]));
            largest = std::max(largest, d);
            squares += double(d) * d;
        }
        EXPECT_LE(largest, 1);
        const double psnr = squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(ours.size()) / squares);
        EXPECT_GE(psnr, 50.0);
    }
}

TEST(LanczosScaler, FlatPicturesStayFlatInBothLayouts) {
    struct Row {
        int width, height, outWidth, outHeight;
    };
    const Row rows[] = {{64, 36, 60, 34}, {64, 36, 7, 5}, {3, 2, 1, 1}, {20, 10, 41, 23}, {1, 1, 5, 3}};
    const std::uint8_t colour[3] = {201, 0, 255};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " to " +
                     std::to_string(row.outWidth) + "x" + std::to_string(row.outHeight));
        std::vector<std::uint8_t> flat;
        for (int i = 0; i < row.width * row.height; ++i) flat.insert(flat.end(), colour, colour + 3);
        const auto rgb = scaled(flat, row.width, row.height, row.outWidth, row.outHeight, AVMLanczosOutputLayout::rgb24);
        const auto argb = scaled(flat, row.width, row.height, row.outWidth, row.outHeight, AVMLanczosOutputLayout::argb32);
        ASSERT_EQ(rgb.size(), std::size_t(row.outWidth * row.outHeight) * 3);
        ASSERT_EQ(argb.size(), std::size_t(row.outWidth * row.outHeight) * 4);
        for (int i = 0; i < row.outWidth * row.outHeight; ++i) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(rgb[std::size_t(i) * 3 + std::size_t(c)], colour[c]) << "pixel " << i;
                ASSERT_EQ(argb[std::size_t(i) * 4 + 1 + std::size_t(c)], colour[c]) << "pixel " << i;
            }
            ASSERT_EQ(argb[std::size_t(i) * 4], 255) << "pixel " << i;
        }
    }
}

TEST(LanczosScaler, LayoutsCarryTheSameColoursAndAnUnchangedSizeIsExact) {
    constexpr int kWidth = 77, kHeight = 31;  // rows whose samples are no multiple of 16
    const auto picture = edgesAndNoise(kWidth, kHeight);
    EXPECT_EQ(scaled(picture, kWidth, kHeight, kWidth, kHeight, AVMLanczosOutputLayout::rgb24), picture);
    const auto rgb = scaled(picture, kWidth, kHeight, 50, 20, AVMLanczosOutputLayout::rgb24);
    const auto argb = scaled(picture, kWidth, kHeight, 50, 20, AVMLanczosOutputLayout::argb32);
    ASSERT_EQ(rgb.size() / 3, argb.size() / 4);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        ASSERT_EQ(argb[4 * i], 255);
        for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(argb[4 * i + 1 + c], rgb[3 * i + c]) << "pixel " << i;
    }
}

TEST(LanczosScaler, SizesOutsideTheArithmeticsReachAreRefused) {
    EXPECT_EQ(AVMLanczosScaler::scalerForSizes(0, 10, 5, 5), nullptr);
    EXPECT_EQ(AVMLanczosScaler::scalerForSizes(10, 10, 5, -1), nullptr);
    EXPECT_EQ(AVMLanczosScaler::scalerForSizes(65537, 10, 5, 5), nullptr);
    const auto scaler = AVMLanczosScaler::scalerForSizes(10, 10, 5, 5);
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(AVMLanczosScaler::scalerForSizes(10, 10, 5, 5), scaler);  // kept for the next frame
}

}  // namespace

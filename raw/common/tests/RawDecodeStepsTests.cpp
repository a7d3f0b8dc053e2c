// The raw decoders' own versions of LibRaw's copy, white-balance and colour steps against
// LibRaw's own: the same pictures, sample for sample, from pictures of noise that reach
// every clipping edge.

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "outside/foundation/RawDecodeSteps.hpp"

namespace rawbench {
namespace {

namespace steps = outside::foundation;

// A LibRaw decoder holding a picture (and optionally a mosaic) of the caller's making,
// whose steps run either as LibRaw runs them or as ours.
class StepDecoder : public LibRaw {
public:
    StepDecoder(std::uint16_t width, std::uint16_t height, unsigned shrink) {
        auto& s = imgdata.sizes;
        s.raw_width = s.width = width;
        s.raw_height = s.height = height;
        s.raw_pitch = static_cast<unsigned>(width) * 2;
        s.iwidth = static_cast<std::uint16_t>((width + shrink) >> shrink);
        s.iheight = static_cast<std::uint16_t>((height + shrink) >> shrink);
        imgdata.idata.colors = 3;
        // ARRI's pattern as LibRaw identifies it, the second green a colour of its own.
        imgdata.idata.filters = 0xe1e1e1e1;
        libraw_internal_data.internal_output_params.shrink = static_cast<ushort>(shrink);
        libraw_internal_data.internal_output_params.raw_color = 0;
        imgdata.image = static_cast<ushort(*)[4]>(calloc(std::size_t{s.iwidth} * s.iheight, sizeof(*imgdata.image)));
        libraw_internal_data.output_data.histogram =
            static_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(calloc(4, sizeof(int) * LIBRAW_HISTOGRAM_SIZE));
    }
    std::vector<std::uint16_t> picture() const {
        const std::size_t count = std::size_t{imgdata.sizes.iwidth} * imgdata.sizes.iheight * 4;
        return {imgdata.image[0], imgdata.image[0] + count};
    }
    void setPicture(const std::vector<std::uint16_t>& samples) {
        std::memcpy(imgdata.image, samples.data(), samples.size() * sizeof(std::uint16_t));
    }
    std::vector<int> histogram() const {
        const int* first = libraw_internal_data.output_data.histogram[0];
        return {first, first + 4 * LIBRAW_HISTOGRAM_SIZE};
    }
    void librawsCopy(unsigned short black[4], unsigned short* largest) { LibRaw::copy_bayer(black, largest); }
    void librawsScale(float factors[4]) { LibRaw::scale_colors_loop(factors); }
    void librawsConversion(float matrix[3][4]) { LibRaw::convert_to_rgb_loop(matrix); }
    int (*histogramBins())[LIBRAW_HISTOGRAM_SIZE] { return libraw_internal_data.output_data.histogram; }
};

std::vector<std::uint16_t> noise(std::size_t count, std::uint32_t seed, std::uint16_t highest) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> samples(count);
    for (auto& sample : samples) {
        const auto pick = random() % 16;
        sample = pick == 0 ? 0 : (pick == 1 ? highest : static_cast<std::uint16_t>(random() % (highest + 1u)));
    }
    return samples;
}

// The copy of a mosaic several times the part given back at once, at full and half size,
// with and without black levels, on a Bayer pattern and on a pattern of 16 x 16 sites: the
// picture and the largest value are LibRaw's.
TEST(RawDecodeSteps, TheMosaicCopyIsLibRawsCopy) {
    constexpr std::uint16_t width = 1536, height = 2049;  // an odd height leaves a last half row
    const auto mosaic = noise(std::size_t{width} * height, 7, 4095);
    struct Pattern {
        unsigned filters;
        unsigned shrink;
    };
    for (const Pattern pattern : {Pattern{0xe1e1e1e1, 0}, Pattern{0xe1e1e1e1, 1}, Pattern{1, 0}}) {
        const unsigned shrink = pattern.shrink;
        for (const bool withBlack : {false, true}) {
            SCOPED_TRACE(testing::Message() << "filters " << pattern.filters << ", shrink " << shrink
                                            << (withBlack ? ", black levels" : ""));
            unsigned short black[4] = {0, 0, 0, 0};
            if (withBlack) {
                black[0] = 60;
                black[1] = 64;
                black[2] = 70;
                black[3] = 64;
            }
            StepDecoder theirs(width, height, shrink), ours(width, height, shrink);
            theirs.imgdata.idata.filters = ours.imgdata.idata.filters = pattern.filters;
            std::vector<std::uint16_t> theirMosaic = mosaic, ourMosaic = mosaic;
            theirs.imgdata.rawdata.raw_image = theirMosaic.data();
            ours.imgdata.rawdata.raw_image = ourMosaic.data();
            unsigned short theirLargest = 0, ourLargest = 0;
            theirs.librawsCopy(black, &theirLargest);
            steps::copyBayerGivingBackMosaic(ours, shrink, black, &ourLargest);
            theirs.imgdata.rawdata.raw_image = ours.imgdata.rawdata.raw_image = nullptr;
            EXPECT_EQ(ourLargest, theirLargest);
            EXPECT_TRUE(ours.picture() == theirs.picture());
        }
    }
}

// White balance with factors that clip, and a conversion whose matrix sends samples below
// zero and above the top, over a pixel count that leaves a last pixel alone: every sample
// and every histogram bin are LibRaw's.
TEST(RawDecodeSteps, WhiteBalanceAndColourConversionAreLibRawsOwn) {
    constexpr std::uint16_t width = 333, height = 97;
    const auto samples = noise(std::size_t{width} * height * 4, 11, 65535);
    float factors[4] = {2.1375f, 1.0f, 1.6042f, 1.0f};
    float matrix[3][4] = {{1.7125f, -0.5521f, -0.1604f, 0.0f},
                          {-0.2931f, 1.6212f, -0.3281f, 0.0f},
                          {0.0472f, -0.6119f, 1.5647f, 0.0f}};
    StepDecoder theirs(width, height, 0), ours(width, height, 0);
    theirs.setPicture(samples);
    ours.setPicture(samples);
    theirs.librawsScale(factors);
    ASSERT_TRUE(steps::scaleColoursWithoutBlack(ours, factors));
    EXPECT_TRUE(ours.picture() == theirs.picture());
    const auto scaled = ours.picture();
    theirs.librawsConversion(matrix);
    ASSERT_TRUE(steps::convertThreeColoursToOutput(ours, matrix, ours.histogramBins(), false, true));
    EXPECT_TRUE(ours.picture() == theirs.picture());
    EXPECT_TRUE(ours.histogram() == theirs.histogram());
    // Without the histogram (no automatic brightening to read it) the picture is the same.
    StepDecoder uncounted(width, height, 0);
    uncounted.setPicture(scaled);
    ASSERT_TRUE(steps::convertThreeColoursToOutput(uncounted, matrix, uncounted.histogramBins(), false, false));
    EXPECT_TRUE(uncounted.picture() == theirs.picture());

    // A black level, four colours or the camera's own colours are left to LibRaw.
    ours.imgdata.color.cblack[1] = 64;
    EXPECT_FALSE(steps::scaleColoursWithoutBlack(ours, factors));
    EXPECT_FALSE(steps::convertThreeColoursToOutput(ours, matrix, ours.histogramBins(), true, true));
    ours.imgdata.idata.colors = 4;
    EXPECT_FALSE(steps::convertThreeColoursToOutput(ours, matrix, ours.histogramBins(), false, true));
}

}  // namespace
}  // namespace rawbench

/*
 * Draws a test picture that carries its own frame number, reads that number back from decoded
 * pixels, and computes the matching test tone. Filling a picture and identifying one both take
 * their bar colours from patternColour, so the expected bars follow the drawn ones. No state is
 * kept between calls: a result depends only on the arguments.
 */
#include "mediorb/testmedia/TestPattern.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace mediorb::testmedia {
namespace {

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<PatternColour, kPatternBars> kBars{{
    {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
    {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0},
}};

// The 219 levels between the two bit colours keep them apart at any tolerance up to 109.
constexpr PatternColour kBitOne{235, 235, 235};
constexpr PatternColour kBitZero{16, 16, 16};

// The strip is the bottom quarter, rounded down: height 36 gives 27, so rows 27 to 35 hold the
// bits.
int stripTop(int height) { return height - height / 4; }

bool near(const std::uint8_t* px, PatternColour c, int tolerance) {
    return std::abs(px[0] - c.r) <= tolerance && std::abs(px[1] - c.g) <= tolerance &&
           std::abs(px[2] - c.b) <= tolerance;
}

}  // namespace

PatternColour patternColour(int frameIndex, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    if (y < stripTop(height)) {
        const int bar = x * kPatternBars / width;
        // Colours move one bar to the left per frame. Adding kPatternBars keeps the index from
        // going negative: frame -1 at bar 0 gives (0 - 1 + 8) % 8 = 7.
        const int shifted = (bar + frameIndex % kPatternBars + kPatternBars) % kPatternBars;
        return kBars[static_cast<std::size_t>(shifted)];
    }
    const int bit = x * kPatternFrameBits / width;
    return ((frameIndex >> bit) & 1) ? kBitOne : kBitZero;
}

void fillPatternRgb24(int frameIndex, std::uint8_t* rgb, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rgb + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const PatternColour c = patternColour(frameIndex, x, y, width, height);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
    }
}

// The strip gives a candidate number, then every bar must show the colour that number predicts.
std::optional<int> identifyPatternFrame(const std::uint8_t* rgb, int stride, int width, int height,
                                        int tolerance) {
    if (rgb == nullptr || width < kPatternBars || height < 4) return std::nullopt;
    auto pixel = [&](int x, int y) { return rgb + static_cast<std::ptrdiff_t>(y) * stride + 3 * x; };

    int frame = 0;
    const int stripY = (stripTop(height) + height) / 2;
    for (int bit = 0; bit < kPatternFrameBits; ++bit) {
        // Samples the centre of each cell, away from the edges that lossy coding blurs.
        const int x = (2 * bit + 1) * width / (2 * kPatternFrameBits);
        const std::uint8_t* px = pixel(x, stripY);
        if (near(px, kBitOne, tolerance)) frame |= 1 << bit;
        else if (!near(px, kBitZero, tolerance)) return std::nullopt;
    }
    const int barsY = stripTop(height) / 2;
    for (int bar = 0; bar < kPatternBars; ++bar) {
        const int x = (2 * bar + 1) * width / (2 * kPatternBars);
        if (!near(pixel(x, barsY), patternColour(frame, x, barsY, width, height), tolerance))
            return std::nullopt;
    }
    return frame;
}

double patternAudioSample(int channel, std::int64_t sampleIndex, int sampleRate, double toneFrequency) {
    if (sampleRate <= 0) return 0.0;
    // Channel 1 sounds at twice the pitch of channel 0, so swapped channels are noticed.
    const double frequency = toneFrequency * (channel + 1);
    const double t = static_cast<double>(sampleIndex) / sampleRate;
    return 0.5 * std::sin(2.0 * std::numbers::pi * frequency * t);
}

}  // namespace mediorb::testmedia

#pragma once
// The picture and sound every generated file carries, so a decoder can be checked against
// it after lossy coding.
//
// Picture: the top three quarters are eight colour bars, shifted left by one bar per frame;
// the bottom quarter is eight blocks that spell the frame number in binary (block 0 is the
// lowest bit, white for 1, black for 0). Large flat areas survive every codec here.
// Sound: channel c is a sine of 250 * (c + 1) Hz at half of full scale, or of another first
// tone a source asks for.

#include <cstdint>
#include <optional>

namespace mediorb::testmedia {

struct PatternColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

inline constexpr int kPatternBars = 8;
inline constexpr int kPatternFrameBits = 8;

// The colour of pixel (x, y) of frame frameIndex in a picture of width x height.
PatternColour patternColour(int frameIndex, int x, int y, int width, int height);

// Fills a packed RGB24 picture with frame frameIndex; stride is the bytes per row.
void fillPatternRgb24(int frameIndex, std::uint8_t* rgb, int stride, int width, int height);

// Reads the frame number back from a decoded RGB24 picture, checking the bars agree with it
// within tolerance (per channel, at the middle of each bar and block). Nothing when the
// picture does not show the pattern.
std::optional<int> identifyPatternFrame(const std::uint8_t* rgb, int stride, int width, int height,
                                        int tolerance = 40);

// The tone of the first channel unless a source asks for another, in Hz.
inline constexpr double kPatternToneFrequency = 250.0;

// Sample sampleIndex of channel channel, in [-0.5, 0.5]: a sine of toneFrequency * (channel + 1) Hz.
double patternAudioSample(int channel, std::int64_t sampleIndex, int sampleRate,
                          double toneFrequency = kPatternToneFrequency);

}  // namespace mediorb::testmedia

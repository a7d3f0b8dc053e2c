#pragma once
// ARRIRAW frames written by the tests from the public layout: a 4096-byte header and
// the 12-bit Bayer mosaic packed into little-endian 32-bit words, first sample in the
// high bits, the two samples of each column pair stored swapped (the order LibRaw
// reads the packing in). Codex ARX frames are the same mosaic HDE-coded by the
// libdensepack test encoder.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/ArriRaw/ArriRaw.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace rawbench::testing {

// A header with the fields the readers need: size, uncompressed data, 24 fps.
outside::ArriRaw::ArriFileHeaderV3 basicHeader(std::uint32_t width, std::uint32_t height);

// The packed image of a mosaic (row by row, width x height samples).
std::vector<std::uint8_t> packMosaic(const std::vector<std::uint16_t>& mosaic, std::uint32_t width,
                                     std::uint32_t height);
// Header (its image fields set to the packed image) plus the packed image.
std::vector<std::uint8_t> ariFrame(outside::ArriRaw::ArriFileHeaderV3 header, const std::vector<std::uint16_t>& mosaic);
// A mosaic whose red, green and blue sites (by LibRaw's reading of the pattern) hold
// the three values.
std::vector<std::uint16_t> colourMosaic(std::uint32_t width, std::uint32_t height, std::uint16_t red,
                                        std::uint16_t green, std::uint16_t blue);
std::vector<std::uint16_t> flatMosaic(std::uint32_t width, std::uint32_t height, std::uint16_t value);

// The HDE-coded frame of a mosaic, and the mosaic the encoder's planes stand for.
struct CodexFrame {
    std::vector<std::uint8_t> arx;
    std::vector<std::uint16_t> mosaic;
};
CodexFrame codexFrame(const outside::ArriRaw::ArriFileHeaderV3& header, std::uint64_t seed);

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Big-endian words appended to bytes, as MXF items store them.
inline void appendBE16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void appendBE32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    appendBE16(b, v >> 16);
    appendBE16(b, v & 0xFFFF);
}

using testsupport::TemporaryFolder;

// The 16-bit value a 12-bit sample stands for in linear light.
inline double decodedValue(std::uint16_t sample) { return sample * 65535.0 / 4095.0; }
// The 16-bit value a grey of 12-bit samples decodes to under unit white-balance gains and
// the recorded exposure: its light on the Rec.709 transfer curve (a neutral stays neutral
// through the colour matrix).
inline double processedValue(double sample) {
    const double light = sample / 4095.0;
    return 65535.0 * (light < 0.018 ? 4.5 * light : 1.099 * std::pow(light, 0.45) - 0.099);
}
// The 12-bit grey sample a decoded 16-bit value stands for (the inverse).
inline double sampleOfProcessed(double value) {
    const double v = value / 65535.0;
    return 4095.0 * (v < 4.5 * 0.018 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45));
}

}  // namespace rawbench::testing

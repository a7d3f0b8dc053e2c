/*
 * Builds ARRIRAW test frames in memory from a mosaic of 12-bit samples. An uncompressed frame is a
 * serialized header followed by the packed mosaic; a coded frame wraps an encoder stream and then
 * receives the caller's header fields. The colour mosaic sends an all-zero frame through the
 * uncompressed path first, so that LibRaw can report the pattern it sees. Failure to open that
 * probe throws.
 */
#include "arri/tests/AriFixtures.hpp"

#include <libraw/libraw.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "HdeTestEncoder.hpp"
#include "testsupport/Files.hpp"

namespace rawbench::testing {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;

// ImageDataSize stays unset here because it depends on the payload; ariFrame and codexFrame fill
// it in. The rates are in thousandths, so 24000 is 24 fps.
sdk::ArriFileHeaderV3 basicHeader(std::uint32_t width, std::uint32_t height) {
    sdk::ArriFileHeaderV3 header;
    header.Version = 3;
    header.Width = width;
    header.Height = height;
    header.DataFormat = sdk::kArriDataFormatUncompressed;
    header.ImageDataOffset = static_cast<std::uint32_t>(sdk::kArriFileHeaderSize);
    header.ProjectFps = 24000;
    header.SensorFps = 24000;
    header.PixelAspectRatio = 1.0f;
    header.CameraModel = "ALEXA Test";
    return header;
}

// Width must be even for the pair swap, and the sample count a multiple of eight: eight samples
// fill exactly three words, and a remainder under 32 bits is not written.
std::vector<std::uint8_t> packMosaic(const std::vector<std::uint16_t>& mosaic, std::uint32_t width,
                                     std::uint32_t height) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * height * 3 / 2);
    std::uint64_t accumulator = 0;
    int bits = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint16_t sample = mosaic[static_cast<std::size_t>(y) * width + (x ^ 1u)] & 0xFFF;
            accumulator = accumulator << 12 | sample;
            bits += 12;
            if (bits >= 32) {
                // Stored samples 0x123, 0x456, 0x789 make 36 bits: the word 0x12345678 goes out as
                // bytes 78 56 34 12, and the low four bits, 0x9, start the next word.
                const auto word = static_cast<std::uint32_t>(accumulator >> (bits - 32));
                bits -= 32;
                accumulator &= (1ULL << bits) - 1;
                for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> ariFrame(sdk::ArriFileHeaderV3 header, const std::vector<std::uint16_t>& mosaic) {
    const auto image = packMosaic(mosaic, header.Width, header.Height);
    header.ImageDataSize = static_cast<std::uint32_t>(image.size());
    std::vector<std::uint8_t> frame = header.serialized();
    // Zero padding up to ImageDataOffset puts the image where the header says it starts.
    frame.resize(header.ImageDataOffset, 0);
    frame.insert(frame.end(), image.begin(), image.end());
    return frame;
}

std::vector<std::uint16_t> flatMosaic(std::uint32_t width, std::uint32_t height, std::uint16_t value) {
    return std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height, value);
}

std::vector<std::uint16_t> colourMosaic(std::uint32_t width, std::uint32_t height, std::uint16_t red,
                                        std::uint16_t green, std::uint16_t blue) {
    // Ask LibRaw which colour each site of the pattern is.
    auto probe = ariFrame(basicHeader(width, height), flatMosaic(width, height, 0));
    LibRaw raw;
    if (raw.open_buffer(probe.data(), probe.size()) != LIBRAW_SUCCESS) throw std::runtime_error("LibRaw refused probe");
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // LibRaw may number the second green site 3, so everything other than 0 and 2 counts
            // as green.
            const int c = raw.COLOR(static_cast<int>(y), static_cast<int>(x));
            mosaic[static_cast<std::size_t>(y) * width + x] = c == 0 ? red : (c == 2 ? blue : green);
        }
    return mosaic;
}

CodexFrame codexFrame(const sdk::ArriFileHeaderV3& header, std::uint64_t seed) {
    using namespace densepack::testing;
    const Planes planes = makePlanes(header.Width / 2, header.Height / 2, 12, seed);
    CodexFrame frame;
    frame.mosaic.resize(static_cast<std::size_t>(header.Width) * header.Height);
    for (std::uint32_t y = 0; y < header.Height; ++y) {
        // Even rows come from planes 0 and 1, odd rows from 2 and 3. For y = 3, k = 5, plane 3 at
        // (1, 5) lands in column 10 and plane 2 in column 11.
        const unsigned even = (y & 1u) ? 2 : 0;
        for (std::uint32_t k = 0; k < header.Width / 2; ++k) {
            // Stored pair (even plane, odd plane) reads back swapped.
            frame.mosaic[static_cast<std::size_t>(y) * header.Width + 2 * k] = planes.at(even + 1, y / 2, k);
            frame.mosaic[static_cast<std::size_t>(y) * header.Width + 2 * k + 1] = planes.at(even, y / 2, k);
        }
    }
    const EncodedStream stream = encodeStream(planes, 0, GroupKind::Mixed);
    frame.arx = wrapAri(stream.bytes, header.Width, header.Height, AriOptions{});
    sdk::ArriFileHeaderV3 arxHeader = header;
    arxHeader.DataFormat = sdk::kArriDataFormatHde;
    arxHeader.ImageDataOffset = static_cast<std::uint32_t>(sdk::kArriFileHeaderSize);
    // The coded size is known only from the header wrapAri wrote, so it must be read before the
    // copy below overwrites that header.
    arxHeader.ImageDataSize = readLE32(frame.arx.data() + 72);
    const auto bytes = arxHeader.serialized();
    std::copy(bytes.begin(), bytes.end(), frame.arx.begin());
    return frame;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) { testsupport::writeBytes(path, bytes); }

}  // namespace rawbench::testing

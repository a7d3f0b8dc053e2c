// The colour of decoded ARRI frames. LibRaw carries no colour data for these frames, so
// the oracle is LibRaw's own sample program over a DNG written from the same mosaic with
// the same colour facts (the camera's matrix as ColorMatrix1, its white-balance gains as
// AsShotNeutral) and the same rendering asked for on its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "MediaTestSupport.hpp"
#include "arri/ARRDecodeQueue.hpp"
#include "arri/tests/AriFixtures.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;

constexpr std::uint32_t kWidth = 128, kHeight = 64, kPatch = 32;

// Camera colours (12-bit sensor values) of the eight patches, left to right, top row first.
constexpr std::array<std::array<std::uint16_t, 3>, 8> kPatches{{
    {900, 900, 900},     // mid grey
    {180, 180, 180},     // dark grey
    {1500, 650, 380},    // red
    {520, 1400, 460},    // green
    {380, 700, 1500},    // blue
    {1400, 1050, 760},   // skin
    {1450, 1500, 420},   // yellow
    {450, 1300, 1450},   // cyan
}};

// The mosaic of the patches on the sensor's pattern as LibRaw reads ARRI frames. The
// pattern is asked of LibRaw through a frame whose sites hold their colour's number.
struct PatchFrame {
    std::vector<std::uint16_t> mosaic;
    std::array<std::uint8_t, 4> pattern{};  // colour of the 2x2 sites: 0 red, 1 green, 2 blue
};

PatchFrame patchFrame() {
    const auto colours = testing::colourMosaic(kWidth, kHeight, 0, 1, 2);
    PatchFrame frame;
    frame.mosaic.resize(colours.size());
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            frame.mosaic[i] = kPatches[(y / kPatch) * (kWidth / kPatch) + x / kPatch][colours[i]];
        }
    for (std::size_t site = 0; site < 4; ++site)
        frame.pattern[site] = static_cast<std::uint8_t>(colours[(site / 2) * kWidth + site % 2]);
    return frame;
}

// A little-endian DNG of one uncompressed 16-bit CFA image, from the public TIFF/DNG
// layout: one IFD, tags ascending, values longer than four bytes after it.
class DngWriter {
public:
    void shortValues(std::uint16_t tag, std::vector<std::uint16_t> values) {
        std::vector<std::uint8_t> bytes;
        for (auto v : values) put(bytes, v, 2);
        add(tag, 3, static_cast<std::uint32_t>(values.size()), std::move(bytes));
    }
    void longValue(std::uint16_t tag, std::uint32_t value) {
        std::vector<std::uint8_t> bytes;
        put(bytes, value, 4);
        add(tag, 4, 1, std::move(bytes));
    }
    void byteValues(std::uint16_t tag, std::vector<std::uint8_t> values) {
        const auto count = static_cast<std::uint32_t>(values.size());
        add(tag, 1, count, std::move(values));
    }
    void text(std::uint16_t tag, const std::string& value) {
        std::vector<std::uint8_t> bytes(value.begin(), value.end());
        bytes.push_back(0);
        const auto count = static_cast<std::uint32_t>(bytes.size());
        add(tag, 2, count, std::move(bytes));
    }
    // Rationals with a denominator of 10000, signed (type 10) or not (type 5).
    void rationals(std::uint16_t tag, const std::vector<double>& values, bool isSigned) {
        std::vector<std::uint8_t> bytes;
        for (double v : values) {
            put(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 10000))), 4);
            put(bytes, 10000, 4);
        }
        add(tag, isSigned ? 10 : 5, static_cast<std::uint32_t>(values.size()), std::move(bytes));
    }

    std::vector<std::uint8_t> file(const std::vector<std::uint16_t>& samples) {
        longValue(273, 0);  // strip offset, set below
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::size_t ifdSize = 2 + entries_.size() * 12 + 4;
        std::size_t extra = 8 + ifdSize;
        for (auto& e : entries_)
            if (e.bytes.size() > 4) {
                e.offset = static_cast<std::uint32_t>(extra);
                extra += (e.bytes.size() + 1) & ~std::size_t{1};
            }
        const auto stripOffset = static_cast<std::uint32_t>(extra);
        std::vector<std::uint8_t> out{'I', 'I', 42, 0};
        put(out, 8, 4);
        put(out, entries_.size(), 2);
        for (auto& e : entries_) {
            if (e.tag == 273) {
                e.bytes.clear();
                put(e.bytes, stripOffset, 4);
            }
            put(out, e.tag, 2);
            put(out, e.type, 2);
            put(out, e.count, 4);
            if (e.bytes.size() > 4) {
                put(out, e.offset, 4);
            } else {
                std::vector<std::uint8_t> inline4 = e.bytes;
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            }
        }
        put(out, 0, 4);  // no next IFD
        for (const auto& e : entries_)
            if (e.bytes.size() > 4) {
                out.insert(out.end(), e.bytes.begin(), e.bytes.end());
                if (e.bytes.size() % 2) out.push_back(0);
            }
        for (auto s : samples) put(out, s, 2);
        return out;
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> bytes;
        std::uint32_t offset = 0;
    };
    static void put(std::vector<std::uint8_t>& b, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> bytes) {
        entries_.push_back({tag, type, count, std::move(bytes)});
    }
    std::vector<Entry> entries_;
};

std::vector<std::uint8_t> dngOf(const PatchFrame& frame, double redGain, double blueGain) {
    DngWriter dng;
    dng.longValue(254, 0);
    dng.longValue(256, kWidth);
    dng.longValue(257, kHeight);
    dng.shortValues(258, {16});
    dng.shortValues(259, {1});
    dng.shortValues(262, {32803});  // colour filter array
    dng.text(271, "Testbench");
    dng.text(272, "Patch Sensor");
    dng.shortValues(274, {1});
    dng.shortValues(277, {1});
    dng.longValue(278, kHeight);
    dng.longValue(279, kWidth * kHeight * 2);
    dng.shortValues(284, {1});
    dng.shortValues(33421, {2, 2});
    dng.byteValues(33422, {frame.pattern.begin(), frame.pattern.end()});
    dng.byteValues(50706, {1, 4, 0, 0});
    dng.byteValues(50707, {1, 1, 0, 0});
    dng.text(50708, "Testbench Patch Sensor");
    dng.shortValues(50714, {0});
    dng.shortValues(50717, {4095});
    std::vector<double> matrix;
    for (const auto& row : sdk::kArriCameraFromXyz) matrix.insert(matrix.end(), std::begin(row), std::end(row));
    dng.rationals(50721, matrix, true);
    dng.rationals(50728, {1.0 / redGain, 1.0, 1.0 / blueGain}, false);
    dng.shortValues(50778, {21});  // D65
    return dng.file(frame.mosaic);
}

// Interleaved 16-bit RGB of a binary PPM as dcraw_emu writes it (big-endian samples).
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint16_t> rgb;
    double mean(std::uint32_t x0, std::uint32_t y0, std::uint32_t side, int channel) const {
        double sum = 0;
        for (std::uint32_t y = y0; y < y0 + side; ++y)
            for (std::uint32_t x = x0; x < x0 + side; ++x) sum += rgb[(std::size_t{y} * width + x) * 3 + static_cast<std::size_t>(channel)];
        return sum / (side * side);
    }
};

Picture readPpm16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned maxValue = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 65535) return {};
    std::vector<std::uint8_t> bytes(std::size_t{picture.width} * picture.height * 6);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
    picture.rgb.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return picture;
}

Picture pictureOf(const ARRRgbImage& image) {
    Picture picture{image.width(), image.height(), {}};
    picture.rgb.resize(std::size_t{image.width()} * image.height() * 3);
    for (std::size_t i = 0; i < std::size_t{image.width()} * image.height(); ++i)
        for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + static_cast<std::size_t>(c)] = image.channelData(c)[i];
    return picture;
}

struct Rendering {
    double headerRed = 0, headerBlue = 0;     // gains the frame header records (0: none)
    double chosenRed = 0, chosenBlue = 0;     // gains the caller sets (0: the recorded ones)
    int iso = 0;                              // exposure index the caller sets (0: the recorded one)
    int proxyFactor = 0;
};

// Our decode of the patch frame through the decoder layer the queues use.
Picture decode(const PatchFrame& frame, const Rendering& r) {
    auto header = testing::basicHeader(kWidth, kHeight);
    header.WhiteBalanceFactorR = static_cast<float>(r.headerRed);
    header.WhiteBalanceFactorB = static_cast<float>(r.headerBlue);
    const auto bytes = testing::ariFrame(header, frame.mosaic);
    sdk::RawImageMetadata metadata;
    sdk::ArriRawImageDecoder decoder;
    EXPECT_FALSE(decoder.read(metadata, bytes.data(), bytes.size()).isError());
    sdk::ArriRawDecoderSettings settings;
    EXPECT_FALSE(settings.setFromFileHeader(metadata).isError());
    if (r.chosenRed > 0) {
        EXPECT_FALSE(settings.setWhiteBalanceFactors(r.chosenRed, r.chosenBlue).isError());
    }
    if (r.iso > 0) {
        EXPECT_FALSE(settings.setISO(r.iso).isError());
    }
    settings.setProxyMode(r.proxyFactor > 0);
    EXPECT_FALSE(settings.setProxyFactor(r.proxyFactor).isError());
    EXPECT_FALSE(decoder.setup(settings).isError());
    ARRRgbImage image;
    const auto error = decoder.read(image, bytes.data(), bytes.size());
    EXPECT_FALSE(error.isError()) << error.text;
    return pictureOf(image);
}

// dcraw_emu over the DNG of the same frame: camera white balance, Rec.709 primaries and
// curve (power 0.45, toe slope 4.5), no automatic brightening, the exposure as brightness,
// black 0 and white 4095, bilinear interpolation, 16-bit output.
Picture oracle(const PatchFrame& frame, const Rendering& r, const fs::path& folder) {
    const double red = r.chosenRed > 0 ? r.chosenRed : (r.headerRed > 0 ? r.headerRed : 1.0);
    const double blue = r.chosenRed > 0 ? r.chosenBlue : (r.headerBlue > 0 ? r.headerBlue : 1.0);
    const fs::path dng = folder / "patches.dng";
    const fs::path ppm = folder / "patches.ppm";
    fs::remove(ppm);
    testing::writeFile(dng, dngOf(frame, red, blue));
    std::vector<std::string> args{"dcraw_emu", "-w", "-o", "1", "-g", std::to_string(1 / 0.45), "4.5", "-W",
                                  "-b", std::to_string(r.iso > 0 ? r.iso / 800.0 : 1.0), "-q", "0", "-6", "-k", "0",
                                  "-S", "4095", "-c", "0", "-t", "0"};
    if (r.proxyFactor > 0) args.push_back("-h");
    args.insert(args.end(), {"-Z", ppm.string(), dng.string()});
    EXPECT_EQ(outside::mediatest::runProgram(args), 0);
    return readPpm16(ppm);
}

// Each patch's mean over its inner half (away from the demosaic's edges) in both.
void expectPatchesAgree(const Picture& ours, const Picture& theirs, double tolerance) {
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_FALSE(theirs.rgb.empty());
    const std::uint32_t patch = ours.width / (kWidth / kPatch);
    for (std::size_t p = 0; p < kPatches.size(); ++p) {
        const std::uint32_t x0 = static_cast<std::uint32_t>(p % (kWidth / kPatch)) * patch + patch / 4;
        const std::uint32_t y0 = static_cast<std::uint32_t>(p / (kWidth / kPatch)) * patch + patch / 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ours.mean(x0, y0, patch / 2, c), theirs.mean(x0, y0, patch / 2, c), tolerance)
                << "patch " << p << " channel " << c;
    }
}

// The patches come out as LibRaw renders the same sensor data with the same colour
// facts: white balance, colour matrix, exposure and curve all match.
TEST(ArriColour, PatchesMatchLibRawsRenderingOfTheSameFrameAsDng) {
    testing::TemporaryFolder folder;
    const PatchFrame frame = patchFrame();
    struct Case {
        const char* name;
        Rendering rendering;
    };
    const Case cases[] = {
        {"no gains recorded", {}},
        {"the camera's recorded gains", {1.85, 1.42, 0, 0, 0, 0}},
        {"gains the caller chooses over the recorded ones", {1.85, 1.42, 1.3, 2.1, 0, 0}},
        {"a higher exposure index", {1.85, 1.42, 0, 0, 1600, 0}},
        {"a lower exposure index at half size", {2.2, 1.25, 0, 0, 400, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Within a tenth of a percent of full scale.
        expectPatchesAgree(decode(frame, c.rendering), oracle(frame, c.rendering, folder.path()), 66);
    }
}

// Rec.709 encoded value (0..65535) back to linear light (0..1).
double linearOf(double encoded) {
    const double v = encoded / 65535.0;
    return v < 4.5 * 0.018 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

// The options do what they say, read off the patches themselves: a doubled exposure
// index doubles the light of every unclipped patch; a neutral stays neutral under unit
// gains; raising the red gain raises red and lowers no channel's share of red light.
TEST(ArriColour, ExposureAndWhiteBalanceChangeThePatchesAsTheySay) {
    const PatchFrame frame = patchFrame();
    const Picture base = decode(frame, {});
    const Picture brighter = decode(frame, {0, 0, 0, 0, 1600, 0});
    const Picture warmer = decode(frame, {0, 0, 1.5, 1.0, 0, 0});
    for (std::size_t p = 0; p < kPatches.size(); ++p) {
        SCOPED_TRACE(p);
        const std::uint32_t x0 = static_cast<std::uint32_t>(p % (kWidth / kPatch)) * kPatch + kPatch / 4;
        const std::uint32_t y0 = static_cast<std::uint32_t>(p / (kWidth / kPatch)) * kPatch + kPatch / 4;
        for (int c = 0; c < 3; ++c) {
            const double before = linearOf(base.mean(x0, y0, kPatch / 2, c));
            const double after = linearOf(brighter.mean(x0, y0, kPatch / 2, c));
            if (after < 0.95) {
                EXPECT_NEAR(after, 2 * before, 0.01 + 0.02 * before) << "channel " << c;
            }
        }
        EXPECT_GT(warmer.mean(x0, y0, kPatch / 2, 0), base.mean(x0, y0, kPatch / 2, 0) + 300);
    }
    // Mid grey under unit gains: equal channels, at the light the sensor value stands for.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(linearOf(base.mean(8, 8, 16, c)), 900 / 4095.0, 0.004);
}

// Sharpness, the camera's recorded value or the caller's, adds to the picture its
// difference from its 3x3 blur, times sharpness / 100: flat areas stay as they are, an
// edge gains crests and troughs; 0 leaves the picture alone.
TEST(ArriColour, SharpnessSteepensEdgesAndLeavesFlatAreas) {
    constexpr std::uint32_t w = 64, h = 32;
    std::vector<std::uint16_t> mosaic(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) mosaic[std::size_t{y} * w + x] = x < w / 2 ? 600 : 1800;
    const auto green = [&](int recorded, int chosen) {
        auto header = testing::basicHeader(w, h);
        header.Sharpness = static_cast<std::uint32_t>(recorded);
        const auto bytes = testing::ariFrame(header, mosaic);
        sdk::RawImageMetadata metadata;
        sdk::ArriRawImageDecoder decoder;
        EXPECT_FALSE(decoder.read(metadata, bytes.data(), bytes.size()).isError());
        sdk::ArriRawDecoderSettings settings;
        EXPECT_FALSE(settings.setFromFileHeader(metadata).isError());
        if (chosen >= 0) {
            EXPECT_FALSE(settings.setSharpness(chosen).isError());
        }
        EXPECT_FALSE(decoder.setup(settings).isError());
        ARRRgbImage image;
        EXPECT_FALSE(decoder.read(image, bytes.data(), bytes.size()).isError());
        return std::vector<double>(image.channelData(1), image.channelData(1) + std::size_t{w} * h);
    };
    const auto plain = green(0, -1);
    EXPECT_EQ(green(0, 0), plain);
    const auto at = [&](const std::vector<double>& v, int x, int y) {
        return v[std::size_t(std::clamp(y, 0, int(h) - 1)) * w + std::size_t(std::clamp(x, 0, int(w) - 1))];
    };
    const auto highest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    for (const auto& [recorded, chosen] : {std::pair{150, -1}, std::pair{0, 150}}) {
        SCOPED_TRACE(recorded);
        const auto sharp = green(recorded, chosen);
        double worst = 0;
        for (int y = 0; y < int(h); ++y)
            for (int x = 0; x < int(w); ++x) {
                double blur = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) blur += at(plain, x + dx, y + dy) / 9;
                const double expected = std::clamp(at(plain, x, y) + 1.5 * (at(plain, x, y) - blur), 0.0, 65535.0);
                worst = std::max(worst, std::abs(at(sharp, x, y) - expected));
            }
        EXPECT_LE(worst, 1.0);
        for (int x : {2, 10, 20, 44, 54, 61}) EXPECT_EQ(at(sharp, x, 16), at(plain, x, 16)) << x;  // flat
        EXPECT_GT(highest(sharp), highest(plain) + 0.2 * (at(plain, 54, 16) - at(plain, 10, 16)));
    }
}

}  // namespace
}  // namespace rawbench

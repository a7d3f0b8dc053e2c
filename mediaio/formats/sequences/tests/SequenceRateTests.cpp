// What a frame sequence says about its clip: the sidecar's rate and timecode where there
// is one, else what the frames carry in their headers (DPX film and television headers,
// the CinemaDNG FrameRate tag), else an unknown rate, never FFmpeg's 25 for a still image.
// DPX frames are written here by hand from the public header layout, with the film and
// television fields each case asks for; ffprobe reads their size and time code too.

#include <bit>
#include <cstring>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFFrameHeaders.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "testsupport/FFprobe.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
using formats_tests::FormatTestFolder;

void putBig32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// An 8-bit RGB DPX frame with the generic, film and television headers (2048 bytes), as
// SMPTE 268M lays them out, big-endian. Absent rates and time code stay undefined (all
// bits set).
void writeDpxFrame(const fs::path& path, std::uint32_t width, std::uint32_t height, std::optional<float> filmRate,
                   std::optional<float> televisionRate, std::optional<std::uint32_t> timeCode) {
    const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> file(2048 + std::size_t{rowBytes} * height, 0);
    std::memcpy(file.data(), "SDPX", 4);
    putBig32(file, 4, 2048);                                     // image data offset
    std::memcpy(file.data() + 8, "V2.0", 4);                     // version
    putBig32(file, 16, static_cast<std::uint32_t>(file.size()));  // file size
    putBig32(file, 24, 1664);                                    // generic header size
    putBig32(file, 28, 384);                                     // industry header size
    file[771] = 1;  // one image element
    putBig32(file, 772, width);
    putBig32(file, 776, height);
    file[800] = 50;  // descriptor: RGB
    file[801] = 2;   // transfer: linear
    file[802] = 2;   // colorimetric: linear
    file[803] = 8;   // bit depth
    putBig32(file, 808, 2048);  // element data offset
    putBig32(file, 1724, filmRate ? std::bit_cast<std::uint32_t>(*filmRate) : 0xFFFFFFFFu);
    putBig32(file, 1920, timeCode.value_or(0xFFFFFFFFu));
    putBig32(file, 1940, televisionRate ? std::bit_cast<std::uint32_t>(*televisionRate) : 0xFFFFFFFFu);
    for (std::size_t i = 2048; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// A little-endian TIFF file whose first directory holds the size, the Make tag and,
// when given, the CinemaDNG FrameRate tag (SRATIONAL): enough of a frame for its facts.
void writeDngFacts(const fs::path& path, const std::string& make, std::optional<std::pair<std::int32_t, std::int32_t>> rate) {
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto le16 = [&](std::uint16_t v) {
        file.push_back(static_cast<std::uint8_t>(v));
        file.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint16_t entries = rate ? 4 : 3;
    const std::uint32_t dataStart = 8 + 2 + entries * 12u + 4;
    const std::uint32_t makeLength = static_cast<std::uint32_t>(make.size() + 1);
    le16(entries);
    le16(256), le16(4), le32(1), le32(64);  // ImageWidth
    le16(257), le16(4), le32(1), le32(32);  // ImageLength
    le16(271), le16(2), le32(makeLength), le32(dataStart);
    if (rate) le16(51044), le16(10), le32(1), le32(dataStart + makeLength);
    le32(0);
    file.insert(file.end(), make.begin(), make.end());
    file.push_back(0);
    if (rate) {
        le32(static_cast<std::uint32_t>(rate->first));
        le32(static_cast<std::uint32_t>(rate->second));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

std::uint64_t rateCode(std::uint64_t frames, std::uint64_t scale) {
    return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(avm::AVMFramesPerSecondsMake(frames, scale));
}

std::optional<std::uint64_t> unsignedAt(const MetadataDictionary& metadata, const char* key) {
    const MetadataValue* value = metadataEntry(metadata, key);
    return value ? value->unsignedValue() : std::nullopt;
}

constexpr std::uint32_t kTenHours = 0x10000000;  // 10:00:00:00 as SMPTE BCD

enum class Frames { DPX, TIFF, JPEG, DNG };

struct RateCase {
    const char* name;
    Frames frames;
    std::optional<float> filmRate;
    std::optional<float> televisionRate;
    std::optional<std::uint32_t> timeCode;
    std::optional<std::pair<std::int32_t, std::int32_t>> dngRate;
    const char* sidecar;  // XML text, or null for none
    std::uint64_t rate;
    std::optional<std::string> startTimecode;
};

TEST(SequenceFacts, RateSizeCountAndTimecodeComeFromTheSidecarElseTheFramesElseAreUnknown) {
    const std::vector<RateCase> cases = {
        {"DPX film header 24", Frames::DPX, 24.0f, {}, kTenHours, {}, nullptr, rateCode(24, 1), "10:00:00:00"},
        {"DPX film header 25 over television 30", Frames::DPX, 25.0f, 30.0f, 0x01020304, {}, nullptr, rateCode(25, 1),
         "01:02:03:04"},
        {"DPX film header 23.976", Frames::DPX, 23.976f, {}, {}, {}, nullptr, rateCode(24000, 1001), std::nullopt},
        {"DPX television rate only", Frames::DPX, {}, 25.0f, 0x10000005, {}, nullptr, rateCode(25, 1), "10:00:00:05"},
        {"DPX with neither rate", Frames::DPX, {}, {}, {}, {}, nullptr, 0, std::nullopt},
        {"DPX sidecar over the headers", Frames::DPX, 24.0f, {}, kTenHours, {},
         "<clip><input_rate>25</input_rate><timecode>01:00:00:00</timecode></clip>", rateCode(25, 1), "01:00:00:00"},
        {"TIFF without sidecar", Frames::TIFF, {}, {}, {}, {}, nullptr, 0, std::nullopt},
        {"JPEG with sidecar", Frames::JPEG, {}, {}, {}, {},
         "<clip><input_rate>24</input_rate><start_tc>00:59:59:00</start_tc></clip>", rateCode(24, 1), "00:59:59:00"},
        {"CinemaDNG FrameRate tag", Frames::DNG, {}, {}, {}, std::make_pair(24000, 1001), nullptr, rateCode(24000, 1001),
         std::nullopt},
        {"CinemaDNG sidecar over the tag", Frames::DNG, {}, {}, {}, std::make_pair(24, 1),
         "<clip><project_rate>25</project_rate></clip>", rateCode(25, 1), std::nullopt},
        {"CinemaDNG without tag or sidecar", Frames::DNG, {}, {}, {}, {}, nullptr, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatTestFolder folder;
        const fs::path clip = folder.path() / "A001";
        fs::create_directories(clip);
        std::size_t count = 3;
        std::optional<std::pair<int, int>> size = std::make_pair(64, 36);
        const HDFRawImageSequenceUtility* utility = HDFDPXUtility::sharedInstance().get();
        switch (c.frames) {
            case Frames::DPX:
                for (std::size_t i = 0; i < count; ++i)
                    writeDpxFrame(clip / ("A001." + std::to_string(86400 + i) + ".dpx"), 64, 36, c.filmRate,
                                  c.televisionRate, c.timeCode);
                break;
            case Frames::TIFF:
            case Frames::JPEG: {
                // The still-image sequences need more than 90 frames: one written, the rest copies.
                count = 91;
                utility = HDFRawImageSequenceUtility::sharedInstance().get();
                testmedia::ImageOptions options;
                options.kind = c.frames == Frames::TIFF ? testmedia::ImageKind::TIFF : testmedia::ImageKind::JPEG;
                const std::string ext = c.frames == Frames::TIFF ? ".tif" : ".jpg";
                const fs::path first = clip / ("f000" + ext);
                ASSERT_TRUE(testmedia::writeImageFrame(first, options));
                EXPECT_EQ(HDFFFmpegUtility::sharedInstance()->videoFrameRateForFileAtURL(first), 0u);
                for (std::size_t i = 1; i < count; ++i) {
                    const std::string number = std::to_string(i);
                    fs::copy_file(first, clip / ("f" + std::string(3 - number.size(), '0') + number + ext));
                }
                break;
            }
            case Frames::DNG:
                utility = HDFGenericCinemaDNGUtility::sharedInstance().get();
                size.reset();  // the facts file holds no image to load
                for (std::size_t i = 0; i < count; ++i)
                    writeDngFacts(clip / ("A001_" + std::to_string(i) + ".dng"), "Blackmagic Design", c.dngRate);
                break;
        }
        if (c.sidecar) folder.write("A001/A001.xml", c.sidecar);

        EXPECT_EQ(utility->videoFrameRateForFileAtURL(clip), c.rate);
        const auto metadata = utility->metadataDictionaryForFileAtURL(clip, {});
        EXPECT_EQ(unsignedAt(metadata, cc::kHDFMediaMetadataTotalFrames), count);
        if (size) {
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(size->first, size->second));
        }
        if (c.rate == 0) {
            // Unknown, never a default rate or a duration made from one.
            EXPECT_FALSE(unsignedAt(metadata, cc::kHDFMediaMetadataFrameRate).value_or(0));
            const MetadataValue* duration = metadataEntry(metadata, cc::kHDFMediaMetadataDuration);
            EXPECT_TRUE(!duration || duration->isUnknown());
        } else {
            EXPECT_EQ(unsignedAt(metadata, cc::kHDFMediaMetadataFrameRate), c.rate);
            const double perSecond = avm::AVMFrameRate::numericFrameRateForVideoFrameRate(c.rate);
            EXPECT_NEAR(*metadata.at(cc::kHDFMediaMetadataDuration).doubleValue(), static_cast<double>(count) / perSecond,
                        1e-9);
        }
        const auto bcd = utility->bcdStartTimecodeForVideoFileAtURL(clip);
        if (c.startTimecode) {
            EXPECT_EQ(avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd), c.startTimecode);
            EXPECT_EQ(unsignedAt(metadata, cc::kHDFMediaMetadataEncodedStartTimecode), bcd);
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(*c.startTimecode));
        } else {
            EXPECT_EQ(bcd, avm::kInvalidBCDTimecode);
            EXPECT_FALSE(unsignedAt(metadata, cc::kHDFMediaMetadataEncodedStartTimecode));
        }

        // ffprobe reads the same size and time code from the first DPX frame.
        if (c.frames == Frames::DPX) {
            const fs::path first = clip / "A001.86400.dpx";
            const auto probed = testsupport::ffprobeJson(first, {"-show_streams", "-show_frames"});
            ASSERT_TRUE(probed);
            EXPECT_EQ((*probed)["streams"][0]["width"], 64);
            EXPECT_EQ((*probed)["streams"][0]["height"], 36);
            const auto& tags = (*probed)["frames"][0]["tags"];
            if (c.timeCode && !c.sidecar) {
                EXPECT_EQ(tags.value("timecode", std::string()), *c.startTimecode);
            }
        }
    }
}

// A television time code with its drop-frame flag (bit 6 of the frames pair) is a drop-frame
// label at 29.97: its text and frame number are those ffprobe reads, never the non-drop count.
TEST(SequenceFacts, TelevisionTimeCodeWithTheDropFrameFlagCountsDropFrame) {
    struct DropCase {
        const char* name;
        std::uint32_t timeCode;
        const char* text;
        std::uint64_t frameNumber;
        std::uint64_t rate;
    };
    const std::vector<DropCase> cases = {
        {"flag set", 0x01000042, "01:00:00;02", 107894, avm::kAVMFrameRate29_97DF},
        {"flag clear", 0x01000002, "01:00:00:02", 108002, avm::kAVMFrameRate29_97},
        {"flag with the colour-frame bit", 0x010000C2, "01:00:00;02", 107894, avm::kAVMFrameRate29_97DF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatTestFolder folder;
        const fs::path clip = folder.path() / "A001";
        fs::create_directories(clip);
        for (int i = 0; i < 2; ++i)
            writeDpxFrame(clip / ("A001." + std::to_string(86400 + i) + ".dpx"), 64, 36, {}, 29.97f, c.timeCode);
        const auto utility = HDFDPXUtility::sharedInstance();
        EXPECT_EQ(utility->videoFrameRateForFileAtURL(clip), c.rate);
        const auto metadata = utility->metadataDictionaryForFileAtURL(clip, {});
        EXPECT_EQ(unsignedAt(metadata, cc::kHDFMediaMetadataFrameRate), c.rate);
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(c.text));
        EXPECT_EQ(unsignedAt(metadata, cc::kHDFMediaMetadataStartTCFrameNumber), c.frameNumber);

        const auto probed = testsupport::ffprobeJson(clip / "A001.86400.dpx", {"-show_frames"});
        ASSERT_TRUE(probed);
        EXPECT_EQ((*probed)["frames"][0]["tags"].value("timecode", std::string()), c.text);
    }
}

TEST(SequenceFacts, FrameHeadersAreReadOnlyFromRegularFilesAndWithinTheirSize) {
    FormatTestFolder folder;
    // A DPX frame cut short inside the film header: its size, no rate read past the end.
    const fs::path whole = folder.path() / "whole.dpx";
    writeDpxFrame(whole, 64, 36, 24.0f, {}, kTenHours);
    const fs::path cut = folder.path() / "cut.dpx";
    fs::copy_file(whole, cut);
    fs::resize_file(cut, 1700);
    const auto facts = HDFFrameHeaders::dpxFactsOfFile(cut);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 64u);
    EXPECT_FALSE(facts->filmFrameRate);
    EXPECT_FALSE(facts->timeCode);
    EXPECT_EQ(HDFFrameHeaders::dpxFactsOfFile(whole)->filmFrameRate, 24.0);
    // Not DPX, a folder, a FIFO: nothing, and the FIFO never blocks the reader.
    EXPECT_FALSE(HDFFrameHeaders::dpxFactsOfFile(folder.write("text.dpx", "hello")));
    EXPECT_FALSE(HDFFrameHeaders::dpxFactsOfFile(folder.path()));
    const fs::path fifo = folder.path() / "fifo.dpx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(HDFFrameHeaders::dpxFactsOfFile(fifo));
    EXPECT_FALSE(HDFFrameHeaders::cinemaDNGFactsOfFile(fifo));
    // A TIFF directory pointing past the end of its file gives nothing.
    EXPECT_FALSE(HDFFrameHeaders::cinemaDNGFactsOfFile(folder.write("short.dng", std::string("II*\0\xff\xff\0\0", 8))));
    const fs::path dng = folder.path() / "f.dng";
    writeDngFacts(dng, "Blackmagic Design", std::make_pair(25, 1));
    const auto dngFacts = HDFFrameHeaders::cinemaDNGFactsOfFile(dng);
    ASSERT_TRUE(dngFacts);
    EXPECT_EQ(dngFacts->make, "Blackmagic Design");
    EXPECT_EQ(dngFacts->frameRate, std::make_pair(25, 1));
}

}  // namespace
}  // namespace mediorb

// ARRI raw and Codex ARX folders read through Rawbench's real readers: frames written
// from the public layout (the HDE test encoder codes the ARX ones), so what detection
// reports comes from real headers. The reader doubles stay for the cases only they can
// stage (a header that differs per call, a chosen decode outcome).

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arri/tests/AriFixtures.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "services/RawbenchServices.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;
namespace rt = rawbench::testing;
using formats_tests::levelOf;

// Twice the width that posters() asks for, so each poster made from these frames has to be scaled
// down.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

// Rawbench's providers for the test's lifetime; whatever was registered before comes back.
class RealReaders {
public:
    // Registering null hands back the provider that was there. This happens in the initialisers,
    // before the body installs Rawbench's, so the members hold the earlier ones.
    RealReaders()
        : arri_(svc::ArriRawServices::registerProvider(nullptr)),
          codex_(svc::CodexHdeServices::registerProvider(nullptr)) {
        rawbench::registerRawbenchServices();
    }
    ~RealReaders() {
        svc::ArriRawServices::registerProvider(std::move(arri_));
        svc::CodexHdeServices::registerProvider(std::move(codex_));
    }
    // A copy would put the earlier providers back twice, the first time while the test is still
    // running.
    RealReaders(const RealReaders&) = delete;
    RealReaders& operator=(const RealReaders&) = delete;

private:
    std::shared_ptr<svc::ArriRawServices> arri_;
    std::shared_ptr<svc::CodexHdeServices> codex_;
};

enum class Kind { Ari, Arx };

// The reference outlives the pointer returned here, so it relies on the shared instance being kept
// alive elsewhere.
const HDFRawImageSequenceUtility& utilityFor(Kind kind) {
    if (kind == Kind::Ari) return *HDFARRIRawUtility::sharedInstance();
    return *HDFCodexARXUtility::sharedInstance();
}

// Serves as the file extension as well as the label in failure traces.
std::string nameOf(Kind kind) { return kind == Kind::Ari ? "ari" : "arx"; }

// The seed makes the frames of a clip differ. For a plain frame it is added to a flat level of
// 400, so frame 3 has the level 403.
std::vector<std::uint8_t> frameBytes(Kind kind, const outside::ArriRaw::ArriFileHeaderV3& header, std::uint64_t seed) {
    if (kind == Kind::Arx) return rt::codexFrame(header, seed).arx;
    return rt::ariFrame(header, rt::flatMosaic(header.Width, header.Height, static_cast<std::uint16_t>(400 + seed)));
}

std::vector<fs::path> writeClip(const fs::path& folder, Kind kind, const outside::ArriRaw::ArriFileHeaderV3& header,
                                int count) {
    // An existing folder is fine, so a second call with the same count overwrites the same files
    // with a new header.
    fs::create_directories(folder);
    std::vector<fs::path> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(folder / ("A001C001_" + std::to_string(1000 + i) + "." + nameOf(kind)));
        rt::writeFile(frames.back(), frameBytes(kind, header, static_cast<std::uint64_t>(i)));
    }
    return frames;
}

// Turns the asynchronous request into a blocking call, with a fixed width limit of 32.
std::vector<std::vector<std::uint8_t>> posters(const HDFRawImageSequenceUtility& utility, const fs::path& folder,
                                               const std::vector<double>& locations) {
    std::promise<std::vector<std::vector<std::uint8_t>>> answer;
    utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        folder, locations, 32, [&](auto tiffs) { answer.set_value(std::move(tiffs)); });
    auto delivered = answer.get_future();
    // EXPECT is used because ASSERT returns without a value and can't stand in a function that
    // returns one.
    EXPECT_EQ(delivered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return delivered.get();
}

TEST(ArriRealReader, TheFirstFramesHeaderDescribesTheFolder) {
    struct Case {
        Kind kind;
        std::uint32_t timebase;
        bool dropFrame;
        // One plain binary byte for each of hours, minutes, seconds and frames, hours highest:
        // 0x17000000 is 23:00:00:00.
        std::uint32_t timeCodeWord;
        int frames;
        avm::AVMFramesPerSeconds fps;
        const char* text;
    };
    // 30000 frames over 1001 seconds, about 29.97 a second, for both drop-frame cases.
    const auto ntsc = avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001);
    // The first case has a different value in each timecode field, so swapped bytes would show in
    // the text.
    const std::vector<Case> cases{
        {Kind::Ari, 25000, false, 0x0A0B0C0Du, 3, avm::AVMFramesPerSecondsMake(25000, 1000), "10:11:12:13"},
        {Kind::Ari, 29970, true, 0x01020304u, 2, ntsc, "01:02:03:04"},
        // One file, one frame: 1000 files at 23.976 are 1000 frames.
        {Kind::Ari, 23976, false, 0x00000000u, 1000, avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001),
         "00:00:00:00"},
        {Kind::Arx, 24000, false, 0x17000000u, 3, avm::AVMFramesPerSecondsMake(24000, 1000), "23:00:00:00"},
        {Kind::Arx, 29970, true, 0x00000102u, 2, ntsc, "00:00:01:02"},
    };
    RealReaders readers;
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.kind) + " " + std::to_string(c.timebase));
        // Each case gets an empty folder; files left from a longer clip would raise the frame
        // count.
        rt::TemporaryFolder root;
        auto header = rt::basicHeader(kWidth, kHeight);
        header.Master_TC.TimeCode = c.timeCodeWord;
        header.Master_TC.TimeBase = c.timebase;
        header.Master_TC.DropFrameFlag = c.dropFrame;
        header.LensModel = "E PZ 18-110 F4 G OSS";
        const fs::path folder = root / "A001R1AB/A001C001";
        writeClip(folder, c.kind, header, c.frames);

        const auto& utility = utilityFor(c.kind);
        EXPECT_EQ(levelOf(utility, folder), 0x10008u);
        EXPECT_EQ(utility.orderedRawImageSequenceFilesAtURL(folder)->size(), static_cast<std::size_t>(c.frames));
        const auto metadata = utility.metadataDictionaryForFileAtURL(folder, {});
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));
        EXPECT_EQ(metadata.at(cc::kHDFMediaConstantQuillonCorporation),
                  MetadataValue::text(c.kind == Kind::Ari ? cc::QLBMediaCorporationArri : cc::QLBMediaCorporationCodex));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFilePath), MetadataValue::text(folder.string()));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(kWidth, kHeight));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames), MetadataValue::unsignedInteger(c.frames));
        // The rate is stored as a code made from both the rate and the drop-frame flag, so 29.97
        // needs the right flag to match.
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFrameRate),
                  MetadataValue::unsignedInteger(avm::AVMFrameRate::videoFrameRateFromFramesPerSeconds(c.fps, c.dropFrame)));
        // Frames divided by the rate, so 3 frames at 25 last 0.12 seconds. It is a floating-point
        // result, hence the tolerance.
        EXPECT_NEAR(*metadata.at(cc::kHDFMediaMetadataDuration).doubleValue(),
                    c.frames / avm::AVMFrameRate::numericFrameRateForFPS(c.fps), 1e-9);
        // Takes the word apart byte by byte and encodes it anew, because the metadata holds the
        // BCD form and not the header's word.
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromHours((c.timeCodeWord >> 24) & 0xFF, (c.timeCodeWord >> 16) & 0xFF,
                                                                (c.timeCodeWord >> 8) & 0xFF, c.timeCodeWord & 0xFF);
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataEncodedStartTimecode), MetadataValue::unsignedInteger(bcd));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text(c.text));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDropFrame), MetadataValue::unsignedInteger(c.dropFrame ? 1 : 0));
        EXPECT_TRUE(metadata.contains(cc::kHDFMediaMetadataStartTCFrameNumber));
        // The reader's other header entries pass on under their own names.
        const auto* extra = metadata.at(cc::kHDFMediaMetadataAdditionalMetadata).dictionaryValue();
        // Has to stop the test when it fails, since the pointer is used right after.
        ASSERT_TRUE(extra);
        EXPECT_EQ(extra->at("Camera Model"), MetadataValue::text("ALEXA Test"));
        EXPECT_EQ(extra->at("Lens Model"), MetadataValue::text("E PZ 18-110 F4 G OSS"));
        // The width is already reported through the dimensions and must not appear a second time.
        EXPECT_FALSE(extra->contains("Width"));
    }
}

TEST(ArriRealReader, LoneFrameIsNoSequenceAndHeaderWordsOutOfRangeGiveNoRateOrNoTimecode) {
    RealReaders readers;
    const auto& arri = *HDFARRIRawUtility::sharedInstance();
    rt::TemporaryFolder root;
    const fs::path folder = root / "C";
    auto header = rt::basicHeader(kWidth, kHeight);
    header.Master_TC.TimeCode = 0x0A000000u;  // no timebase
    writeClip(folder, Kind::Ari, header, 1);
    // One frame is not enough for detection to call the folder a sequence, yet its metadata can
    // still be asked for, as the next lines do.
    EXPECT_EQ(levelOf(arri, folder), 0u);
    const auto metadata = arri.metadataDictionaryForFileAtURL(folder, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(kWidth, kHeight));
    // Without a timebase there is no rate, and the duration and the start frame number can't be
    // worked out without one. The timecode text below needs no rate and stays.
    EXPECT_FALSE(metadata.contains(cc::kHDFMediaMetadataFrameRate));
    EXPECT_FALSE(metadata.contains(cc::kHDFMediaMetadataDuration));
    EXPECT_FALSE(metadata.contains(cc::kHDFMediaMetadataStartTCFrameNumber));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("10:00:00:00"));
    EXPECT_TRUE(arri.metadataDictionaryForFileAtURL(root / "missing", {}).empty());

    // A TimeCode word of 99 hours is no time of day: no timecode, the rate stays.
    header.Master_TC.TimeCode = 0x63000000u;
    header.Master_TC.TimeBase = 25000;
    // With a count of 1 the name is the same as before, so this replaces the earlier frame and the
    // folder still holds one file.
    writeClip(folder, Kind::Ari, header, 1);
    const auto garbled = arri.metadataDictionaryForFileAtURL(folder, {});
    // The timecode is dropped in both its forms, while the rate, read from a different header
    // field, is kept.
    EXPECT_FALSE(garbled.contains(cc::kHDFMediaMetadataEncodedStartTimecode));
    EXPECT_FALSE(garbled.contains(cc::kHDFMediaMetadataTextualStartTimecode));
    EXPECT_TRUE(garbled.contains(cc::kHDFMediaMetadataFrameRate));
}

TEST(ArriRealReader, DamagedFrameGivesNoPosterAndUnlessItsHeaderReadsOnlyTheIdentity) {
    auto good = rt::basicHeader(kWidth, kHeight);
    good.Master_TC.TimeBase = 25000;
    good.Master_TC.TimeCode = 0x01000000u;
    for (const Kind kind : {Kind::Ari, Kind::Arx}) {
        const auto frame = frameBytes(kind, good, 1);
        auto wrongMagic = frame;
        // A single changed byte in the magic is enough for the frame to be refused.
        wrongMagic[0] = 'X';
        auto damaged = frame;
        // Starts 40 bytes past the 4096-byte header and changes every seventh byte, so the header
        // stays whole and only the image data is damaged. XOR with a nonzero value changes each
        // byte it touches.
        for (std::size_t i = 4096 + 40; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
        // headerRead tells whether more than the manufacturer and the file path is expected in the
        // metadata.
        struct Case {
            const char* name;
            std::vector<std::uint8_t> bytes;
            bool headerRead;
        };
        // A plain frame's header is read on its own, so a frame cut after it still
        // describes the clip; an ARX header is only believed once its image decodes.
        std::vector<Case> cases{{"garbage", std::vector<std::uint8_t>(9000, 0xC3), false},
                                {"short", std::vector<std::uint8_t>(frame.begin(), frame.begin() + 100), false},
                                {"wrong magic", wrongMagic, false},
                                {"header only", std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4096),
                                 kind == Kind::Ari}};
        // Only ARX rows are coded and can fail to decode, so this case is added for that kind
        // alone.
        if (kind == Kind::Arx) cases.push_back({"damaged rows", damaged, false});
        RealReaders readers;
        for (const auto& c : cases) {
            SCOPED_TRACE(nameOf(kind) + " " + c.name);
            rt::TemporaryFolder root;
            const fs::path folder = root / "clip";
            fs::create_directories(folder);
            rt::writeFile(folder / ("A001C001_0999." + nameOf(kind)), c.bytes);

            const auto& utility = utilityFor(kind);
            // A lone frame file is still the clip this utility finds, only without metadata.
            EXPECT_EQ(utility.orderedRawImageSequenceFilesAtURL(folder)->size(), 1u);
            const auto metadata = utility.metadataDictionaryForFileAtURL(folder, {});
            // These two entries don't depend on the header, so they are present in every case.
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFilePath), MetadataValue::text(folder.string()));
            for (const auto key : {cc::kHDFMediaMetadataDimensions, cc::kHDFMediaMetadataFrameRate,
                                   cc::kHDFMediaMetadataTotalFrames, cc::kHDFMediaMetadataEncodedStartTimecode,
                                   cc::kHDFMediaMetadataAdditionalMetadata}) {
                // One comparison covers both outcomes: all of these keys are there when the header
                // was read, and none of them when it wasn't.
                EXPECT_EQ(metadata.contains(key), c.headerRead) << key;
            }
            // Holds for the header-only plain frame too: it describes the clip but has no image.
            // The handler still runs, or the helper's wait would fail.
            EXPECT_TRUE(posters(utility, folder, {0.0}).empty());
        }
    }
}

TEST(ArriRealReader, PostersAreDecodedFromTheRealFrames) {
    RealReaders readers;
    for (const Kind kind : {Kind::Ari, Kind::Arx}) {
        SCOPED_TRACE(nameOf(kind));
        rt::TemporaryFolder root;
        const fs::path folder = root / "clip";
        writeClip(folder, kind, rt::basicHeader(kWidth, kHeight), 4);
        // Locations 0.0 and 1.0 pick the first and the last of the four frames, so two different
        // frames give two posters.
        const auto tiffs = posters(utilityFor(kind), folder, {0.0, 1.0});
        ASSERT_EQ(tiffs.size(), 2u);
        for (const auto& tiff : tiffs) {
            const auto poster = avm::AVMImage::imageFromData(tiff);
            ASSERT_TRUE(poster);
            // Only bounds are checked: the poster must have some width and keep within the limit
            // of 32.
            EXPECT_GT(poster->dimensions().width, 0);
            EXPECT_LE(poster->dimensions().width, 32);
        }
    }
}

// A poster shows the scene as the camera balanced it: a grey card, which the sensor
// sees green as sensors do, comes out grey through the frame header's white-balance
// gains, at its green level on the Rec.709 curve; the same frame without gains stays
// green.
TEST(ArriRealReader, PostersShowTheSceneInTheCamerasWhiteBalance) {
    RealReaders readers;
    // Sensor levels of the grey card, with green strongest. The gains below bring the others up to
    // it: 500 times 1.6 and 400 times 2.0 are both 800.
    const std::uint16_t red = 500, green = 800, blue = 400;
    struct Case {
        const char* name;
        float redGain, blueGain;
        bool neutral;
    };
    // A gain of zero stands for one that was not recorded; it must not be multiplied in, or red
    // and blue would turn black.
    for (const Case c : {Case{"gains recorded", float(green) / red, float(green) / blue, true},
                         Case{"no gains recorded", 0.0f, 0.0f, false}}) {
        SCOPED_TRACE(c.name);
        rt::TemporaryFolder root;
        const fs::path folder = root / "clip";
        fs::create_directories(folder);
        auto header = rt::basicHeader(kWidth, kHeight);
        header.WhiteBalanceFactorR = c.redGain;
        header.WhiteBalanceFactorB = c.blueGain;
        for (int i = 0; i < 2; ++i)
            rt::writeFile(folder / ("A001C001_" + std::to_string(1000 + i) + ".ari"),
                          rt::ariFrame(header, rt::colourMosaic(kWidth, kHeight, red, green, blue)));
        const auto tiffs = posters(utilityFor(Kind::Ari), folder, {0.0});
        ASSERT_EQ(tiffs.size(), 1u);
        const auto poster = avm::AVMImage::imageFromData(tiffs[0]);
        ASSERT_TRUE(poster);
        const auto& buffer = poster->pixelBuffer();
        // Fixes the byte order that the reads below depend on: alpha, red, green, blue.
        ASSERT_EQ(buffer->pixelFormatType(), avm::kAVMPixelFormat32ARGB);
        // Steps down by bytesPerRow, as a row may be longer than its pixels, then across by four
        // bytes a pixel. The middle keeps clear of edge effects from building and scaling the
        // image.
        const std::uint8_t* centre =
            buffer->baseAddress() + (buffer->height() / 2) * buffer->bytesPerRow() + 4 * (buffer->width() / 2);
        const int r = centre[1], g = centre[2], b = centre[3];
        if (c.neutral) {
            // Rounding and scaling may shift a channel slightly, so grey means within 3 of 255
            // levels.
            EXPECT_NEAR(r, g, 3);
            EXPECT_NEAR(b, g, 3);
            // processedValue is on a 16-bit scale; dividing by 257 maps 65535 to 255, the scale of
            // the poster's bytes.
            EXPECT_NEAR(g, rt::processedValue(green) / 257.0, 3);
        } else {
            // A lead of more than 40 levels is far beyond the tolerance for grey, so the two cases
            // can't both pass on the same picture.
            EXPECT_GT(g, r + 40);
            EXPECT_GT(g, b + 40);
        }
    }
}

}  // namespace
}  // namespace mediorb

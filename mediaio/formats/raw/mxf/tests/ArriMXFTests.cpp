// The ARRI MXF utility over a double of the ARRI MXF reader: recognition with its audio
// rule, metadata from the reader's header over the MXF utility's, and posters taken at
// fractions of the clip.

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/mxf/tests/MxfFixtures.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;

class ArriMXFTest : public ::testing::Test {
protected:
    void SetUp() override {
        services = std::make_shared<svc::testing::FakeArriRawServices>();
        previous = svc::ArriRawServices::registerProvider(services);
        clip = writeFFmpegMxf(folder.path() / "A001C001.mxf", {24, 1}, "01:00:00:00", false, 4);
    }
    void TearDown() override { svc::ArriRawServices::registerProvider(previous); }

    // A reader of `frames` frames; frame i of `decodable` is an image i + 1 pixels wide.
    std::shared_ptr<svc::testing::FakeARRMxfMediaURLReader> makeReader(std::uint64_t frames,
                                                                       const std::vector<std::uint64_t>& decodable) {
        auto reader = std::make_shared<svc::testing::FakeARRMxfMediaURLReader>();
        reader->frames = frames;
        for (auto index : decodable) {
            reader->decodableFrames[index] =
                avm::AVMImage::imageWithWidth(static_cast<int>(index + 1), 2, avm::kAVMPixelFormat32ARGB);
        }
        services->arriMxfFiles.set(clip, true);
        services->readers.set(clip, reader);
        return reader;
    }
    std::vector<int> posterWidths(const std::vector<double>& locations) {
        std::vector<int> widths;
        int calls = 0;
        HDFArriMXFUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
            clip, locations, 100, [&](std::vector<std::vector<std::uint8_t>> tiffs) {
                ++calls;
                for (const auto& tiff : tiffs) {
                    auto image = avm::AVMImage::imageFromData(tiff);
                    widths.push_back(image ? static_cast<int>(image->dimensions().width) : -1);
                }
            });
        EXPECT_EQ(calls, 1);
        return widths;
    }

    FormatTestFolder folder;
    std::shared_ptr<svc::testing::FakeArriRawServices> services;
    std::shared_ptr<svc::ArriRawServices> previous;
    fs::path clip;
};

TEST_F(ArriMXFTest, RecognisedOnlyWhenTheReaderOpensTheFile) {
    const auto nodeType = [&] { return mxf::playbackLevel(*HDFArriMXFUtility::sharedInstance(), clip); };
    EXPECT_EQ(nodeType(), 0u);
    EXPECT_FALSE(HDFArriMXFUtility::sharedInstance()->fileAtURLHasVideoTrack(clip));
    services->arriMxfFiles.set(clip, true);
    // The clip carries sound: video and audio.
    EXPECT_EQ(nodeType(), 0xBu);
    EXPECT_TRUE(HDFArriMXFUtility::sharedInstance()->fileAtURLHasAudioTrack(clip));
    // A clip without sound gets no audio bit, whatever the AVFoundation layer reads.
    testmedia::MxfOptions silentOptions;
    silentOptions.video.frameCount = 2;
    silentOptions.audio.clear();
    const fs::path silent = folder.path() / "A001C002.mxf";
    ASSERT_TRUE(testmedia::writeMxfFile(silent, silentOptions));
    services->arriMxfFiles.set(silent, true);
    EXPECT_EQ(mxf::playbackLevel(*HDFArriMXFUtility::sharedInstance(), silent), 0x9u);
    EXPECT_FALSE(HDFArriMXFUtility::sharedInstance()->fileAtURLHasAudioTrack(silent));
    EXPECT_TRUE(HDFArriMXFUtility::sharedInstance()->fileAtURLHasVideoTrack(clip));
    EXPECT_FALSE(HDFArriMXFUtility::sharedInstance()->trackDecodingInformationForMediaVolumeAtURL(clip).has_value());
    EXPECT_EQ(mxf::playbackLevel(*HDFArriMXFUtility::sharedInstance(), {}), 0u);
}

TEST_F(ArriMXFTest, MetadataFromTheReadersHeader) {
    // Without a reader, the MXF utility's dictionary.
    const auto plain = HDFArriMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(*metadataEntry(plain, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("MXF"));
    EXPECT_NE(*metadataEntry(plain, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));

    auto reader = makeReader(4, {});
    reader->header.set("Manufacturer", "ARRI");
    reader->header.set(cc::kHDFMediaMetadataCameraModel, "ALEXA Mini LF");
    reader->header.set(cc::kHDFMediaMetadataTextualStartTimecode, "10:00:00:00");
    reader->header.set("Reel", std::string("A001"));
    // The header says the bit rate is not known, whatever the engines found.
    reader->header.set(cc::kHDFMediaMetadataVideoBitRate, std::string(cc::kHDFMetadataValueUnknown));
    const auto metadata = HDFArriMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("ARRI"));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaConstantQuillonCorporation),
              MetadataValue::text(cc::QLBMediaCorporationArri));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataCameraModel), MetadataValue::text("ALEXA Mini LF"));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue::text("10:00:00:00"));
    EXPECT_EQ(*metadataEntry(metadata, "Reel"), MetadataValue::text("A001"));
    // No bit rate in the header: size x 8 / duration.
    const double size = static_cast<double>(fs::file_size(clip));
    const double duration = metadataEntry(metadata, cc::kHDFMediaMetadataDuration)->doubleValue().value_or(0);
    ASSERT_GT(duration, 0);
    EXPECT_NEAR(metadataEntry(metadata, cc::kHDFMediaMetadataVideoBitRate)->doubleValue().value_or(0),
                size * 8 / duration, 1e-6);
    // A bit rate the header knows stays.
    reader->header.set(cc::kHDFMediaMetadataVideoBitRate, 1234.0);
    const auto known = HDFArriMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(metadataEntry(known, cc::kHDFMediaMetadataVideoBitRate)->doubleValue(), 1234.0);
}

TEST_F(ArriMXFTest, PostersAtFractionsOfTheClip) {
    makeReader(100, {0, 49, 99});
    EXPECT_EQ(posterWidths({0.0, 1.0}), (std::vector<int>{1, 100}));
    EXPECT_EQ(posterWidths({0.5}), (std::vector<int>{50}));  // 0.5 x 99 = 49.5, truncated
    // Out of range and not-a-number locations never reach past the clip.
    EXPECT_EQ(posterWidths({-3.0, 7.0, std::numeric_limits<double>::quiet_NaN()}), (std::vector<int>{1, 100}));
    EXPECT_TRUE(posterWidths({0.3}).empty());  // frame 29 does not decode
    EXPECT_TRUE(posterWidths({}).empty());

    makeReader(1, {0});
    EXPECT_EQ(posterWidths({0.0, 0.5, 1.0}), (std::vector<int>{1}));
    makeReader(0, {});
    EXPECT_TRUE(posterWidths({0.0, 1.0}).empty());

    makeReader(100, {1});  // 0.02 x 99 = 1.98: frame 1
    int calls = 0;
    HDFArriMXFUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        clip, [&](HDFDecoderUtility::Image image) {
            ++calls;
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->dimensions().width, 2);
        });
    EXPECT_EQ(calls, 1);
    services->readers.set(clip, nullptr);
    HDFArriMXFUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
        clip, 10, [&](HDFDecoderUtility::Image image) {
            ++calls;
            EXPECT_EQ(image, nullptr);
        });
    EXPECT_EQ(calls, 2);
}

// A clip none of whose frames decodes: the poster request and the decode check answer the
// reader's reason (a decoder its header cannot configure), not an empty success.
TEST_F(ArriMXFTest, APosterThatCannotBeDecodedSaysWhy) {
    const auto utility = HDFArriMXFUtility::sharedInstance();
    const auto posterAndReason = [&] {
        std::pair<bool, std::optional<outside::foundation::Error>> answer{false, std::nullopt};
        int calls = 0;
        utility->asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(
            clip, 100, [&](HDFDecoderUtility::Image image, std::optional<outside::foundation::Error> reason) {
                ++calls;
                answer = {image != nullptr, std::move(reason)};
            });
        EXPECT_EQ(calls, 1);
        return answer;
    };
    auto broken = makeReader(10, {});
    broken->setError(outside::foundation::Error::make("ARRI", 1, "No MXF records for the frame header"));
    auto [poster, reason] = posterAndReason();
    EXPECT_FALSE(poster);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->message(), "No MXF records for the frame header");
    const auto failure = utility->frameDecodeFailureForFileAtURL(clip);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "No MXF records for the frame header");

    // A clip that decodes has a poster and no reason.
    makeReader(100, {0, 1});
    std::tie(poster, reason) = posterAndReason();
    EXPECT_TRUE(poster);
    EXPECT_FALSE(reason);
    EXPECT_FALSE(utility->frameDecodeFailureForFileAtURL(clip));
}

}  // namespace
}  // namespace mediorb::formats_tests

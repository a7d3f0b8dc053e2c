// The Canon RAW image decoder and decode queue over synthetic movies: output formats and
// pixels at each bit depth, scale changes, the metadata table, the probing operations,
// and the camera-compressed frames that cannot be decoded here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CrmBoxWriter.hpp"
#include "canon/CRMDecodeQueue.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using namespace rawbench::crmtest;

namespace rawbench {
namespace {

class CrmDecodeTest : public ::testing::Test {
protected:
    fs::path write(const MovieRecipe& recipe, const std::string& name = "clip.crm") {
        const fs::path path = dir_ / name;
        writeFile(path, movie(recipe));
        return path;
    }
    testsupport::TemporaryFolder folder_{"crmdecode"};
    const fs::path& dir_ = folder_.path();
};

std::uint16_t be16At(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

TEST(CrmDecoderSettings, OutputFormatsAndRowSizesFollowTheBitDepth) {
    CRMImageDecoder decoder;
    EXPECT_EQ(decoder.outputCVPixelFormat(), avm::kAVMPixelFormat24RGB);
    decoder.setDecoderSettings(CRMImageDecoderSettings::defaultDecoderSettingsForCompressedCRM(10));
    EXPECT_EQ(decoder.outputCVPixelFormat(), avm::kAVMPixelFormatR10k);
    decoder.setDecoderSettings(CRMImageDecoderSettings::defaultDecoderSettingsForCompressedCRM(16));
    EXPECT_EQ(decoder.outputCVPixelFormat(), avm::kAVMPixelFormatB48r);
    decoder.decoderSettings().sampleSequence = 2;
    EXPECT_EQ(decoder.outputCVPixelFormat(), 0u);
    decoder.updateScaleFactor(2);  // not configured: nothing changes
    EXPECT_EQ(decoder.scaleFactor(), 1u);
    EXPECT_EQ(decoder.decoderSettings().downscale, 1);

    EXPECT_EQ(CRMDecodeQueue::nativePixelFormatAtBitDepth(12), avm::kAVMPixelFormat24RGB);
    EXPECT_EQ(CRMDecodeQueue::nativePixelFormatAtBitDepth(10), avm::kAVMPixelFormatR10k);
    EXPECT_EQ(CRMDecodeQueue::nativePixelFormatAtBitDepth(20), avm::kAVMPixelFormatB48r);
    int calls = 0;
    CRMDecodeQueue::enumerateSampleSequencesThatCanOutputImagesWithBitDepth(12, [&](std::int32_t, bool&) { ++calls; });
    EXPECT_EQ(calls, 0);
    CRMDecodeQueue::enumerateSampleSequencesThatCanOutputImagesWithBitDepth(16, [&](std::int32_t s, bool& stop) {
        ++calls;
        stop = s == 18;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(CRMDecodeQueue::samplesPerPixelForSampleSequence(19), 4u);
    EXPECT_EQ(CRMDecodeQueue::samplesPerPixelForSampleSequence(49), 0u);
}

TEST_F(CrmDecodeTest, DecodesSyntheticFramesAtEachBitDepth) {
    const fs::path path = write(syntheticMovie(8, 4, 3), "clip.CRM");  // capitals still read as crm
    struct Case {
        std::int64_t depth;
        avm::FourCharCode format;
        std::size_t pixelBytes;
    };
    for (const Case& c : {Case{8, avm::kAVMPixelFormat24RGB, 3}, Case{10, avm::kAVMPixelFormatR10k, 4},
                          Case{16, avm::kAVMPixelFormatB48r, 6}}) {
        SCOPED_TRACE(c.depth);
        auto queue = CRMDecodeQueue::decodeQueueForCRMFileAtURL(path, {{cc::kAVMDesiredOutputBitDepthKey, c.depth}});
        ASSERT_TRUE(queue);
        ASSERT_TRUE(queue->imageDecoder()->configured());
        avm::AVMPixelBufferRef pixels;
        ASSERT_TRUE(queue->decodeFrameAtIndex(2, pixels));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->pixelFormatType(), c.format);
        EXPECT_EQ(pixels->width(), 8);
        EXPECT_EQ(pixels->height(), 4);
        const std::uint8_t* at = pixels->baseAddress() + 3 * pixels->bytesPerRow() + 5 * c.pixelBytes;
        const RGB16 want = testPixel(5, 3, 2);
        if (c.depth == 8) {
            EXPECT_EQ(at[0], want.r >> 8);
            EXPECT_EQ(at[1], want.g >> 8);
            EXPECT_EQ(at[2], want.b >> 8);
        } else if (c.depth == 16) {
            EXPECT_EQ(be16At(at), want.r);
            EXPECT_EQ(be16At(at + 2), want.g);
            EXPECT_EQ(be16At(at + 4), want.b);
        } else {
            const std::uint32_t word = (std::uint32_t{at[0]} << 24) | (at[1] << 16) | (at[2] << 8) | at[3];
            EXPECT_EQ(word >> 22, want.r >> 6u);
            EXPECT_EQ((word >> 12) & 0x3FF, want.g >> 6u);
            EXPECT_EQ((word >> 2) & 0x3FF, want.b >> 6u);
        }
        // One past the last frame fails without decoding.
        EXPECT_FALSE(queue->decodeFrameAtIndex(3, pixels));
        EXPECT_EQ(queue->decodedFrameAtIndex(3), nullptr);
    }
}

TEST_F(CrmDecodeTest, ScaleChangesGiveSmallerFrames) {
    auto queue = CRMDecodeQueue::decodeQueueForCRMFileAtURL(write(syntheticMovie(16, 8, 1)));
    ASSERT_TRUE(queue);
    auto full = queue->decodedFrameAtIndex(0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->dimensions(), (avm::AVMSize{16, 8}));
    queue->updateDecoderScaleFactor(3);
    EXPECT_EQ(queue->imageDecoder()->scaleFactor(), 4u);
    EXPECT_EQ(queue->imageDecoder()->decoderSettings().downscale, 3);
    auto quarter = queue->decodedFrameAtIndex(0);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->dimensions(), (avm::AVMSize{4, 2}));
    // Pixel (1, 1) of the quarter frame is pixel (4, 4) of the full one.
    const auto& p = quarter->pixelBuffer();
    EXPECT_EQ(p->baseAddress()[p->bytesPerRow() + 3], testPixel(4, 4, 0).r >> 8);
    queue->updateDecoderScaleFactor(2);
    EXPECT_EQ(queue->decodedFrameAtIndex(0)->dimensions(), (avm::AVMSize{8, 4}));
}

TEST_F(CrmDecodeTest, CameraFramesAndOtherFilesAreRefusedWithAReason) {
    MovieRecipe camera = syntheticMovie(8, 4, 1);
    camera.crawExtra = crawVisualFields(8, 4, "CanonCRX");
    auto queue = CRMDecodeQueue::decodeQueueForCRMFileAtURL(write(camera));
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->imageDecoder()->configured());
    EXPECT_EQ(queue->decodedFrameAtIndex(0), nullptr);
    // The queue keeps the reason for its callers.
    ASSERT_TRUE(queue->lastDecodeError());
    EXPECT_NE(queue->lastDecodeError()->description.find("cannot be decoded on this system"), std::string::npos);
    EXPECT_NE(outside::MovieRawDevelop::CrmLastErrorMessage().find("cannot be decoded on this system"),
              std::string::npos);
    // Its metadata still reads.
    EXPECT_EQ(CRMDecodeQueue::nativeDimensionsForCRMFileAtURL(dir_ / "clip.crm"), (avm::AVMSize{8, 4}));

    // An rmf movie is loaded but never configured.
    const fs::path rmf = write(syntheticMovie(8, 4, 1), "clip.rmf");
    auto rmfQueue = CRMDecodeQueue::decodeQueueForCRMFileAtURL(rmf);
    ASSERT_TRUE(rmfQueue);
    EXPECT_FALSE(rmfQueue->imageDecoder()->configured());
    EXPECT_EQ(rmfQueue->decodedFrameAtIndex(0), nullptr);

    // Not a movie at all.
    writeFile(dir_ / "text.crm", Bytes{'h', 'e', 'l', 'l', 'o'});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CRMDecodeQueue::decodeQueueForCRMFileAtURL(dir_ / "text.crm"), nullptr);
    EXPECT_FALSE(CRMDecodeQueue::canLoadCRMFileAtURL(dir_ / "text.crm"));
    EXPECT_EQ(CRMDecodeQueue::totalFramesInCRMFileAtURL(dir_ / "text.crm"), 0u);
    EXPECT_TRUE(CRMDecodeQueue::metadataForCRMFileAtURL(dir_ / "text.crm").empty());
    ::testing::internal::GetCapturedStderr();
}

Bytes bytes8(std::uint8_t v) { return Bytes{v}; }
Bytes pair16(std::uint16_t a, std::uint16_t b) { return cat({be16(a), be16(b)}); }

// Tags in, metadata out: one row per rule of the table the media framework reads.
TEST_F(CrmDecodeTest, MetadataTable) {
    struct Row {
        const char* name;
        std::vector<Tag> tags;
        const char* key;
        std::optional<double> number;  // nullopt: the key must be absent
        const char* text = nullptr;
    };
    const Row rows[] = {
        {"recorded 24 NTSC text", {{0x10005, be16(24)}, {0x10006, be32(1)}}, cc::kHDFMediaMetadataPrettyFrameRate, {}, "23.98"},
        {"recorded 24 NTSC value", {{0x10005, be16(24)}, {0x10006, be32(1)}}, cc::kAVMNumericFrameRateKey, 24000.0 / 1001},
        {"recorded 25 text", {{0x10005, be16(25)}, {0x10006, be32(0)}}, cc::kHDFMediaMetadataPrettyFrameRate, {}, "25"},
        {"recorded 25 value", {{0x10005, be16(25)}, {0x10006, be32(0)}}, cc::kAVMNumericFrameRateKey, 25.0},
        {"playback only sets the rate", {{0x10003, be16(50)}, {0x10004, be32(0)}}, cc::kAVMNumericFrameRateKey, 50.0},
        {"both: rate is the recorded one", {{0x10005, be16(25)}, {0x10003, be16(50)}}, cc::kAVMNumericFrameRateKey, 25.0},
        {"both: text is the playback one", {{0x10005, be16(25)}, {0x10003, be16(50)}}, cc::kHDFMediaMetadataPrettyFrameRate, {}, "50"},
        {"gain 8000", {{0x60012, be16(8000)}}, cc::kHDFMediaGainValue, 0.0},
        {"gain 0xFFFF left out", {{0x60012, be16(0xFFFF)}}, cc::kHDFMediaGainValue, std::nullopt},
        {"tint -128 left out", {{0x60013, bytes8(0x80)}}, cc::kHDFMediaMetadataTintValue, std::nullopt},
        {"tint 3", {{0x60013, bytes8(3)}}, cc::kHDFMediaMetadataTintValue, 1.5},
        {"f-number 28/10", {{0x50003, pair16(28, 10)}}, cc::kHDFApetureFNumberValue, 2.8},
        {"f-number over 0 left out", {{0x50003, pair16(28, 0)}}, cc::kHDFApetureFNumberValue, std::nullopt},
        {"kelvin in mode 0", {{0x60006, bytes8(0)}, {0x60005, be16(5600)}}, cc::kHDFMediaMetadataKelvinTempValue, 5600.0},
        {"kelvin in mode 1 left out", {{0x60006, bytes8(1)}, {0x60005, be16(5600)}}, cc::kHDFMediaMetadataKelvinTempValue, std::nullopt},
        {"colour space 2", {{0x40004, bytes8(2)}}, cc::kHDFMediaMetadataVideoColorSpaceDefinition, 6.0},
        {"focal length", {{0x50001, be16(350)}}, cc::kHDFMediaMetadataFocalLengthValue, 35.0},
        {"tilt", {{0x70001, be16(8100)}}, cc::kHDFMediaMetadataVFXTilt, 10.0},
        {"ISO from 0x80002", {{0x80001, be32(1)}, {0x80002, be32(800)}, {0x60007, be32(400)}}, cc::kHDFMediaMetadataISOValue, 800.0},
        {"ISO falls back", {{0x80001, be32(1)}, {0x80002, be32(0xFFFFFFFF)}, {0x60007, be32(400)}}, cc::kHDFMediaMetadataISOValue, 400.0},
        {"anamorphic 1", {{0x30005, bytes8(1)}}, cc::kHDFMediaMetadataCameraLensAnamorphicValue, 1.33},
        {"camera model", {{0x30001, Bytes{'E', 'O', 'S'}}}, cc::kHDFMediaMetadataCameraModel, {}, "EOS"},
        {"bad UTF-8 left out", {{0x30001, Bytes{0xC3, 0x28}}}, cc::kHDFMediaMetadataCameraModel, std::nullopt},
        {"dimensions from the CRAW entry", {}, cc::kHDFMediaMetadataTotalFrames, 2.0},
        {"time code of record 0", {}, cc::kHDFMediaMetadataTextualStartTimecode, {}, "01:00:00:00"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = write(syntheticMovie(8, 4, 2, row.tags), "m" + std::to_string(index++) + ".crm");
        const avm::AVMOptions m = CRMDecodeQueue::metadataForCRMFileAtURL(path);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{8, 4}));
        if (row.text) {
            EXPECT_EQ(m.stringValue(row.key), std::string(row.text));
        } else if (row.number) {
            ASSERT_TRUE(m.doubleValue(row.key)) << row.key;
            EXPECT_NEAR(*m.doubleValue(row.key), *row.number, 1e-9);
        } else {
            EXPECT_FALSE(m.contains(row.key));
        }
    }
    // The frame-rate probes read at float precision.
    const fs::path ntsc = write(syntheticMovie(8, 4, 1, {{0x10005, be16(24)}, {0x10006, be32(1)}}), "ntsc.crm");
    EXPECT_EQ(CRMDecodeQueue::recordedFrameRateForCRMFileAtURL(ntsc), static_cast<double>(24000.0f / 1001.0f));
    EXPECT_EQ(CRMDecodeQueue::playbackFrameRateForCRMFileAtURL(ntsc), 0.0);
}

}  // namespace
}  // namespace rawbench

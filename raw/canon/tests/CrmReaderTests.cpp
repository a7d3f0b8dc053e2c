// The Canon RAW reader over synthetic movies: the listed essence and its scale, the track
// length, and the frames an output delivers for a range of interest (the end frame
// not included), each stamped with its frame's time in the clip.

#include <gtest/gtest.h>

#include <cmath>

#include "CrmBoxWriter.hpp"
#include "canon/CRMMediaURLReader.hpp"
#include "canon/CRMVideoMediaEssence.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "canon/CRMDecodeQueue.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "testsupport/FFprobe.hpp"

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using namespace rawbench::crmtest;

namespace rawbench {
namespace {

class CrmReaderTest : public ::testing::Test {
protected:
    fs::path write(MovieRecipe recipe, const std::string& name = "clip.crm") {
        const fs::path path = folder_.path() / name;
        writeFile(path, movie(recipe));
        return path;
    }
    static MovieRecipe at25(std::uint16_t w, std::uint16_t h, std::uint32_t frames) {
        return syntheticMovie(w, h, frames, {{0x10005, be16(25)}, {0x10006, be32(0)}});
    }
    testsupport::TemporaryFolder folder_{"crmreader"};
};

std::shared_ptr<avm::AVMMediaEssence> outputOfSize(avm::AVMSize size) {
    auto essence = CRMVideoMediaEssence::mediaEssence();
    essence->setDimensions(size);
    return essence;
}

TEST_F(CrmReaderTest, ListsTheEssenceAtTheScaleTheOptionsAsk) {
    MovieRecipe recipe = at25(8, 4, 1);
    recipe.crawExtra = crawVisualFields(4096, 2160);
    auto reader = CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(write(recipe));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->cachedMetadata().empty());
    struct Case {
        const char* name;
        avm::AVMOptions options;
        std::int64_t scale;
        avm::AVMSize size;
    };
    const Case cases[] = {
        {"0.3", {{cc::kAVMScaleFactorKey, 0.3}}, 4, {1024, 540}},
        {"0.5", {{cc::kAVMScaleFactorKey, 0.5}}, 2, {2048, 1080}},
        {"3.9", {{cc::kAVMScaleFactorKey, 3.9}}, 3, {4096.0 / 3, 720}},
        {"1920x1080", {{cc::kAVMOutputEssenceKey, outputOfSize({1920, 1080})}}, 2, {2048, 1080}},
        {"1024x540", {{cc::kAVMOutputEssenceKey, outputOfSize({1024, 540})}}, 4, {1024, 540}},
        {"larger than native", {{cc::kAVMOutputEssenceKey, outputOfSize({8192, 4320})}}, 1, {4096, 2160}},
        {"nothing", {}, 1, {4096, 2160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, c.options);
        ASSERT_EQ(list.size(), 1u);
        auto* essence = dynamic_cast<CRMVideoMediaEssence*>(list[0].get());
        ASSERT_NE(essence, nullptr);
        EXPECT_EQ(essence->scaleFactor(), c.scale);
        EXPECT_EQ(essence->dimensions(), c.size);
        EXPECT_EQ(essence->nativeDimensions(), (avm::AVMSize{4096, 2160}));
        EXPECT_EQ(essence->frameRate(), avm::AVMFrameRate::fpsForFloatingPointFrameRate(25));
    }
    // A CRM output essence asks 16 bits.
    const auto deep = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {{cc::kAVMOutputEssenceKey, outputOfSize({4096, 2160})}});
    EXPECT_EQ(deep[0]->formatId(), avm::kAVMPixelFormatB48r);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder_.path() / "none.crm"), nullptr);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(CrmReaderTest, RangeOfInterestDeliversItsFramesWithTheEndFrameExcludedStampedWithTheirTimesInTheClip) {
    struct Case {
        std::uint16_t rate;
        std::uint32_t clipFrames;
        avm::AVMMediaTimeRange range;
        std::vector<std::uint16_t> frames;
    };
    const std::vector<Case> cases{
        // Five frames from frame 10.
        {25, 20, avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(10, 25), avm::AVMTimeMake(5, 25)), {10, 11, 12, 13, 14}},
        // From 2 s at 24 fps: frame 48 on.
        {24, 60, avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(2, 1), avm::AVMTimeMake(3, 24)), {48, 49, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto reader = CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
            write(syntheticMovie(4, 2, c.clipFrames, {{0x10005, be16(c.rate)}, {0x10006, be32(0)}}),
                  "range" + std::to_string(c.rate) + ".crm"));
        ASSERT_TRUE(reader);
        const auto range = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
        EXPECT_DOUBLE_EQ(avm::AVMTimeGetSeconds(range.duration), static_cast<double>(c.clipFrames) / c.rate);

        reader->setMediaRangeOfInterest(c.range);
        const avm::AVMOptions sixteen{{cc::kAVMDesiredOutputBitDepthKey, 16}};
        auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, sixteen);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_TRUE(reader->addOutput(outputs[0]));
        std::vector<std::uint16_t> frames, stampedFrames;
        while (auto buffer = outputs[0]->nextMediaBuffer()) {
            auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
            ASSERT_TRUE(media && media->imageBuffer());
            const std::uint8_t* p = media->imageBuffer()->baseAddress();
            frames.push_back(static_cast<std::uint16_t>(((p[0] << 8) | p[1]) / 7));  // red of pixel 0 is 7 x frame
            const double seconds = avm::AVMTimeGetSeconds(media->sampleBuffer()->timingInfo().presentationTimeStamp);
            stampedFrames.push_back(static_cast<std::uint16_t>(std::lround(seconds * c.rate)));
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(stampedFrames, c.frames) << "each buffer is stamped with its frame's time in the clip";
        EXPECT_TRUE(outputs[0]->readingHasEnded());
        EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    }

    // Without a range every frame comes, then the end.
    auto whole = CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(write(at25(4, 2, 20)));
    auto all = whole->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_TRUE(whole->addOutput(all[0]));
    int count = 0;
    while (all[0]->nextMediaBuffer()) ++count;
    EXPECT_EQ(count, 20);
}

TEST_F(CrmReaderTest, AnUnconfiguredDecoderEndsTheOutputAtOnce) {
    auto reader = CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(write(at25(4, 2, 3), "clip.rmf"));
    ASSERT_TRUE(reader);
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    EXPECT_TRUE(outputs[0]->readingHasEnded());
}

}  // namespace
}  // namespace rawbench

namespace rawbench {
namespace {

// A camera movie: a CRAW entry of the camera's own compression, frames that cannot be
// decoded here and header items that carry no rate. Its time scale and sample table
// time it, as they time it for ffprobe.
TEST(CanonCameraMovie, SizeRateFrameCountTrackRangeAndEssenceRateComeFromTheMovieBoxesAsFfprobeReadsThem) {
    testsupport::TemporaryFolder folder("crmcamera");
    struct Case {
        const char* name;
        std::uint32_t timeScale, delta, frames;
        std::uint16_t width, height;
    };
    for (const Case& c : {Case{"ntsc.crm", 24000, 1001, 12, 64, 36}, Case{"pal.crm", 2500, 100, 5, 48, 32}}) {
        SCOPED_TRACE(c.name);
        MovieRecipe recipe;
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            recipe.frames.push_back(Bytes(64, static_cast<std::uint8_t>(i)));
            recipe.records.push_back(Bytes(16, 0));
        }
        recipe.crawExtra = crawVisualFields(c.width, c.height, "Canon CRX");
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.timeScale = c.timeScale;
        recipe.frameDurations = {{c.frames, c.delta}};
        const fs::path path = folder.path() / c.name;
        writeFile(path, movie(recipe));

        const auto probe = testsupport::ffprobeJson(path);
        ASSERT_TRUE(probe);
        const nlohmann::json* video = nullptr;
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == "video") video = &stream;
        ASSERT_NE(video, nullptr);
        const std::string rateText = video->at("r_frame_rate").get<std::string>();
        const double probedRate = std::stod(rateText.substr(0, rateText.find('/'))) /
                                  std::stod(rateText.substr(rateText.find('/') + 1));
        EXPECT_DOUBLE_EQ(probedRate, static_cast<double>(c.timeScale) / c.delta);
        EXPECT_EQ(std::stoull(video->at("nb_frames").get<std::string>()), c.frames);

        const avm::AVMOptions m = CRMDecodeQueue::metadataForCRMFileAtURL(path);
        EXPECT_EQ(m.sizeValue(cc::kHDFMediaMetadataDimensions),
                  (avm::AVMSize{video->at("width").get<double>(), video->at("height").get<double>()}));
        EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataTotalFrames), c.frames);
        EXPECT_DOUBLE_EQ(m.doubleValue(cc::kAVMNumericRecordedFrameRateKey).value_or(0), probedRate);
        EXPECT_DOUBLE_EQ(m.doubleValue(cc::kHDFMediaMetadataFloatingPointFrameRate).value_or(0), probedRate);
        EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataFrameRate),
                  static_cast<std::uint64_t>(avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(probedRate)));
        EXPECT_NE(m.unsignedValue(cc::kHDFMediaMetadataFrameRate).value_or(0), 0u);

        auto reader = CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
        ASSERT_TRUE(reader);
        const auto range = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
        EXPECT_TRUE(range.isValid());
        EXPECT_NEAR(avm::AVMTimeGetSeconds(range.duration), std::stod(video->at("duration").get<std::string>()), 1e-3);
        const auto list = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        ASSERT_EQ(list.size(), 1u);
        auto* essence = dynamic_cast<CRMVideoMediaEssence*>(list[0].get());
        ASSERT_NE(essence, nullptr);
        EXPECT_EQ(essence->frameRate(), avm::AVMFrameRate::fpsForFloatingPointFrameRate(static_cast<float>(probedRate)));
        EXPECT_TRUE(avm::AVMFramesPerSecondsIsValid(essence->frameRate()));
    }
}

// A camera movie keeps its model, lens and ISO in the TIFF directories of its metadata box
// (CMT1 and CMT2, laid out as in Canon's CR3 stills): they are read whatever the frames
// are, in either byte order, and a directory cut short gives what lies inside it only.
TEST(CanonCameraMovie, ModelLensAndIsoComeFromTheTiffDirectoriesOfItsMetadataBox) {
    testsupport::TemporaryFolder folder("crmdirectories");
    const std::vector<TiffEntry> main{{0x010F, 2, 0, "Canon"}, {0x0110, 2, 0, "Canon EOS C70"}};
    const std::vector<TiffEntry> exif{{0x8827, 3, 800, {}}, {0xA434, 2, 0, "RF24-70mm F2.8 L IS USM"}};
    const std::vector<TiffEntry> highSpeed{{0x8827, 3, 65535, {}}, {0x8833, 4, 102400, {}}, {0xA434, 2, 0, "CN-E"}};
    Bytes cut = tiffDirectory(exif, false);
    cut.resize(cut.size() - 8);  // the lens text runs past the directory's end
    const std::string version = "CanonCRM0001";
    const Bytes cutBoxes = cat({box("CNCV", Bytes(version.begin(), version.end())), box("CMT1", tiffDirectory(main, false)),
                                box("CMT2", cut)});
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<std::string> model, lens;
        std::optional<std::uint64_t> iso;
    };
    const std::vector<Case> cases{
        {"little-endian", cameraMetadataBoxes(main, exif), "Canon EOS C70", "RF24-70mm F2.8 L IS USM", 800},
        {"big-endian, ISO beyond 65535", cameraMetadataBoxes(main, highSpeed, true), "Canon EOS C70", "CN-E", 102400},
        {"EXIF directory cut short", cutBoxes, "Canon EOS C70", std::nullopt, 800},
        {"no directories", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRecipe recipe;
        for (std::uint32_t i = 0; i < 3; ++i) {
            recipe.frames.push_back(Bytes(64, static_cast<std::uint8_t>(i)));
            recipe.records.push_back(Bytes(16, 0));
        }
        recipe.crawExtra = crawVisualFields(64, 36, "Canon CRX");
        recipe.width = 64;
        recipe.height = 36;
        recipe.metadataPayload = c.payload;
        const fs::path path = folder.path() / "A001C001_0101AB.CRM";
        writeFile(path, movie(recipe));
        const avm::AVMOptions m = CRMDecodeQueue::metadataForCRMFileAtURL(path);
        EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataCameraModel), c.model);
        EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataCameraLensModel), c.lens);
        EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataISOValue), c.iso);
        // The movie's own facts stay as they were.
        EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataTotalFrames), 3u);
    }
}

TEST(CanonCameraMovie, ColourSpaceItemsNameTheirPrimariesWhereTheyHaveThem) {
    testsupport::TemporaryFolder folder("crmcolour");
    struct Case {
        std::int8_t canonSpace;
        std::int64_t videoSpace;
        const char* name;  // nullptr: no primaries of their own
    };
    for (const Case& c : {Case{0, 2, nullptr}, Case{1, 1, "bt709"}, Case{2, 6, "smpte170m"}, Case{3, 8, nullptr}}) {
        SCOPED_TRACE(static_cast<int>(c.canonSpace));
        const fs::path path = folder.path() / "colour.crm";
        fs::remove(path);
        writeFile(path, movie(syntheticMovie(4, 2, 1, {{0x40004, Bytes{static_cast<std::uint8_t>(c.canonSpace)}}})));
        const avm::AVMOptions m = CRMDecodeQueue::metadataForCRMFileAtURL(path);
        EXPECT_EQ(m.integerValue(cc::kHDFMediaMetadataVideoColorSpaceDefinition), c.videoSpace);
        if (c.name) {
            EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataAppleVideoColorSpaceDefinition), c.name);
            EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataVideoColorSpaceName), c.name);
        } else {
            EXPECT_FALSE(m.contains(cc::kHDFMediaMetadataAppleVideoColorSpaceDefinition));
            EXPECT_FALSE(m.contains(cc::kHDFMediaMetadataVideoColorSpaceName));
        }
    }
}

}  // namespace
}  // namespace rawbench

// The RED decode queues and clip information over synthetic clips: size and mode
// choice, pixel formats, cancellation, metadata tables, audio extraction read back by
// ffprobe, the Rocket card listing and factories, and OpenCL device choice on a
// machine without a GPU.
#include <gtest/gtest.h>

#include <future>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "red/REDAcceleratedDecodeQueues.hpp"
#include "red/tests/REDTestSupport.hpp"

namespace rawbench {
namespace {

namespace cc = outside::Crossconst;
using testing::TemporaryFolder;

// Short names for the modes the tables below expect, so that each case fits on one row.
constexpr std::int32_t DFRP = r3d::kModeFullPremium, DHRP = r3d::kModeHalfPremium, DQRG = r3d::kModeQuarterGood,
                       DERG = r3d::kModeEighthGood, DSRG = r3d::kModeSixteenthGood;

TEST(REDDecodeQueue, ScaleFactorTableGivesModeAndKeptFactor) {
    struct Case {
        std::uint64_t asked;
        std::int32_t mode;
        std::uint64_t kept;
    };
    // A factor that is not a supported power of two drops to the next lower one: 3 keeps 2, 7
    // keeps 4 and 15 keeps 8. Zero counts as full size, and everything above 16 stays at 16.
    const Case cases[] = {{0, DFRP, 1},  {1, DFRP, 1},  {2, DHRP, 2},  {3, DHRP, 2},  {4, DQRG, 4},
                          {7, DQRG, 4},  {8, DERG, 8},  {15, DERG, 8}, {16, DSRG, 16}, {1000, DSRG, 16}};
    // One queue takes all the factors in turn, so each update must fully replace the mode and
    // factor left by the one before.
    REDDecodeQueue queue;
    for (const Case& c : cases) {
        queue.updateDecodeQueueScaleFactor(c.asked);
        EXPECT_EQ(queue.decodeMode(), c.mode) << c.asked;
        EXPECT_EQ(queue.scaleFactor(), c.kept) << c.asked;
    }
}

TEST(REDDecodeQueue, OptionsPickTheDecodedSize) {
    TemporaryFolder dir;
    const auto dci = testing::writeClip(dir / "dci.R3D", testing::clipWithFrames(4096, 2160, 1));
    const auto six = testing::writeClip(dir / "six.R3D", testing::clipWithFrames(6144, 3240, 1));
    struct Case {
        const char* name;
        std::filesystem::path clip;
        avm::AVMOptions options;
        std::int32_t mode;
        std::uint64_t factor;
    };
    // With a desired size the expected factor follows the ratio of native to desired size.
    // 4096/1920 is about 2.13, not a whole number, and the clip is decoded in full; 4096/1024 is
    // exactly 4; 6144/1024 is 6, which drops to the supported 4. A desired width of 0 lets the
    // scale key decide. Without either, the factor is 8, and the mode key alone does not change
    // that.
    const Case cases[] = {
        {"no options", dci, {}, DERG, 8},
        {"decode mode key, even NO", dci, {{kREDDecodeModeConfigurationKey, false}}, DERG, 8},
        {"1920x1080 on 4096x2160", dci, {{cc::kAVMDesiredOutputDimensionsValue, avm::AVMSize{1920, 1080}}}, DFRP, 1},
        {"1024x540 exact multiple", dci, {{cc::kAVMDesiredOutputDimensionsValue, avm::AVMSize{1024, 540}}}, DQRG, 4},
        {"1024x540 on 6144x3240", six, {{cc::kAVMDesiredOutputDimensionsValue, avm::AVMSize{1024, 540}}}, DQRG, 4},
        {"desired width 0 is ignored", dci,
         {{cc::kAVMDesiredOutputDimensionsValue, avm::AVMSize{0, 540}}, {cc::kAVMScaleFactorKey, 2.0}}, DHRP, 2},
        {"scale 0.5 truncates to full", dci, {{cc::kAVMScaleFactorKey, 0.5}}, DFRP, 1},
        {"scale 4", dci, {{cc::kAVMScaleFactorKey, 4.0}}, DQRG, 4},
        {"scale 20", dci, {{cc::kAVMScaleFactorKey, 20.0}}, DSRG, 16},
        {"negative scale reads as full", dci, {{cc::kAVMScaleFactorKey, -3.0}}, DFRP, 1},
    };
    for (const Case& c : cases) {
        // The name is streamed into each check because the rows share the same assertions; without
        // it a failure would not tell which options caused it.
        auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(c.clip, c.options);
        ASSERT_NE(queue, nullptr) << c.name;
        EXPECT_EQ(queue->decodeMode(), c.mode) << c.name;
        EXPECT_EQ(queue->scaleFactor(), c.factor) << c.name;
    }
    // The decoded size is the native size divided by the kept factor: 4096/4 by 2160/4 is 1024 by
    // 540.
    auto quarter = REDDecodeQueue::decodeQueueForRedFileAtURL(dci, {{cc::kAVMScaleFactorKey, 4.0}});
    EXPECT_EQ(quarter->decodedVideoDimensions(), (avm::AVMSize{1024, 540}));
}

TEST(REDDecodeQueue, NativePixelFormatsAndTheirOrder) {
    // 15 and 16 sit on either side of the switch from the 8-bit to the 16-bit format.
    EXPECT_EQ(REDDecodeQueue::nativePixelFormatAtBitDepth(15), kREDFormatBGRA);
    EXPECT_EQ(REDDecodeQueue::nativePixelFormatAtBitDepth(16), kREDFormatB48r);
    std::vector<avm::FourCharCode> seen;
    REDDecodeQueue::enumerateNativePixelFormats([&](avm::FourCharCode f, bool&) { seen.push_back(f); });
    // The order matters as well as the content: the deeper format is offered first.
    EXPECT_EQ(seen, (std::vector<avm::FourCharCode>{kREDFormatB48r, kREDFormatBGRA}));
    seen.clear();
    // Setting stop in the callback ends the enumeration, so the second format must never be
    // delivered.
    REDDecodeQueue::enumerateNativePixelFormats([&](avm::FourCharCode f, bool& stop) {
        seen.push_back(f);
        stop = true;
    });
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(REDDecodeQueue::posterImagePixelFormatType(), 32u);
}

// Gives each test its own small clip in its own folder, so that tests can copy files beside it or
// open it several times without affecting one another.
class REDDecodeFixture : public ::testing::Test {
protected:
    // Six frames make 0 to 5 the valid indexes. Each frame has its own red level, which lets the
    // tests tell from a pixel which frame was decoded.
    void SetUp() override { clip = testing::writeClip(dir / "A001.R3D", testing::clipWithFrames(64, 32, 6)); }
    TemporaryFolder dir;
    std::filesystem::path clip;
};

TEST_F(REDDecodeFixture, EveryFormatDecodesIntoABufferOfThatFormat) {
    for (avm::FourCharCode format :
         {kREDFormatBGRA, kREDFormatARGB, kREDFormat2vuy, kREDFormatB48r, kREDFormatY416, kREDFormatB64a}) {
        // The format is part of the opening options, so every pass opens a new queue. Scale 2
        // turns the 64 by 32 clip into the 32 by 16 checked below.
        auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMScaleFactorKey, 2.0},
                                                                       {cc::kAVMFormatTypeKey, format}});
        ASSERT_NE(queue, nullptr);
        avm::AVMPixelBufferRef buffer;
        ASSERT_TRUE(queue->decodeFrameAtIndex(3, buffer)) << format;
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->pixelFormatType(), format);
        EXPECT_EQ(buffer->width(), 32);
        EXPECT_EQ(buffer->height(), 16);
    }
    // The red level of frame 3 is 3 × 256: the BGRA red byte is 3, the b48r red word 0x0300.
    auto bgra = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMScaleFactorKey, 1.0}});
    avm::AVMPixelBufferRef buffer;
    ASSERT_TRUE(bgra->decodeFrameAtIndex(3, buffer));
    // BGRA stores blue, green, red, alpha, so byte 2 is red and byte 3 is the opaque alpha.
    EXPECT_EQ(buffer->baseAddress()[2], 3);
    EXPECT_EQ(buffer->baseAddress()[3], 255);
    // This overload takes a scale and a bit depth instead of options; a depth of 16 leads to b48r,
    // as nativePixelFormatAtBitDepth answers.
    auto deep = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, 1.0, 16);
    avm::AVMPixelBufferRef wide;
    ASSERT_TRUE(deep->decodeFrameAtIndex(3, wide));
    EXPECT_EQ(wide->pixelFormatType(), kREDFormatB48r);
    // The b48r words are big-endian, so 0x0300 is stored as 0x03 followed by 0x00.
    EXPECT_EQ(wide->baseAddress()[0], 0x03);
    EXPECT_EQ(wide->baseAddress()[1], 0x00);
    // Past the last frame the decode fails.
    EXPECT_FALSE(bgra->decodeFrameAtIndex(6, buffer));
    // Index 6 is the first one past the clip's six frames. The call itself only answers false; the
    // reason is kept on the queue.
    ASSERT_TRUE(bgra->lastDecodeError().has_value());
}

TEST_F(REDDecodeFixture, DecodedImagesNeedAConverterExceptB48r) {
    auto bgra = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMScaleFactorKey, 1.0}});
    // A BGRA queue can fill a pixel buffer, as the test above shows, but yields no image object,
    // so callers of decodedFrameAtIndex must expect null.
    EXPECT_EQ(bgra->decodedFrameAtIndex(0), nullptr);
    // The format can be changed on an open queue, and the next decode follows it without reopening
    // the clip.
    bgra->setDecodedPixelFormat(kREDFormatARGB);
    auto argb = bgra->decodedFrameAtIndex(2);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb->pixelFormat(), kREDFormatARGB);
    // ARGB puts alpha at byte 0 and red at byte 1; frame 2 has the red level 2 × 256, whose 8-bit
    // value is 2.
    EXPECT_EQ(argb->pixelBuffer()->baseAddress()[0], 255);
    EXPECT_EQ(argb->pixelBuffer()->baseAddress()[1], 2);
    // b48r is the one format here that gives an image without going through a converter.
    bgra->setDecodedPixelFormat(kREDFormatB48r);
    auto deep = bgra->decodedFrameAtIndex(2);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->pixelFormat(), kREDFormatB48r);
}

TEST_F(REDDecodeFixture, AsynchronousDecodesAnswerEveryIndexInARGB) {
    auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMFormatTypeKey, kREDFormatARGB},
                                                                   {cc::kAVMScaleFactorKey, 4.0}});
    // The answer arrives through a callback, so the test waits on a future. A promise accepts one
    // value only, and a second callback for the same request would throw.
    std::promise<REDDecodeQueue::ImagesByIndex> done;
    queue->asynchronuslyDecodeFramesAtIndexes({1, 4, 5}, [&](REDDecodeQueue::ImagesByIndex images) { done.set_value(images); });
    const auto images = done.get_future().get();
    ASSERT_EQ(images.size(), 3u);
    for (const auto& [index, image] : images) {
        ASSERT_NE(image, nullptr);
        // Scale 4 turns 64 by 32 into 16 by 8.
        EXPECT_EQ(image->dimensions(), (avm::AVMSize{16, 8}));
        const std::uint8_t* p = image->pixelBuffer()->baseAddress();
        EXPECT_EQ(p[0], 255) << index;
        // The red byte equals the frame number, so an image filed under the wrong index fails here
        // even if the decodes finished out of order.
        EXPECT_EQ(p[1], index) << index;
    }
    // A poster caller asking for another format gets that format, converted, never a
    // buffer overrun from copying 4-byte pixels into it.
    queue->setDecodedPixelFormat(kREDFormatB48r);
    // A promise cannot be used twice, so the second request gets its own.
    std::promise<REDDecodeQueue::ImagesByIndex> deep;
    queue->asynchronuslyDecodeFramesAtIndexes({0}, [&](REDDecodeQueue::ImagesByIndex images) { deep.set_value(images); });
    const auto deepImages = deep.get_future().get();
    ASSERT_EQ(deepImages.size(), 1u);
    EXPECT_EQ(deepImages.begin()->second->pixelFormat(), kREDFormatB48r);
}

TEST_F(REDDecodeFixture, CancelledQueuesDecodeNothingButStillAnswer) {
    auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMFormatTypeKey, kREDFormatARGB}});
    // Cancelling comes before any decode, so what follows checks refusal of new work, not the
    // interruption of a running decode.
    queue->setCancelDecoding(true);
    avm::AVMPixelBufferRef buffer;
    EXPECT_FALSE(queue->decodeFrameAtIndex(0, buffer));
    EXPECT_EQ(queue->decodedFrameAtIndex(0), nullptr);
    // A refused decode must not leave the queue looking busy.
    EXPECT_FALSE(queue->activelyDecoding());
    // The callback still has to run, with an empty map. Otherwise a caller waiting for the answer,
    // like this test, would block forever.
    std::promise<std::size_t> done;
    queue->asynchronuslyDecodeFramesAtIndexes({0, 1}, [&](REDDecodeQueue::ImagesByIndex images) { done.set_value(images.size()); });
    EXPECT_EQ(done.get_future().get(), 0u);
}

TEST_F(REDDecodeFixture, ClipChecksFollowTheExtension) {
    // The two checks differ on letter case: canLoadClipFileAtURL accepts .r3d, while
    // clipFileCanBeLoadedFromFilePath takes only the upper-case form.
    const auto lower = dir / "B001.r3d";
    std::filesystem::copy_file(clip, lower);
    // The bytes are those of the good clip, so only the extension can be the cause of the refusal.
    const auto other = dir / "B001.mov";
    std::filesystem::copy_file(clip, other);
    EXPECT_TRUE(REDDecodeQueue::canLoadClipFileAtURL(lower));
    REDDecodeQueue queue;
    EXPECT_FALSE(queue.clipFileCanBeLoadedFromFilePath(lower.string()));
    EXPECT_TRUE(queue.clipFileCanBeLoadedFromFilePath(clip.string()));
    EXPECT_FALSE(REDDecodeQueue::canLoadClipFileAtURL(other));
    // A missing file gives the kREDUnset marker, which callers must test for before using the
    // result as a frame count.
    EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(dir / "none.R3D"), kREDUnset);
    EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(clip), 6u);
    EXPECT_EQ(REDDecodeQueue::decodeQueueForRedFileAtURL(other, 1.0, 8), nullptr);
    // Both factory overloads answer a clip they cannot open with null, so the result has to be
    // checked before use.
    EXPECT_EQ(REDDecodeQueue::decodeQueueForRedFileAtURL(dir / "none.R3D", {}), nullptr);
}

TEST(REDDecodeQueue, CameraClipsSayTheirFramesCannotBeDecoded) {
    TemporaryFolder dir;
    // The default layout has no sound. Its header still gives size, rate and frame count, which
    // are checked first; only the pictures are out of reach.
    const auto bytes = testing::cameraClip({});
    FILE* f = std::fopen((dir / "C001.R3D").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_TRUE(REDDecodeQueue::canLoadClipFileAtURL(dir / "C001.R3D"));
    EXPECT_EQ(REDDecodeQueue::nativeDimensionsForR3DFile(dir / "C001.R3D"), (avm::AVMSize{4096, 2160}));
    EXPECT_NEAR(REDDecodeQueue::videoFrameRateForR3DFile(dir / "C001.R3D"), 23.976, 0.001);
    EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(dir / "C001.R3D"), 10u);
    EXPECT_FALSE(REDDecodeQueue::clipFileAtURLHasAudio(dir / "C001.R3D"));
    auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(dir / "C001.R3D", {{cc::kAVMScaleFactorKey, 16.0}});
    // The queue opens all the same. That frames cannot be decoded shows up only when one is asked
    // for, together with a reason the caller can show.
    ASSERT_NE(queue, nullptr);
    avm::AVMPixelBufferRef buffer;
    EXPECT_FALSE(queue->decodeFrameAtIndex(0, buffer));
    // A failed decode leaves the caller's empty buffer reference null.
    EXPECT_EQ(buffer, nullptr);
    ASSERT_TRUE(queue->lastDecodeError().has_value());
    EXPECT_EQ(queue->lastDecodeError()->description, r3d::kCameraFrameMessage);
    std::promise<std::size_t> done;
    queue->asynchronuslyDecodeFramesAtIndexes({0}, [&](REDDecodeQueue::ImagesByIndex images) { done.set_value(images.size()); });
    // The asynchronous path reports the same failure by leaving the index out of the map, not by
    // adding a null image.
    EXPECT_EQ(done.get_future().get(), 0u);

    // A RED1 atom the container reader cannot make sense of does not load.
    std::vector<std::uint8_t> broken{0, 0, 0, 0x20, 'R', 'E', 'D', '1'};
    // Zero padding leaves an atom that has the RED1 name but no usable content, so recognising the
    // name alone is not enough to load a clip.
    broken.resize(64, 0);
    f = std::fopen((dir / "C002.R3D").c_str(), "wb");
    std::fwrite(broken.data(), 1, broken.size(), f);
    std::fclose(f);
    EXPECT_FALSE(REDDecodeQueue::canLoadClipFileAtURL(dir / "C002.R3D"));
}

// --- Clip information ---

TEST(REDClipInformation, CameraAndSensorTables) {
    struct Case {
        std::int64_t id;
        const char* name;
    };
    // Camera ids start at 1, so 0 is unknown here, whereas in the sensor table below 0 is a valid
    // entry.
    const Case cameras[] = {{1, "RED ONE"},    {2, "SCARLET"},          {3, "SCARLET-X"},         {4, "EPIC-M"},
                            {5, "EPIC-X"},     {6, "EPIC-X MONOCHROME"}, {7, "EPIC-M MONOCHROME"}, {8, "WEAPON CF"},
                            {9, "WEAPON MG"},  {10, "WEAPON FORGED"},    {11, "RAVEN"},            {12, "SCARLET-W"}};
    for (const Case& c : cameras) EXPECT_EQ(REDDecodeQueue::cameraModelForId(c.id), std::string(c.name));
    // These values lie just outside the table at both ends; an unknown id gives no name instead of
    // a placeholder.
    for (std::int64_t id : {0, 13, -1}) EXPECT_FALSE(REDDecodeQueue::cameraModelForId(id).has_value());
    const Case sensors[] = {{0, "MYSTERIUM 4.5K S35"},
                            {1, "MYSTERIUM-X 4.5K/5K S35"},
                            {2, "MYSTERIUM-X 3K 2/3"},
                            {3, "MYSTERIUM-X 5K S35 MONOCHROME"},
                            {4, "DRAGON 6K S35"},
                            {5, "DRAGON 6K S35 MONOCHROME"},
                            {6, "HELIUM 8K S35"},
                            {7, "DRAGON 8K VV"},
                            {8, "DRAGON 4.5K S35"},
                            {9, "DRAGON 5K S35"},
                            {10, "HELIUM 8K S35 MONOCHROME"}};
    for (const Case& c : sensors) EXPECT_EQ(REDDecodeQueue::sensorNameForId(c.id), std::string(c.name));
    for (std::int64_t id : {11, -1}) EXPECT_FALSE(REDDecodeQueue::sensorNameForId(id).has_value());

    TemporaryFolder dir;
    // An empty optional means that the metadata must lack the key, since stringValue then answers
    // with an empty optional as well.
    struct ClipCase {
        std::vector<std::pair<std::string, std::string>> items;
        std::optional<std::string> camera;
        std::optional<std::string> sensor;
    };
    // The third row gives a name and a conflicting id for both camera and sensor: the written name
    // wins, and the id tables serve only when no name is present. Id 13 is not in the table, so no
    // camera entry appears.
    const ClipCase clips[] = {
        {{{"camera_model_id", "12"}}, "SCARLET-W", std::nullopt},
        {{{"camera_model_id", "13"}}, std::nullopt, std::nullopt},
        {{{"camera_model", "KOMODO 6K"}, {"camera_model_id", "1"}, {"sensor_name", "CUSTOM"}, {"sensor_id", "3"}},
         "KOMODO 6K", "CUSTOM"},
        {{{"sensor_id", "3"}}, std::nullopt, "MYSTERIUM-X 5K S35 MONOCHROME"},
    };
    for (const ClipCase& c : clips) {
        auto synthetic = testing::clipWithFrames(16, 8, 2);
        synthetic.items = c.items;
        // Each pass overwrites the same file, so the metadata has to come from the clip as it is
        // now, not from an earlier reading of that path.
        const auto path = testing::writeClip(dir / "M.R3D", synthetic);
        const auto metadata = REDDecodeQueue::clipMetadataForR3DFileAtURL(path);
        ASSERT_TRUE(metadata.has_value());
        EXPECT_EQ(metadata->stringValue(cc::kHDFMediaMetadataCameraModel), c.camera);
        EXPECT_EQ(metadata->stringValue(cc::kHDFMediaMetadataCameraSensor), c.sensor);
    }
}

// Fills a clip with one of every item the dictionary is built from, then opens a second clip whose
// frame rate is 0 to see which entries drop out.
TEST(REDClipInformation, MetadataDictionary) {
    TemporaryFolder dir;
    auto synthetic = testing::clipWithFrames(64, 32, 240, 23.976f);
    synthetic.timecode = "01:00:00:00";
    synthetic.uuid = "6A1B0C2D-0000-4000-8000-00000000A001";
    // The sidecar path is stored in the clip, and sidecarURLForR3DFileAtURL is expected to give
    // back this same path.
    synthetic.rmdPath = (dir / "A001.RMD").string();
    synthetic.recorded = {5600.0f, 1.5f, 800};
    synthetic.items = {{"dropped_frame_count", "2"}};
    // The mask has one bit per channel: 0x3 has two bits set and so gives the two channels checked
    // below.
    testing::addAudio(synthetic, 48000, 0x3, 10, 2002);
    const auto path = testing::writeClip(dir / "A001.R3D", synthetic);
    const auto metadata = REDDecodeQueue::clipMetadataForR3DFileAtURL(path);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->stringValue(cc::kHDFMediaMetadataManufacturer), "RED");
    EXPECT_EQ(metadata->unsignedValue(cc::kHDFMediaMetadataTotalFrames), 240u);
    // 240 frames at 23.976 frames per second last about 10.01 seconds. value_or(0) turns a missing
    // duration into a failed comparison.
    EXPECT_NEAR(metadata->doubleValue(cc::kHDFMediaMetadataDuration).value_or(0), 10.01, 0.001);
    EXPECT_EQ(metadata->sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{64, 32}));
    EXPECT_EQ(metadata->stringValue(cc::kHDFMediaMetadataTextualStartTimecode), "01:00:00:00");
    EXPECT_TRUE(metadata->contains(cc::kHDFMediaMetadataStartTCFrameNumber));
    EXPECT_EQ(metadata->stringValue(cc::kHDFMediaUUID), synthetic.uuid);
    EXPECT_EQ(metadata->unsignedValue(cc::kHDFMediaMetadataNumberOfLostFrames), 2u);
    EXPECT_EQ(metadata->doubleValue(cc::kHDFMediaMetadataISOValue), 800.0);
    const auto* info = metadata->dictionaryValue(cc::kHDFMediaMetadataAudioInfoDictionary);
    ASSERT_NE(info, nullptr);
    const auto* audio = info->dictionaryValue("0");
    ASSERT_NE(audio, nullptr);
    // Without an item stating the sample size, the depth is reported as 24.
    EXPECT_EQ(audio->unsignedValue(cc::kHDFMediaMetadataAudioBitDepth), 24u);  // no "sample_size" item
    EXPECT_EQ(audio->unsignedValue(cc::kHDFMediaMetadataAudioSampleRate), 48000u);
    EXPECT_EQ(audio->unsignedValue(cc::kHDFMediaMetadataNumberOfAudioChannels), 2u);
    EXPECT_EQ(REDDecodeQueue::sidecarURLForR3DFileAtURL(path), dir / "A001.RMD");
    std::vector<std::uint32_t> dropped;
    REDDecodeQueue::droppedFrameCountInR3dFileAtURL(path, [&](std::uint32_t n) { dropped.push_back(n); });
    // Comparing the whole list also checks that the callback ran exactly once.
    EXPECT_EQ(dropped, (std::vector<std::uint32_t>{2}));

    // With a frame rate of 0 the rate, the duration and the start frame number are left out
    // instead of being reported as 0. The audio dictionary is missing too, although the clip does
    // have audio blocks, so callers must not take its absence as proof of silence.
    auto still = testing::clipWithFrames(16, 8, 10, 0.0f);
    testing::addAudio(still, 48000, 0x1, 2, 100);
    const auto stillPath = testing::writeClip(dir / "S.R3D", still);
    const auto stillMetadata = REDDecodeQueue::clipMetadataForR3DFileAtURL(stillPath);
    ASSERT_TRUE(stillMetadata.has_value());
    for (const char* key : {cc::kHDFMediaMetadataFrameRate, cc::kHDFMediaMetadataDuration,
                            cc::kHDFMediaMetadataStartTCFrameNumber, cc::kHDFMediaMetadataAudioInfoDictionary})
        EXPECT_FALSE(stillMetadata->contains(key)) << key;
}

TEST(REDAudioExtraction, AuHeaderBytesAndFfprobeReadsBothFiles) {
    TemporaryFolder dir;
    struct Case {
        std::uint32_t rate;
        std::uint32_t mask;
        int channels;
        std::uint8_t rateBytes[4];
    };
    // The rate bytes are the big-endian form of the rate: 48000 is 0x0000BB80 and 96000 is
    // 0x00017700. The masks 0x3 and 0xF stand for two and four channels.
    const Case cases[] = {{48000, 0x3, 2, {0x00, 0x00, 0xBB, 0x80}}, {96000, 0xF, 4, {0x00, 0x01, 0x77, 0x00}}};
    for (const Case& c : cases) {
        auto synthetic = testing::clipWithFrames(16, 8, 4);
        // One sample per block: a block smaller than the 28-byte header.
        testing::addAudio(synthetic, c.rate, c.mask, 3, 1);
        const auto path = testing::writeClip(dir / ("A" + std::to_string(c.rate) + ".R3D"), synthetic);
        ASSERT_TRUE(REDDecodeQueue::clipFileAtURLHasAudio(path));
        const auto au = dir / ("out" + std::to_string(c.rate) + ".au");
        ASSERT_TRUE(REDDecodeQueue::extractAudioFromR3DFileAtURL(path, au));
        const auto bytes = testing::readBytes(au);
        // 28 header bytes, then 3 blocks of one 4-byte sample per channel: 52 bytes for two
        // channels and 76 for four.
        ASSERT_EQ(bytes.size(), 28u + 3u * static_cast<std::size_t>(c.channels) * 4u);
        // The .au header is a row of big-endian 32-bit fields: the magic, the data offset 28, the
        // data size given as unknown, encoding 5 for 32-bit linear PCM, the rate and the channel
        // count. The last four bytes are the annotation field, which brings the header to 28.
        const std::uint8_t header[28] = {0x2E, 0x73, 0x6E, 0x64, 0, 0, 0, 28, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                         0,    5,    c.rateBytes[0], c.rateBytes[1], c.rateBytes[2], c.rateBytes[3],
                                         0,    0,    0,    static_cast<std::uint8_t>(c.channels), 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(header, header + 28, bytes.begin())) << c.rate;
        // Block 1's first sample of channel 1 is (1000 × 65536 + 1), big-endian.
        const std::size_t at = 28 + static_cast<std::size_t>(c.channels) * 4 + 4;
        // 1000 × 65536 + 1 is 0x03E80001, stored as 03 E8 00 01. For two channels the sample
        // starts at 28 + 8 + 4 = 40: the header, all of block 0, then channel 0 of block 1.
        EXPECT_EQ(bytes[at], 0x03);
        EXPECT_EQ(bytes[at + 1], 0xE8);
        EXPECT_EQ(bytes[at + 3], 0x01);
        // An existing file is never replaced.
        EXPECT_FALSE(REDDecodeQueue::extractAudioFromR3DFileAtURL(path, au));
        // The refused call must not have truncated or touched the file that was there.
        EXPECT_EQ(testing::readBytes(au), bytes);
    }

    auto synthetic = testing::clipWithFrames(16, 8, 4);
    // 10 blocks of 480 samples give the 4800 samples per channel that ffprobe should count.
    testing::addAudio(synthetic, 48000, 0x3, 10, 480);
    const auto path = testing::writeClip(dir / "long.R3D", synthetic);
    ASSERT_TRUE(REDDecodeQueue::extractAudioFromR3DFileAtURL(path, dir / "long.au"));
    // The WAV appears as long.wav although long.au is passed, so the .au written just before does
    // not block it, and the loop below finds both files.
    ASSERT_TRUE(REDDecodeQueue::new_extractAudioFromR3DFileAtURL(path, dir / "long.au"));
    for (const char* name : {"long.au", "long.wav"}) {
        const auto probed = testing::probeAudio(dir / name);
        ASSERT_TRUE(probed.has_value()) << name;
        EXPECT_EQ(probed->channels, 2) << name;
        EXPECT_EQ(probed->sampleRate, 48000) << name;
        EXPECT_EQ(probed->samples, 4800) << name;
    }
    // The WAV holds the same samples, little-endian.
    const auto wav = testing::readBytes(dir / "long.wav");
    // A 44-byte WAV header, then 4800 samples of two 4-byte channels: 38444 bytes in total.
    ASSERT_EQ(wav.size(), 44u + 4800u * 2u * 4u);
    const std::size_t at = 44 + (480 * 2 + 1) * 4;  // block 1, sample 0, channel 1
    // The value checked in the .au above, 0x03E80001, now stored low byte first: 01 00 E8 03.
    EXPECT_EQ(wav[at], 0x01);
    EXPECT_EQ(wav[at + 2], 0xE8);
    EXPECT_EQ(wav[at + 3], 0x03);

    const auto silent = testing::writeClip(dir / "silent.R3D", testing::clipWithFrames(16, 8, 2));
    EXPECT_FALSE(REDDecodeQueue::clipFileAtURLHasAudio(silent));
    EXPECT_FALSE(REDDecodeQueue::extractAudioFromR3DFileAtURL(silent, dir / "silent.au"));
    // Extraction from a clip without sound must not leave an empty output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "silent.au"));
}

// --- RED Rocket ---

class REDRocketFixture : public ::testing::Test {
protected:
    // Sets up three cards whose position is their device number: 0 is outdated, 1 works and 2
    // fails to open. The tests below refer to them by these numbers.
    void SetUp() override {
        r3d::RocketCardDouble outdated;
        outdated.info.BoardModel = 2;
        outdated.info.DriverVersion[0] = 3;
        outdated.info.MinimumDriverVersion[0] = 4;
        outdated.info.FirmwareVersion[0] = 1;
        outdated.info.MinimumFirmwareVersion[0] = 2;
        // An outdated card still describes itself, so it can be listed with its versions even
        // though it cannot be used.
        outdated.openAnswer = r3d::kRocketOutdated;
        r3d::RocketCardDouble ready;
        ready.info.BoardModel = 1;
        ready.info.DriverVersion[0] = 5;
        r3d::RocketCardDouble broken;
        broken.info.BoardModel = 1;
        // An answer that means neither ready nor outdated; a card giving it is counted but not
        // listed.
        broken.openAnswer = 7;
        r3d::installRocketCards({outdated, ready, broken});
        clip = testing::writeClip(dir / "R001.R3D", testing::clipWithFrames(64, 32, 4));
    }
    // The installed cards are shared by the whole process, so without this reset later tests would
    // see them.
    void TearDown() override { r3d::installRocketCards({}); }
    TemporaryFolder dir;
    std::filesystem::path clip;
};

TEST_F(REDRocketFixture, EnumerationListsAnswers0And12Only) {
    // The total counts every installed card, including the one that fails, so it can be larger
    // than the number of cards enumerated below.
    EXPECT_EQ(REDDecodeQueue::totalAvailableRedRocketCards(), 3);
    struct Seen {
        std::int64_t device;
        std::optional<std::string> name;
        std::int32_t driver;
        bool usable;
    };
    std::vector<Seen> seen;
    REDDecodeQueue::enumerteRedRocketDeviceInformation(
        [&](std::int64_t device, const std::optional<std::string>& name, const std::int32_t* driver,
            const std::int32_t*, bool usable, bool&) { seen.push_back({device, name, driver[0], usable}); });
    ASSERT_EQ(seen.size(), 2u);
    // The name follows the board model: 2 gives RED Rocket X and 1 gives RED Rocket, while 0 and
    // 3, checked at the end, have none.
    EXPECT_EQ(seen[0].device, 0);
    EXPECT_EQ(seen[0].name, "RED Rocket X");
    EXPECT_EQ(seen[0].driver, 3);
    // Being listed does not mean being usable; callers have to look at the flag before opening the
    // card.
    EXPECT_FALSE(seen[0].usable);
    EXPECT_EQ(seen[1].device, 1);
    EXPECT_EQ(seen[1].name, "RED Rocket");
    EXPECT_TRUE(seen[1].usable);
    int calls = 0;
    REDDecodeQueue::enumerteRedRocketDeviceInformation(
        [&](std::int64_t, const std::optional<std::string>&, const std::int32_t*, const std::int32_t*, bool, bool& stop) {
            ++calls;
            stop = true;
        });
    // Setting stop on the first card keeps the second from being reported.
    EXPECT_EQ(calls, 1);

    std::vector<std::int32_t> problems;
    REDDecodeQueue::enumerateFirmwareAndDriverProblemsForRedRocketDeviceNumber(
        0, [&](const std::int32_t* d, const std::int32_t* md, const std::int32_t* f, const std::int32_t* mf) {
            problems = {d[0], md[0], f[0], mf[0]};
        });
    // The order is driver, minimum driver, firmware, minimum firmware. Card 0 is below the minimum
    // in both pairs: 3 under 4 and 1 under 2.
    EXPECT_EQ(problems, (std::vector<std::int32_t>{3, 4, 1, 2}));
    // Cleared so that an empty list afterwards proves that the callback did not run for the card
    // without problems.
    problems.clear();
    REDDecodeQueue::enumerateFirmwareAndDriverProblemsForRedRocketDeviceNumber(
        1, [&](const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*) { problems = {1}; });
    EXPECT_TRUE(problems.empty());
    EXPECT_FALSE(REDDecodeQueue::descriptionForBoardModel(0).has_value());
    EXPECT_FALSE(REDDecodeQueue::descriptionForBoardModel(3).has_value());
}

TEST_F(REDRocketFixture, FactorySizesAndDecodes) {
    struct Case {
        std::int64_t depth;
        double width;
        std::int64_t rowBytes;
        std::uint64_t frameBytes;
    };
    // A row is width × 3 bytes at 8 bits and width × 6 at 16. The frame size is then rounded up to
    // a multiple of 512: 5994 × 1080 is 6473520, which becomes 6473728, while 5760 × 1080 is
    // already a multiple and stays 6220800.
    const Case cases[] = {{8, 1920, 5760, 6220800}, {8, 1998, 5994, 6473728}, {16, 1920, 11520, 12441600}};
    for (const Case& c : cases) {
        auto queue = REDRocketDecodeQueue::decodeQueueForRedFileAtURL(clip, 1, c.depth, avm::AVMSize{c.width, 1080}, 4);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->bytesPerDecodedRow(), c.rowBytes);
        EXPECT_EQ(queue->alignedMemoryNeeds(), c.frameBytes);
        EXPECT_EQ(queue->alignedMemoryNeeds() % 512, 0u);
    }
    // The card that answered 12 and the one that fails do not open.
    EXPECT_EQ(REDRocketDecodeQueue::decodeQueueForRedFileAtURL(clip, 0, 16, avm::AVMSize{32, 16}, 4), nullptr);
    EXPECT_EQ(REDRocketDecodeQueue::decodeQueueForRedFileAtURL(clip, 2, 16, avm::AVMSize{32, 16}, 4), nullptr);

    // 'b48r' at depth 16 goes straight from the card to the caller, as the CPU decodes it.
    auto rocket = REDRocketDecodeQueue::decodeQueueForRedFileAtURL(clip, 1, 16, avm::AVMSize{32, 16}, 4);
    ASSERT_NE(rocket, nullptr);
    // No converter is made when the card's own output is already the format asked for.
    EXPECT_EQ(rocket->rocketConverter(), nullptr);
    avm::AVMPixelBufferRef fromCard;
    ASSERT_TRUE(rocket->decodeFrameAtIndex(2, fromCard));
    // Scale 2 on the 64 by 32 clip gives the 32 by 16 asked of the card, so the two results can be
    // compared byte for byte.
    auto cpu = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, 2.0, 16);
    avm::AVMPixelBufferRef fromCpu;
    ASSERT_TRUE(cpu->decodeFrameAtIndex(2, fromCpu));
    ASSERT_EQ(fromCard->pixelFormatType(), kREDFormatB48r);
    // Rows are compared one at a time, and only their 32 × 6 pixel bytes, because the two buffers
    // may have different row lengths and padding bytes carry no picture.
    for (int y = 0; y < 16; ++y)
        EXPECT_TRUE(std::equal(fromCard->baseAddress() + y * fromCard->bytesPerRow(),
                               fromCard->baseAddress() + y * fromCard->bytesPerRow() + 32 * 6,
                               fromCpu->baseAddress() + y * fromCpu->bytesPerRow()));
    // 8 bits through the converter into the asked format.
    auto eight = REDRocketDecodeQueue::decodeQueueForRedFileAtURL(clip, 1, 8, kREDFormatARGB, avm::AVMSize{16, 8}, 4);
    ASSERT_NE(eight, nullptr);
    avm::AVMPixelBufferRef argb;
    ASSERT_TRUE(eight->decodeFrameAtIndex(3, argb));
    EXPECT_EQ(argb->pixelFormatType(), kREDFormatARGB);
    // Byte 1 of ARGB is red, so the level of frame 3 has survived both the card and the converter.
    EXPECT_EQ(argb->baseAddress()[1], 3);
    EXPECT_FALSE(eight->decodeFrameAtIndex(9, argb));

    // The Rocket queue delivers pixel buffers only: it gives no image, and an asynchronous request
    // is answered with an empty map.
    EXPECT_EQ(rocket->decodedFrameAtIndex(0), nullptr);
    std::promise<std::size_t> answered;
    rocket->asynchronuslyDecodeFramesAtIndexes({0}, [&](REDDecodeQueue::ImagesByIndex images) { answered.set_value(images.size()); });
    EXPECT_EQ(answered.get_future().get(), 0u);
}

// --- OpenCL ---

TEST(REDOpenCLDecodeQueue, NoGpuMeansNoDeviceAndNoFrame) {
    cl_uint platforms = 0;
    // The test needs an OpenCL platform that offers no GPU. Without any platform it stops here,
    // before the device choice is tried.
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS) << "the OpenCL ICD loader finds no platform";
    ASSERT_GT(platforms, 0u);
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    EXPECT_EQ(REDOpenCLDecodeQueue::chooseDebayerDevice(platform, device), 10);

    TemporaryFolder dir;
    const auto clip = testing::writeClip(dir / "G.R3D", testing::clipWithFrames(64, 32, 2));
    auto queue = REDOpenCLDecodeQueue::decodeQueueForRedFileAtURL(clip, {{cc::kAVMScaleFactorKey, 4.0}});
    // Opening succeeds without a device; the lack of one is reported only by the decode calls.
    ASSERT_NE(queue, nullptr);
    // The factory returns a base pointer, so the cast confirms that it really built the OpenCL
    // queue and gives access to its own methods.
    auto* gpu = dynamic_cast<REDOpenCLDecodeQueue*>(queue.get());
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->decodedPixelFormat(), kREDFormatY416);
    bool called = false;
    EXPECT_EQ(gpu->gpuDecodeAndDebayerFrameAtIndex(0, [&](const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t) {
        called = true;
    }), 10);
    // The answer 10 from the device choice is passed on, and the frame callback is not called with
    // empty data.
    EXPECT_FALSE(called);
    // Since there is no device here either, getting 8 instead of 10 shows that a missing callback
    // is detected before a device is looked for.
    EXPECT_EQ(gpu->gpuDecodeAndDebayerFrameAtIndex(0, nullptr), 8);
    avm::AVMPixelBufferRef buffer;
    EXPECT_FALSE(gpu->decodeFrameAtIndex(0, buffer));
    EXPECT_EQ(gpu->decodedFrameAtIndex(0), nullptr);

    struct Case {
        const char* vendor;
        const char* device;
        bool intel;
    };
    // Either name is enough: the vendor Intel matches even with a device called Radeon, and the
    // device names match under another vendor. Letter case does not matter, as iris and hd
    // graphics show. A CPU name such as cpu-haswell does not match.
    const Case cases[] = {{"NVIDIA Corporation", "GeForce GTX 1080", false},
                          {"Intel(R) Corporation", "Radeon", true},
                          {"Apple", "Intel Iris Pro", true},
                          {"Apple", "iris", true},
                          {"Apple", "Intel HD Graphics 4000", true},
                          {"AMD", "hd graphics", true},
                          {"The pocl project", "cpu-haswell", false}};
    for (const Case& c : cases) EXPECT_EQ(isIntelOpenCL(c.vendor, c.device), c.intel) << c.device;
    // The mode sets the divisor: 4096 / 4 is 1024 and 2160 / 2 is 1080. A value that is no known
    // mode leaves the size unchanged.
    EXPECT_EQ(resultSize(4096, r3d::kModeQuarterGood), 1024u);
    EXPECT_EQ(resultSize(2160, r3d::kModeHalfGood), 1080u);
    EXPECT_EQ(resultSize(2160, 0x12345678), 2160u);
}

TEST(REDOpenCLDecodeQueue, DebayerStageRunsOnAnyOpenCLDevice) {
    // The stage itself is not tied to a GPU: on the CPU device it turns 16-bit RGB into y416.
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    // CL_DEVICE_TYPE_ALL accepts a CPU device, so this test can run on the machine where the test
    // above finds no GPU.
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int error = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    // Two pixels: white and black.
    const std::uint8_t raw[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> out;
    // The input is 2 pixels of three 16-bit words, 12 bytes; y416 has four words per pixel, which
    // makes the 16 bytes expected next.
    EXPECT_EQ(REDOpenCLDecodeQueue::debayerOnQueue(context, queue, raw, sizeof raw, 2, 1, r3d::kModeFullPremium, {}, out), 0);
    ASSERT_EQ(out.size(), 16u);
    // Output words are read low byte first.
    const auto word = [&](std::size_t i) { return out[2 * i] | (out[2 * i + 1] << 8); };
    EXPECT_EQ(word(0), 65535);         // alpha
    // In 16-bit video range white is 235 × 256 = 60160, black is 16 × 256 = 4096 and neutral
    // chroma is 128 × 256 = 32768. The tolerance of 2 leaves room for rounding in the device's
    // arithmetic.
    EXPECT_NEAR(word(1), 60160, 2);    // white luma at video range
    EXPECT_NEAR(word(2), 32768, 2);
    // Each pixel takes four words, so word 5 is the second word, the luma, of the second pixel.
    EXPECT_NEAR(word(5), 4096, 2);     // black luma
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

TEST(REDDecodeQueue, SdkInitialisedOncePerClassAndCallbacksOncePerJob) {
    // The counter covers the whole process and other tests raise it too, so only the difference is
    // checked.
    const std::uint64_t before = r3d::initializeSdkCallCount();
    // The class name must not be used by another test, or its first initialisation would already
    // have been counted.
    REDDecodeQueue::initialize("REDTestQueueClass");
    REDDecodeQueue::initialize("REDTestQueueClass");
    EXPECT_EQ(r3d::initializeSdkCallCount(), before + 1);

    TemporaryFolder dir;
    const auto path = testing::writeClip(dir / "J.R3D", testing::clipWithFrames(16, 8, 3));
    r3d::Clip clip(path.string());
    const std::uint64_t callbacks = r3d::AsyncDecoder::callbacksDelivered();
    // Atomic because the callback may run on a decoder thread. It is declared outside the
    // decoder's scope so that it outlives any callback.
    struct Lock {
        std::atomic<int> calls{0};
        std::atomic<int> status{-1};
    } lock;
    // 16 by 8 pixels at 6 bytes each, enough for a full-size frame of three 16-bit channels.
    std::vector<std::uint8_t> buffer(16 * 8 * 6);
    r3d::AsyncDecompressJob job;
    job.clip = &clip;
    job.frameNumber = 2;
    job.outputBuffer = buffer.data();
    job.outputBufferSize = buffer.size();
    job.privateData = &lock;
    // The callback captures nothing and reaches the counters through privateData, which therefore
    // has to stay valid until the job is finished.
    job.callback = [](r3d::AsyncDecompressJob* j, std::int32_t status) {
        auto* l = static_cast<Lock*>(j->privateData);
        l->calls++;
        l->status = status;
    };
    {
        r3d::AsyncDecoder decoder;
        ASSERT_EQ(decoder.open(2, true), 0);
        ASSERT_EQ(decoder.decodeForGpuSdk(job), 0);
        // A copy that differs only in its frame number, so the refusal can have no other cause; it
        // shares the counters, which would show a stray callback.
        r3d::AsyncDecompressJob refused = job;
        refused.frameNumber = 3;  // out of range: refused, no callback
        EXPECT_NE(decoder.decodeForGpuSdk(refused), 0);
        // The decoder is closed before the counters are read, so the checks below see the final
        // counts.
        decoder.close();
    }
    EXPECT_EQ(lock.calls.load(), 1);
    EXPECT_EQ(lock.status.load(), 0);
    // The process-wide count rises by one as well: the accepted job is counted and the refused one
    // is not.
    EXPECT_EQ(r3d::AsyncDecoder::callbacksDelivered(), callbacks + 1);
}

}  // namespace
}  // namespace rawbench

// The ARRI MXF reader and its output over clips of the synthetic MXF writer whose
// pictures are real ARRIRAW images, and MXF playback through the track reader.
#include <gtest/gtest.h>

#include <cmath>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>

#include "MediaTestSupport.hpp"
#include "arri/ARRAssetVolumeIOPipeline.hpp"
#include "arri/ARRMxfMediaURLReader.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "mxf/tests/MxfTestWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "services/RawbenchServices.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using Bytes = std::vector<std::uint8_t>;
using testing::MxfClipRecipe;
using testing::MxfColourItem;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

std::uint16_t sampleOfFrame(std::uint32_t f) { return static_cast<std::uint16_t>(100 + 30 * f); }

constexpr auto be16 = testing::appendBE16;
constexpr auto be32 = testing::appendBE32;

Bytes lutItem(std::uint32_t n, std::uint32_t tag) {
    Bytes b;
    for (int i = 0; i < 2; ++i) be32(b, tag);
    be16(b, 0);
    be16(b, 0);
    be32(b, tag);
    be32(b, 0);
    be32(b, 0);
    be16(b, n);
    be16(b, 36);
    Bytes d(36, 'd');
    std::memcpy(d.data() + 29, "lut", 3);
    b.insert(b.end(), d.begin(), d.end());
    for (std::uint64_t i = 0; i < std::uint64_t(n) * n * n * 3; ++i) be16(b, static_cast<std::uint32_t>(i));
    return b;
}

Bytes videoParams() {
    Bytes b;
    be32(b, 86);
    be16(b, 2);
    be16(b, 0);
    for (std::uint32_t i = 0; i < 19; ++i) be32(b, i);
    be16(b, 0);
    return b;
}

Bytes lookInformation() {
    Bytes b;
    be32(b, 1);
    be16(b, 0);
    be16(b, 0);
    be16(b, 4);
    Bytes name(64, 0);
    std::memcpy(name.data(), "look", 4);
    b.insert(b.end(), name.begin(), name.end());
    be16(b, 0);
    return b;
}

testing::MxfLabel lutLabel(std::uint8_t index) {
    testing::MxfLabel l = testing::mxflabels::arriLut3d;
    l[15] = index;
    return l;
}

// A clip whose frame f is flat with sample 100 + 30 f.
MxfClipRecipe clipRecipe(std::uint32_t frames) {
    MxfClipRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.frames = frames;
    auto header = testing::basicHeader(kWidth, kHeight);
    header.ProjectFps = 25000;
    header.Master_TC.TimeBase = 25;
    recipe.colourItems = {MxfColourItem{testing::mxflabels::arriHeaderItem, 0xFF01, header.serialized()}};
    recipe.picture = [](std::uint32_t f, std::uint8_t* out, std::size_t size) {
        const Bytes packed = testing::packMosaic(testing::flatMosaic(kWidth, kHeight, sampleOfFrame(f)), kWidth, kHeight);
        std::memcpy(out, packed.data(), std::min(size, packed.size()));
    };
    return recipe;
}

double redOf(const avm::AVMImageRef& image) {
    const auto& buffer = image->pixelBuffer();
    const std::uint8_t* p = buffer->baseAddress();  // 32 ARGB
    return p[1] * 257.0;
}

class ArriMxfReader : public ::testing::Test {
protected:
    void SetUp() override { mxf_log_init(MXF_LOG_ERROR, [](const char*, int) {}); }
    outside::mediatest::TemporaryFolder folder;
};

TEST_F(ArriMxfReader, RecognisesArriClipsOnly) {
    const fs::path clip = folder / "A001.MXF";
    testing::writeMxfClipFile(clipRecipe(3), clip);
    EXPECT_TRUE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(clip));
    fs::copy_file(clip, folder / "A001.mov");
    EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(folder / "A001.mov"));
    EXPECT_EQ(ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "A001.mov"), nullptr);
    const fs::path dnxhd = folder / "dnxhd.mxf";
    ASSERT_TRUE(outside::mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-frames:v", "2", "-c:v",
                                            "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p", dnxhd.string()}));
    EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(dnxhd));
    EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(folder / "missing.mxf"));
}

// The lens and camera items of an RDD 18 acquisition set in every frame reach the clip's
// metadata, each by its registered label: one item sits under a tag of the file's own,
// which only the primer entry for its label leads to; the rest under their RDD 18 tags.
TEST_F(ArriMxfReader, LensAndCameraItemsOfTheFramesReachTheMetadata) {
    const auto ul = [](std::initializer_list<std::uint8_t> tail) {
        testing::MxfLabel l{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0D, 0x04, 0x20};
        std::copy(tail.begin(), tail.end(), l.begin() + 10);
        return l;
    };
    const auto bytes = [](std::initializer_list<std::uint32_t> words, int width) {
        Bytes b;
        for (auto w : words)
            for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return b;
    };
    auto recipe = clipRecipe(2);
    recipe.lensItems = {
        {{}, 0x8000, bytes({0x8000}, 2)},   // iris: F16
        {{}, 0x8001, bytes({0x4A00}, 2)},   // focus position: 12.0 m as a half-precision number
        {{}, 0x8005, bytes({0x2A66}, 2)},   // actual focal length: about 0.05 m
        {{}, 0x8003, Bytes{1}},             // macro on
    };
    recipe.cameraItems = {
        {ul({0x01, 0x03, 0x01, 0x0A}), 0xFF40, bytes({1600}, 2)},  // ISO sensitivity under the file's own tag
        {{}, 0x810E, bytes({5600}, 2)},                            // white balance, kelvin
        {{}, 0x8108, bytes({172 * 60}, 4)},                         // shutter angle, minutes
        {{}, 0x8106, bytes({24000, 1001}, 4)},                      // capture rate, a rational
        {{}, 0x810A, bytes({0xFF38}, 2)},                           // master gain: -2 dB in 0.01 dB
    };
    const fs::path clip = folder / "rdd18.mxf";
    testing::writeMxfClipFile(recipe, clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    const auto metadata = reader->headerMetadata();
    EXPECT_EQ(metadata.integerValue("Iris"), 0x8000);
    EXPECT_DOUBLE_EQ(metadata.doubleValue("Focus Position (Image Plane)").value_or(0), 12.0);
    EXPECT_NEAR(metadata.doubleValue("Lens Zoom (Actual Focal Length)").value_or(0), 0.05, 1e-4);
    EXPECT_EQ(metadata.boolValue("Macro Setting"), true);
    EXPECT_EQ(metadata.integerValue("ISO Sensitivity"), 1600);
    EXPECT_EQ(metadata.integerValue("White Balance"), 5600);
    EXPECT_EQ(metadata.integerValue("Shutter Speed (Angle)"), 172 * 60);
    EXPECT_NEAR(metadata.doubleValue("Capture Frame Rate").value_or(0), 24000.0 / 1001, 1e-9);
    EXPECT_EQ(metadata.integerValue("Camera Master Gain Adjustment"), -200);
    EXPECT_FALSE(metadata.contains("Camera Knee Point"));  // not recorded
    // The header's own entries stay as they were.
    EXPECT_EQ(metadata.stringValue("Manufacturer"), "ARRI");
    EXPECT_EQ(metadata.integerValue("Width"), kWidth);

    // A clip whose frames carry no acquisition items has none of these entries.
    const fs::path plain = folder / "plain.mxf";
    testing::writeMxfClipFile(clipRecipe(2), plain);
    auto plainReader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(plain, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(plainReader, nullptr);
    EXPECT_EQ(plainReader->headerMetadata().integerValue("Iris"), 0x0400);  // the writer's default iris item
    EXPECT_FALSE(plainReader->headerMetadata().contains("ISO Sensitivity"));
}

TEST_F(ArriMxfReader, CutsAndDecodesFrames) {
    const fs::path clip = folder / "clip.mxf";
    auto recipe = clipRecipe(5);
    recipe.colourItems.push_back(MxfColourItem{lutLabel(2), 0xFF12, lutItem(3, 2)});
    recipe.colourItems.push_back(MxfColourItem{testing::mxflabels::arriVideoParamsV2, 0xFF20, videoParams()});
    const auto layout = testing::writeMxfClipFile(recipe, clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->frameCount(), 5u);
    EXPECT_EQ(reader->endFrame(), 4);
    const auto metadata = reader->headerMetadata();
    EXPECT_EQ(metadata.stringValue("Manufacturer"), "ARRI");
    EXPECT_EQ(metadata.unsignedValue("tcTimebase"), 25u);

    // The .ari frame: header, image, look block; the look offset follows the image.
    auto frame = reader->frameDataAtIndex(3);
    ASSERT_TRUE(frame.has_value());
    const std::uint64_t image = layout.pictureBytes;
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t((*frame)[at]) | std::uint32_t((*frame)[at + 1]) << 8 | std::uint32_t((*frame)[at + 2]) << 16 |
               std::uint32_t((*frame)[at + 3]) << 24;
    };
    const std::uint64_t block = le32(ARRI_HDR_LOOK_LUT_SIZE);
    EXPECT_EQ(frame->size(), 4096 + image + block);
    EXPECT_EQ(le32(ARRI_HDR_LOOK_LUT_OFFSET), 4096 + image);
    EXPECT_EQ(le32(ARRI_HDR_LOOK_LUT_MODE), 2u);
    EXPECT_EQ(le32(ARRI_HDR_IMAGE_DATA_OFFSET), 4096u);
    EXPECT_EQ(le32(ARRI_HDR_IMAGE_DATA_SIZE), image);
    const std::uint8_t* look = frame->data() + 4096 + image;
    EXPECT_EQ(std::memcmp(look, "ARILUT3D", 8), 0);
    std::uint8_t digest[16];
    unsigned length = 0;
    ASSERT_EQ(EVP_Digest(look + 36, block - 36, digest, &length, EVP_md5(), nullptr), 1);
    EXPECT_EQ(std::memcmp(look + 20, digest, 16), 0);
    // The reader's own header stays the clip's.
    EXPECT_NE(reader->header()[ARRI_HDR_LOOK_LUT_MODE], 2);

    EXPECT_FALSE(reader->rawFrameDataAtIndex(5).has_value());
    EXPECT_FALSE(reader->frameDataAtIndex(5).has_value());

    mediorb::services::ImagesByIndex images;
    reader->decodeRawFramesAtIndexes({4, 0, 99}, {}, [&](mediorb::services::ImagesByIndex result) { images = result; });
    ASSERT_EQ(images.size(), 2u);
    ASSERT_TRUE(images.count(0) && images.count(4));
    EXPECT_EQ(images[0]->dimensions(), (avm::AVMSize{kWidth, kHeight}));
    EXPECT_NEAR(redOf(images[0]), testing::processedValue(sampleOfFrame(0)), 300);
    EXPECT_NEAR(redOf(images[4]), testing::processedValue(sampleOfFrame(4)), 300);
}

TEST_F(ArriMxfReader, ColourOptionsChooseTheEmbeddedData) {
    auto recipe = clipRecipe(1);
    recipe.colourItems.push_back(MxfColourItem{lutLabel(0), 0xFF10, lutItem(2, 10)});
    recipe.colourItems.push_back(MxfColourItem{lutLabel(1), 0xFF11, lutItem(2, 11)});
    recipe.colourItems.push_back(MxfColourItem{testing::mxflabels::arriLookInformation, 0xFF30, lookInformation()});
    testing::writeMxfClipFile(recipe, folder / "luts.mxf");
    auto onlyLook = clipRecipe(1);
    onlyLook.colourItems.push_back(MxfColourItem{testing::mxflabels::arriLookInformation, 0xFF30, lookInformation()});
    testing::writeMxfClipFile(onlyLook, folder / "look.mxf");
    auto luts = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "luts.mxf", {{cc::kAVMOmitAudioKey, true}});
    auto lookOnly = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "look.mxf", {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(luts, nullptr);
    ASSERT_NE(lookOnly, nullptr);

    // Which record the entries copy: its first word tells (the LUT's tag), 1 for the look.
    const auto chosen = [](const std::shared_ptr<ARRMxfMediaURLReader>& reader, const avm::AVMOptions& settings) -> int {
        const auto options = ARRMxfMediaURLReader::colorDecodingOptionsFromMXFFile(reader->mxfFile(), settings);
        const avm::AVMBytes* bytes = options.bytesValue(kARREmbeddedLUTFileBuffer);
        if (!bytes) return -1;
        EXPECT_EQ(options.unsignedValue(kARREmbeddedLUTFileBufferSize), bytes->size());
        std::uint32_t word = 0;
        std::memcpy(&word, bytes->data(), 4);
        return static_cast<int>(word);
    };
    struct Case {
        bool lutsClip;
        avm::AVMOptions settings;
        int expected;
    };
    const std::vector<Case> cases = {
        {true, {{kARRColorDataSourceKey, 2}, {kARRLutBufferIndexToUseKey, 1u}}, 11},
        {true, {{kARRColorDataSourceKey, 2}, {kARRLutBufferIndexToUseKey, 7u}}, 10},
        {true, {}, 1},  // look information first
        {true, {{kARRColorDataSourceKey, 3}}, -1},
        {true, {{kARRColorDataSourceKey, 0}}, -1},
        {true, {{cc::kAVMColorTransformerKey, true}}, -1},
        {false, {{kARRColorDataSourceKey, 2}, {kARRLutBufferIndexToUseKey, 1u}}, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(chosen(cases[i].lutsClip ? luts : lookOnly, cases[i].settings), cases[i].expected) << "case " << i;
}

TEST_F(ArriMxfReader, OutputDeliversEveryFrameInOrder) {
    const fs::path clip = folder / "clip.mxf";
    testing::writeMxfClipFile(clipRecipe(5), clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    const auto range = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
    EXPECT_EQ(range.duration.timescale, 25000);
    EXPECT_EQ(range.duration.value, 5000);
    auto essences = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(essences.size(), 1u);

    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    std::vector<std::int64_t> stamps;
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
        auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
        ASSERT_NE(media, nullptr);
        stamps.push_back(media->sampleBuffer()->timingInfo().presentationTimeStamp.value);
    }
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{0, 1000, 2000, 3000, 4000}));
    EXPECT_TRUE(outputs[0]->readingHasEnded());
}

TEST_F(ArriMxfReader, ARangeFromTwoSecondsIsStampedFromFrame48) {
    const fs::path clip = folder / "clip24.mxf";
    MxfClipRecipe recipe = clipRecipe(60);
    auto header = testing::basicHeader(kWidth, kHeight);
    header.ProjectFps = 24000;
    header.Master_TC.TimeBase = 24;
    recipe.colourItems = {MxfColourItem{testing::mxflabels::arriHeaderItem, 0xFF01, header.serialized()}};
    testing::writeMxfClipFile(recipe, clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(2, 1), avm::AVMTimeMake(3, 24)));
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    std::vector<double> frames, pictures;
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
        auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
        ASSERT_NE(media, nullptr);
        const avm::AVMTime stamp = media->sampleBuffer()->timingInfo().presentationTimeStamp;
        frames.push_back(avm::AVMTimeGetSeconds(stamp) * 24.0);
        pictures.push_back(std::round((testing::sampleOfProcessed(media->imageBuffer()->baseAddress()[1] * 257.0) - 100.0) / 30.0));
    }
    EXPECT_EQ(frames, (std::vector<double>{48, 49, 50}));
    EXPECT_EQ(pictures, (std::vector<double>{48, 49, 50}));  // the stamped frames are the ones shown
}

// A clip whose decode queue cannot be configured (no ARRI frame header in its metadata)
// keeps the reason, and its output and frame decodes give nothing rather than frames
// of a decoder that was never set up.
TEST_F(ArriMxfReader, AConfigureFailureIsKeptAndNothingIsDecoded) {
    const fs::path clip = folder / "noheader.mxf";
    MxfClipRecipe recipe = clipRecipe(3);
    recipe.colourItems.clear();
    testing::writeMxfClipFile(recipe, clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    auto* output = dynamic_cast<ARRMxfVideoMediaReaderOutput*>(outputs[0].get());
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->configurationError());
    EXPECT_NE(output->configurationError()->message().find("No MXF records"), std::string::npos)
        << output->configurationError()->message();
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    // The reading fails with the reason, for the caller, not only for the log.
    ASSERT_TRUE(reader->error());
    EXPECT_EQ(reader->error()->message(), output->configurationError()->message());

    auto fresh = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(fresh, nullptr);
    bool answered = false;
    fresh->decodeRawFramesAtIndexes({0, 1}, {}, [&](mediorb::services::ImagesByIndex images) {
        answered = true;
        EXPECT_TRUE(images.empty());
    });
    EXPECT_TRUE(answered);
    ASSERT_TRUE(fresh->error());
    EXPECT_NE(fresh->error()->message().find("No MXF records"), std::string::npos) << fresh->error()->message();
}

TEST_F(ArriMxfReader, RecoversACutShortClipAndReportsItsSound) {
    auto recipe = clipRecipe(10);
    recipe.truncated = true;
    const fs::path clip = folder / "cut.mxf";
    testing::writeMxfClipFile(recipe, clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->frameCount(), 10u);
    mediorb::services::ImagesByIndex images;
    reader->decodeRawFramesAtIndexes({9}, {}, [&](mediorb::services::ImagesByIndex result) { images = result; });
    EXPECT_EQ(images.size(), 1u);
    // The clip carries AES3 sound and no audio reader was made.
    EXPECT_TRUE(reader->audioNeedsToBeExtracted());
    EXPECT_EQ(reader->fileURLForMediaType(avm::kAVMMediaTypeAudio), clip);

    auto silent = clipRecipe(2);
    silent.audioChannels = 0;
    testing::writeMxfClipFile(silent, folder / "silent.mxf");
    auto quiet = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "silent.mxf", {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(quiet->audioNeedsToBeExtracted());
    EXPECT_FALSE(quiet->fileURLForMediaType(avm::kAVMMediaTypeAudio).has_value());
}

// A sound reader that answers beginReading as told and counts the calls.
class ScriptedSoundReader : public avm::AVMMediaURLReader {
public:
    static inline std::atomic<bool> answer{false};
    static inline std::atomic<int> calls{0};
    bool beginReading() override {
        ++calls;
        return answer;
    }
};

TEST_F(ArriMxfReader, BeginReadingNeedsAnOutputAndIsPassedToTheSoundReader) {
    const fs::path clip = folder / "begin.mxf";
    testing::writeMxfClipFile(clipRecipe(2), clip);
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}});
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->beginReading()) << "nothing to read into";
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    EXPECT_TRUE(reader->beginReading()) << "no sound reader to ask";

    avm::AVMMediaURLReader::setAudioFileReaderFactory([](const fs::path& url, const avm::AVMOptions& options) {
        return std::static_pointer_cast<avm::AVMMediaURLReader>(
            avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<ScriptedSoundReader>(url, options));
    });
    reader->updateReaderForMediaType(avm::kAVMMediaTypeAudio, clip);
    for (const bool answer : {false, true}) {
        ScriptedSoundReader::answer = answer;
        ScriptedSoundReader::calls = 0;
        EXPECT_EQ(reader->beginReading(), answer);
        EXPECT_EQ(ScriptedSoundReader::calls, 1);
    }
    // The programs' reader of sound files, as the raw services install it.
    avm::AVMMediaURLReader::setAudioFileReaderFactory([](const fs::path& url, const avm::AVMOptions& options) {
        return std::static_pointer_cast<avm::AVMMediaURLReader>(
            outside::QuillonFFmpegToolbox::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options));
    });
}

class Collector : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::lock_guard lock(mutex_);
        starts_.push_back(frame->timeRange().start);
        auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame);
        const auto image = video ? video->coreVideoCapableImage() : nullptr;
        sizes_.push_back(image ? image->dimensions() : avm::AVMSize{0, 0});
        cv_.notify_all();
    }
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t, const std::function<void(bool)>&) override {
        enqueueFrame(frame);
    }
    std::vector<std::uint64_t> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return starts_.size() >= n; });
        return starts_;
    }
    // The picture sizes of the frames delivered once n have arrived (fewer after the bound).
    std::vector<avm::AVMSize> sizesOnceDelivered(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sizes_.size() >= n; });
        return sizes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint64_t> starts_;
    std::vector<avm::AVMSize> sizes_;
};

TEST_F(ArriMxfReader, PlaysThroughTheTrackReader) {
    registerRawbenchServices();
    const fs::path clip = folder / "play.mxf";
    testing::writeMxfClipFile(clipRecipe(4), clip);
    auto asset = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(clip);
    ASSERT_NE(asset, nullptr);
    // 25 frames a second: the timecode base counts whole frames, the rate thousandths.
    EXPECT_EQ(asset->naturalTimeRange().timeBase, avm::AVMTimeBaseMake(1000, 25000));
    EXPECT_EQ(asset->naturalTimeRange().duration, 4u);
    auto track = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front();
    EXPECT_EQ(track->naturalFrameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000));

    auto collector = std::make_shared<Collector>();
    auto reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<ARRVideoAssetTrackReader>(track, collector);
    reader->configureReaderWithVolumeAtURL(clip, {{cc::kAVMOmitAudioKey, true}}, nullptr);
    ASSERT_NE(reader->mxfReader(), nullptr);
    EXPECT_EQ(reader->rawVolume(), nullptr);
    for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
    auto starts = collector->waitFor(3);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(reader->decodedDimensions(), (avm::AVMSize{kWidth, kHeight}));  // no proxy mode: full size
    reader->haltReadOperations();
}

// The size the player sizes its views with is the size the frames arrive at, for every
// proxy setting it may pass (and one it may not: a factor with proxy mode off).
TEST_F(ArriMxfReader, DecodedDimensionsAreTheSizeFramesDecodeAt) {
    registerRawbenchServices();
    const fs::path clip = folder / "sizes.mxf";
    testing::writeMxfClipFile(clipRecipe(2), clip);
    auto track = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(clip)->tracksWithMediaType(avm::kAVMMediaTypeVideo).front();
    struct Case {
        std::string name;
        avm::AVMOptions proxy;
        avm::AVMSize size;
    };
    const std::vector<Case> cases = {
        {"none", {}, {kWidth, kHeight}},
        {"proxy off", {{kARRProxyModeKey, false}}, {kWidth, kHeight}},
        {"proxy off with a factor", {{kARRProxyModeKey, false}, {kARRProxyFactorKey, 2}}, {kWidth, kHeight}},
        {"proxy on without a factor", {{kARRProxyModeKey, true}}, {kWidth, kHeight}},
        {"factor 1 (half)", {{kARRProxyModeKey, true}, {kARRProxyFactorKey, 1}}, {kWidth / 2, kHeight / 2}},
        {"factor 2 (quarter)", {{kARRProxyModeKey, true}, {kARRProxyFactorKey, 2}}, {kWidth / 4, kHeight / 4}},
    };
    for (const auto& c : cases) {
        auto collector = std::make_shared<Collector>();
        auto reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<ARRVideoAssetTrackReader>(track, collector);
        reader->configureReaderWithVolumeAtURL(clip, c.proxy.merged({{cc::kAVMOmitAudioKey, true}}), nullptr);
        reader->readNextDataSegment();
        EXPECT_EQ(collector->sizesOnceDelivered(1), std::vector<avm::AVMSize>{c.size}) << c.name;
        EXPECT_EQ(reader->decodedDimensions(), c.size) << c.name;
        reader->haltReadOperations();
    }
}

}  // namespace
}  // namespace rawbench

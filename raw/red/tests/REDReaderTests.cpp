// The RED reader and its outputs, the Rocket reader, the playback pipeline and track
// reader, and the service provider, over synthetic clips.
#include <gtest/gtest.h>

#include <future>

#include "mediorb/services/RedServices.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "red/REDAcceleratedDecodeQueues.hpp"
#include "red/REDAssetIOPipeline.hpp"
#include "red/REDMediaURLReader.hpp"
#include "red/REDServicesProvider.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "services/RawbenchServices.hpp"

namespace rawbench {
namespace {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
using testing::TemporaryFolder;

// SetUp calls this before each fixture test, so an extracted audio file can be opened by the
// FFmpeg-based reader. The lambda casts its result because the factory hands back a pointer to the
// base reader type.
void installAudioReader() {
    avm::AVMMediaURLReader::setAudioFileReaderFactory([](const fs::path& url, const avm::AVMOptions& options) {
        return std::static_pointer_cast<avm::AVMMediaURLReader>(
            outside::QuillonFFmpegToolbox::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options));
    });
}

// The error code overload makes a folder that does not exist yield an empty list instead of an
// exception, which the audio test relies on for its "quiet" folder.
std::vector<fs::path> extractedFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("ExtractedR3DAudio-", 0) == 0) files.push_back(entry.path());
    return files;
}

// The red byte of a BGRA buffer's first pixel: the clip frame it came from.
int frameOf(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    // Gives -1 for a null buffer, another buffer type or a missing image, which no real frame
    // number can equal. Index 2 is red only in BGRA order, so this fits the buffers of videoOutput
    // and not ARGB ones.
    auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
    return media && media->imageBuffer() ? media->imageBuffer()->baseAddress()[2] : -1;
}

avm::AVMTime ptsOf(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    // A null or foreign buffer gives a default time, so a test should check the buffer itself
    // first.
    auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
    return media ? media->sampleBuffer()->presentationTimeStamp() : avm::AVMTime{};
}

// Plays back a fixed list of use counts, one for each newly read frame: 0 drops the frame, 1 shows
// it once, 2 shows it twice. Once the list is used up, each further frame counts once.
class ScriptedConverter : public avm::AVMFrameRateConverter {
public:
    explicit ScriptedConverter(std::vector<std::uint64_t> uses) : uses_(std::move(uses)) {}
    std::uint64_t usageRateForNewlyReadFrame() override { return next_ < uses_.size() ? uses_[next_++] : 1; }

private:
    std::vector<std::uint64_t> uses_;
    std::size_t next_ = 0;
};

class REDReaderFixture : public ::testing::Test {
protected:
    // The audio factory goes in before a test creates a reader. The clip is 64 by 32 with 30
    // frames, numbered 0 to 29; several tests below depend on that length. The temp folder is only
    // named here, not created.
    void SetUp() override {
        installAudioReader();
        auto synthetic = testing::clipWithFrames(64, 32, 30);
        testing::addAudio(synthetic, 48000, 0x3, 5, 2000);
        clip = testing::writeClip(dir / "A001.R3D", synthetic);
        temp = dir / "temp";
    }
    // Builds a full-size, 8-bit BGRA output and attaches it to the reader, so that frameOf can
    // read the frame number from a pixel. Each failure returns null, which the calling tests
    // assert on.
    std::shared_ptr<REDMediaReaderOutput> videoOutput(const std::shared_ptr<REDMediaURLReader>& reader) {
        auto input = REDVideoMediaEssence::mediaEssence();
        input->setScaleFactor(1);
        input->setFormatId(kREDFormatBGRA);
        auto outputs = reader->unattachedReaderOutputForMediaType(
            avm::kAVMMediaTypeVideo, {{cc::kAVMInputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(input)},
                                      {cc::kAVMDesiredOutputBitDepthKey, 8}});
        if (outputs.size() != 1) return nullptr;
        auto output = std::dynamic_pointer_cast<REDMediaReaderOutput>(outputs.front());
        if (!output || !reader->addOutput(output)) return nullptr;
        return output;
    }
    TemporaryFolder dir;
    fs::path clip;
    fs::path temp;
};

TEST_F(REDReaderFixture, AudioIsExtractedOncePerReaderUnlessOmitted) {
    auto first = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMTempDirectory, temp.string()}});
    auto second = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMTempDirectory, temp.string()}});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->extractedAudioFileURL().has_value());
    ASSERT_TRUE(second->extractedAudioFileURL().has_value());
    // Both readers share one clip and one temp folder, so each needs a file name of its own;
    // otherwise one extraction would overwrite the other and the count below would be 1.
    EXPECT_NE(*first->extractedAudioFileURL(), *second->extractedAudioFileURL());
    EXPECT_EQ(extractedFiles(temp).size(), 2u);
    ASSERT_NE(first->audioURLReader(), nullptr);
    std::vector<avm::AVMMediaType> types;
    first->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeAudio | avm::kAVMMediaTypeVideo, {},
                                                  [&](avm::AVMMediaType type, const avm::AVMEssenceList& list, bool&) {
                                                      // A callback with an empty list does not count, so a
                                                      // size of 2 means that both video and audio have
                                                      // essences.
                                                      if (!list.empty()) types.push_back(type);
                                                  });
    EXPECT_EQ(types.size(), 2u);

    // A folder apart from temp, where the two files extracted above would spoil the check for
    // emptiness.
    const auto quiet = dir / "quiet";
    // Two separate ways to get no audio: the omit flag with a folder given, and no folder at all.
    // The loop expects the same outcome from both.
    auto omitted = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
        clip, {{cc::kAVMTempDirectory, quiet.string()}, {cc::kAVMOmitAudioKey, true}});
    auto noFolder = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {});
    for (const auto& reader : {omitted, noFolder}) {
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->audioURLReader(), nullptr);
        EXPECT_FALSE(reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeAudio, {}).isValid());
        int audioEntries = 0;
        reader->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeAudio, {},
                                                       [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool&) {
                                                           // Adds up entries, not calls, so a callback for
                                                           // audio with an empty list still passes.
                                                           audioEntries += static_cast<int>(list.size());
                                                       });
        EXPECT_EQ(audioEntries, 0);
    }
    EXPECT_TRUE(extractedFiles(quiet).empty());
    EXPECT_EQ(first->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo), 16);
    // The audio depth is unset even though this reader did extract audio.
    EXPECT_EQ(first->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeAudio), avm::kAVMUnsetInteger);
    EXPECT_EQ(REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(dir / "none.R3D", {}), nullptr);
}

// Checks how a requested scale or output size becomes a decode scale, and that the listed
// dimensions are the clip size divided by that scale.
TEST(REDMediaURLReader, ListedScaleAndSize) {
    TemporaryFolder dir;
    const auto dci = testing::writeClip(dir / "dci.R3D", testing::clipWithFrames(4096, 2160, 2));
    const auto wide = testing::writeClip(dir / "wide.R3D", testing::clipWithFrames(4096, 1080, 2));
    auto hd = REDVideoMediaEssence::mediaEssence();
    hd->setDimensions(avm::AVMSize{1920, 1080});
    struct Case {
        fs::path clip;
        avm::AVMOptions options;
        std::int64_t scale;
        avm::AVMSize size;
    };
    // Requests below 1 are fractions: 0.3 is 1/3.33 and lands on 4, 0.1 is 1/10 and lands on 16. A
    // request of 2.7 goes down to 2. For the 1920 by 1080 output, 2 gives 2048 by 1080, which
    // still covers it, while 4 would give 1024 by 540. In the last row 1080 / 16 stays 67.5 and is
    // not rounded.
    const Case cases[] = {
        {dci, {{cc::kAVMScaleFactorKey, 0.3}}, 4, {1024, 540}},
        {dci, {{cc::kAVMScaleFactorKey, 0.1}}, 16, {256, 135}},
        {dci, {{cc::kAVMScaleFactorKey, 2.7}}, 2, {2048, 1080}},
        {dci, {{cc::kAVMOutputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(hd)}}, 2, {2048, 1080}},
        {dci, {}, 1, {4096, 2160}},
        {wide, {{cc::kAVMScaleFactorKey, 16.0}}, 16, {256, 67.5}},
    };
    for (const Case& c : cases) {
        // The reader is made without options; those of the case go to the listing call, so that
        // call alone decides the scale.
        auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(c.clip, {});
        ASSERT_NE(reader, nullptr);
        const auto list = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, c.options);
        ASSERT_EQ(list.size(), 1u);
        auto essence = std::dynamic_pointer_cast<REDVideoMediaEssence>(list.front());
        ASSERT_NE(essence, nullptr);
        EXPECT_EQ(essence->scaleFactor(), c.scale);
        EXPECT_EQ(essence->dimensions(), c.size);
        EXPECT_EQ(essence->pixelBitDepth(), 16);
    }
}

TEST_F(REDReaderFixture, RangeOfInterestDeliversItsFramesFromTimeZero) {
    auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {});
    ASSERT_NE(reader, nullptr);
    const auto track = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
    // 30 frames of 1000 ticks at 24000 ticks a second, which is 1.25 seconds at 24 frames a
    // second.
    EXPECT_EQ(track.duration.value, 30 * 1000);
    EXPECT_EQ(track.duration.timescale, 24000);
    auto output = videoOutput(reader);
    ASSERT_NE(output, nullptr);
    // 10 to 15 at 24 frames a second: five frames, 10 to 14.
    reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(10, 24), avm::AVMTimeMake(5, 24)));
    std::vector<int> frames;
    std::vector<std::int64_t> stamps;
    while (auto buffer = output->nextMediaBuffer()) {
        frames.push_back(frameOf(buffer));
        // Converted to a timescale of 24000, one frame is 1000 ticks. Stamps count from the start
        // of the range, so clip frame 10 carries stamp 0 and frame 14 carries 4000.
        stamps.push_back(avm::AVMTimeConvertScale(ptsOf(buffer), 24000).value);
    }
    EXPECT_EQ(frames, (std::vector<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{0, 1000, 2000, 3000, 4000}));
    EXPECT_TRUE(output->readingHasEnded());
    // Pulling again after the end keeps returning null and does not start over.
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
}

TEST_F(REDReaderFixture, FrameRateConverterSkipsAndRepeats) {
    auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {});
    auto output = videoOutput(reader);
    ASSERT_NE(output, nullptr);
    // The script drops frame 0, shows frame 1 twice and frame 2 once, which gives 1, 1, 2.
    output->setFrameRateConverter(std::make_shared<ScriptedConverter>(std::vector<std::uint64_t>{0, 2, 1}));
    std::vector<int> frames;
    std::vector<std::int64_t> stamps;
    // Exactly three pulls use up the script; a fourth would get the converter's default of 1 and
    // move on to frame 3.
    for (int i = 0; i < 3; ++i) {
        auto buffer = output->nextMediaBuffer();
        ASSERT_NE(buffer, nullptr);
        frames.push_back(frameOf(buffer));
        stamps.push_back(avm::AVMTimeConvertScale(ptsOf(buffer), 24000).value);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 1, 2}));
    // Stamps follow the buffers returned, not the clip frames: the dropped frame leaves no gap and
    // the repeated one gets a stamp of its own.
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{0, 1000, 2000}));
    EXPECT_EQ(output->remainingUsesOfCachedBuffer(), 0);
    EXPECT_EQ(output->framesReturned(), 3u);
}

TEST_F(REDReaderFixture, AFailedDecodeEndsTheOutputWithoutMovingOn) {
    auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {});
    auto output = videoOutput(reader);
    ASSERT_NE(output, nullptr);
    // The range covers frames 28 to 37 but the clip ends at 29. The third pull therefore fails in
    // the decode and not because the range is used up.
    reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(28, 24), avm::AVMTimeMake(10, 24)));
    EXPECT_NE(output->nextMediaBuffer(), nullptr);
    EXPECT_NE(output->nextMediaBuffer(), nullptr);
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);  // frame 30 does not exist
    // The position stays on the frame that failed; stepping past it would give 31.
    EXPECT_EQ(output->nextFrameToDecode(), 30u);
    EXPECT_TRUE(output->readingHasEnded());
}

TEST_F(REDReaderFixture, RocketReaderPicksAUsableCardOrNone) {
    r3d::RocketCardDouble outdated;
    outdated.openAnswer = r3d::kRocketOutdated;
    outdated.info.BoardModel = 2;
    r3d::RocketCardDouble ready;
    ready.info.BoardModel = 1;
    // The outdated card sits at index 0 and the ready one at index 1. The reader below asks for
    // device 0 and is expected to settle on 1.
    r3d::installRocketCards({outdated, ready});
    auto reader = REDRocketMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
        clip, {{std::string(mediorb::services::kRedRocketDeviceNumberKey), 0}, {cc::kAVMDesiredOutputBitDepthKey, 8}});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->desiredDeviceNumber(), 1u);
    EXPECT_EQ(reader->eightBitCVPixelFormatList(), (std::vector<avm::FourCharCode>{kREDFormatARGB}));
    auto output = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(output.size(), 1u);
    auto red = std::dynamic_pointer_cast<REDMediaReaderOutput>(output.front());
    ASSERT_NE(red, nullptr);
    // Without an output essence the card has no size to decode at: the CPU serves.
    EXPECT_EQ(std::dynamic_pointer_cast<REDRocketDecodeQueue>(red->decodeQueue()), nullptr);
    // 32 by 16 is half the clip's 64 by 32, which gives the card a size to decode at.
    auto hd = REDVideoMediaEssence::mediaEssence();
    hd->setDimensions(avm::AVMSize{32, 16});
    auto onCard = reader->unattachedReaderOutputForMediaType(
        avm::kAVMMediaTypeVideo, {{cc::kAVMOutputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(hd)}});
    ASSERT_EQ(onCard.size(), 1u);
    auto cardOutput = std::dynamic_pointer_cast<REDMediaReaderOutput>(onCard.front());
    ASSERT_NE(std::dynamic_pointer_cast<REDRocketDecodeQueue>(cardOutput->decodeQueue()), nullptr);
    // Only the card's output is attached; the CPU one above was just inspected for its queue.
    ASSERT_TRUE(reader->addOutput(cardOutput));
    auto buffer = cardOutput->nextMediaBuffer();
    ASSERT_NE(buffer, nullptr);

    // With no card that opens, the factory returns null instead of a reader that falls back to the
    // CPU.
    r3d::installRocketCards({outdated});
    EXPECT_EQ(REDRocketMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {}), nullptr);
    // The card list is set through a free function and does not belong to the fixture, so it is
    // emptied to keep these doubles out of later tests.
    r3d::installRocketCards({});
}

// --- Playback ---

class RecordingFrameManager : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    // The lock is needed because decoded frames can arrive on another thread while the test reads
    // the list.
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::lock_guard lock(mutex);
        starts.push_back(frame->timeRange().start);
    }
    // Records through the other overload, which has released the lock by the time the completion
    // runs; a completion may thus call delivered() without a deadlock. The completion may be
    // empty.
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t,
                      const std::function<void(bool)>& completion) override {
        enqueueFrame(frame);
        if (completion) completion(true);
    }
    // Returns a copy made under the lock, so the caller can compare it while more frames come in.
    std::vector<std::uint64_t> delivered() {
        std::lock_guard lock(mutex);
        return starts;
    }
    std::mutex mutex;
    std::vector<std::uint64_t> starts;
};

// The time base is the length of one frame, so the duration is a plain frame count. 23.976 becomes
// 1001/24000 of a second, as 24000 / 1001 is about 23.976, and 25 becomes 1000/25000.
TEST(REDAssetIOPipeline, CompositionTiming) {
    TemporaryFolder dir;
    const auto clip = testing::writeClip(dir / "T.R3D", testing::clipWithFrames(16, 8, 480, 23.976f));
    auto composition = REDAssetIOPipeline::assetForR3DFileAtURL(clip);
    ASSERT_NE(composition, nullptr);
    EXPECT_EQ(composition->naturalTimeRange().timeBase, avm::AVMTimeBaseMake(1001, 24000));
    EXPECT_EQ(composition->naturalTimeRange().duration, 480u);
    const auto tracks = composition->tracksWithMediaType(avm::kAVMMediaTypeVideo);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks.front()->naturalFrameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    EXPECT_EQ(tracks.front()->playbackFrameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    const auto pal = testing::writeClip(dir / "P.R3D", testing::clipWithFrames(16, 8, 10, 25.0f));
    EXPECT_EQ(REDAssetIOPipeline::assetForR3DFileAtURL(pal)->naturalTimeRange().timeBase, avm::AVMTimeBaseMake(1000, 25000));
    const auto mov = dir / "T.mov";
    // The bytes are the same as in the R3D clip, so the null below can come only from the file
    // name's extension.
    fs::copy_file(clip, mov);
    EXPECT_EQ(REDAssetIOPipeline::assetForR3DFileAtURL(mov), nullptr);
    EXPECT_EQ(REDAssetIOPipeline::assetForR3DFileAtURL({}), nullptr);
}

class REDTrackReaderFixture : public ::testing::Test {
protected:
    // The clip has 100 frames, 0 to 99. The flag is checked straight after the configure call, so
    // the completion has to run before that call returns; it also captures a local by reference.
    void SetUp() override {
        clip = testing::writeClip(dir / "V.R3D", testing::clipWithFrames(16, 8, 100));
        manager = std::make_shared<RecordingFrameManager>();
        reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<REDVideoAssetTrackReader>(nullptr, manager);
        bool configured = false;
        reader->configureReaderWithVolumeAtURL(clip, {{cc::kAVMFormatTypeKey, kREDFormatARGB}}, [&] { configured = true; });
        ASSERT_TRUE(configured);
        ASSERT_NE(reader->redDecodeQueue(), nullptr);
    }
    // Runs what the read queue holds and every decode it started.
    void settle() {
        // An empty block run synchronously on the read queue returns once the reads queued earlier
        // have run, and by then their decodes have been started.
        reader->readQueue().sync([] {});
        std::promise<void> drained;
        // Asks for no frames, so its callback serves purely as a marker behind the decodes already
        // started. This has to follow the sync above, or a read still waiting could start a decode
        // after the marker.
        reader->redDecodeQueue()->asynchronuslyDecodeFramesAtIndexes({}, [&](REDDecodeQueue::ImagesByIndex) { drained.set_value(); });
        drained.get_future().wait();
    }
    TemporaryFolder dir;
    fs::path clip;
    std::shared_ptr<RecordingFrameManager> manager;
    std::shared_ptr<REDVideoAssetTrackReader> reader;
};

TEST_F(REDTrackReaderFixture, ReadsAtTheHeadAndNothingPastTheEnd) {
    reader->readNextDataSegment();
    settle();
    EXPECT_EQ(manager->delivered(), (std::vector<std::uint64_t>{0}));
    std::promise<bool> moved;
    // Index 100 is one past the last frame. Moving there succeeds; the read that follows delivers
    // nothing, yet still advances the head to 101.
    reader->repositionReadHeadToFrameAtIndex(100, [&](bool ok) { moved.set_value(ok); });
    EXPECT_TRUE(moved.get_future().get());
    reader->readNextDataSegment();
    settle();
    EXPECT_EQ(manager->delivered().size(), 1u);
    EXPECT_EQ(reader->nextVideoFrameToDecode(), 101u);
    reader->haltReadOperations();  // returns: the group was left balanced

    // Synchronous pulls with a bypass.
    auto pull = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<REDVideoAssetTrackReader>(nullptr, manager);
    pull->configureReaderWithVolumeAtURL(clip, {{cc::kAVMFormatTypeKey, kREDFormatARGB}}, nullptr);
    pull->setNextVideoFrameToDecode(10);
    // From 10, skipping 5 lands on frame 15, and the head then stands at 16.
    auto frames = pull->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(5);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front()->timeRange().start, 15u);
    EXPECT_EQ(pull->nextVideoFrameToDecode(), 16u);
    // 98 + 5 is 103, past frame 99, so nothing comes back and the head ends at 101, not at 104.
    pull->setNextVideoFrameToDecode(98);
    EXPECT_TRUE(pull->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(5).empty());
    EXPECT_EQ(pull->nextVideoFrameToDecode(), 101u);
    // Frame 99 is the last: one pull returns it and the next returns an empty list.
    pull->setNextVideoFrameToDecode(99);
    EXPECT_EQ(pull->nextDecodedAndTransformedFrames().size(), 1u);
    EXPECT_TRUE(pull->nextDecodedAndTransformedFrames().empty());
    // The clip is 16 by 8, and an eighth of that is 2 by 1.
    EXPECT_EQ(pull->decodedDimensions(), (avm::AVMSize{2, 1}));  // no options: an eighth
}

TEST_F(REDTrackReaderFixture, HaltingWaitsForStartedDecodesAndIsFinal) {
    // There is no settle() before the halt, so the halt can meet reads that are still waiting or
    // decoding.
    for (int i = 0; i < 5; ++i) reader->readNextDataSegment();
    reader->haltReadOperations();
    // Every read submitted before the halt either delivered or never started a decode.
    const std::size_t afterHalt = manager->delivered().size();
    reader->readNextDataSegment();
    reader->readNextDataSegment();
    // Gives a read that wrongly got through the halt time to show up before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    settle();
    EXPECT_EQ(manager->delivered().size(), afterHalt);
    EXPECT_TRUE(reader->shutDownAllReading());
}

TEST(REDVideoAssetTrackReader, ScaleOptionReplacesTheQueuesChoice) {
    TemporaryFolder dir;
    const auto clip = testing::writeClip(dir / "S.R3D", testing::clipWithFrames(64, 32, 2));
    struct Case {
        double scale;
        std::int32_t mode;
        std::uint64_t factor;
    };
    // 0.5 asks for a half and gives factor 2; 0.2 is 1/5 and gives 8; 3.7 goes down to 2. The
    // decode mode has to agree with the factor.
    const Case cases[] = {{0.5, r3d::kModeHalfPremium, 2}, {0.2, r3d::kModeEighthGood, 8}, {3.7, r3d::kModeHalfPremium, 2}};
    for (const Case& c : cases) {
        auto reader = std::make_shared<REDVideoAssetTrackReader>();
        reader->configureReaderWithVolumeAtURL(clip, {{cc::kAVMScaleFactorKey, c.scale}}, nullptr);
        ASSERT_NE(reader->redDecodeQueue(), nullptr);
        EXPECT_EQ(reader->redDecodeQueue()->decodeMode(), c.mode) << c.scale;
        EXPECT_EQ(reader->redDecodeQueue()->scaleFactor(), c.factor) << c.scale;
    }
    // With a missing file the completion still runs but there is no decode queue. Reading and
    // halting must then still return, as a caller may not know that configuring failed.
    auto none = std::make_shared<REDVideoAssetTrackReader>();
    bool called = false;
    none->configureReaderWithVolumeAtURL(dir / "missing.R3D", {}, [&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(none->redDecodeQueue(), nullptr);
    none->readNextDataSegment();
    none->haltReadOperations();
}

TEST(REDAssetIOPipeline, FillingStartsNoReadOfARedTrackReader) {
    TemporaryFolder dir;
    const auto clip = testing::writeClip(dir / "F.R3D", testing::clipWithFrames(16, 8, 10));
    auto asset = REDAssetIOPipeline::assetForR3DFileAtURL(clip);
    auto pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset<REDAssetIOPipeline>(asset);
    ASSERT_NE(pipeline, nullptr);
    auto track = pipeline->trackPipelineForAssetTrack(asset->tracks().front(), clip, {});
    ASSERT_NE(track, nullptr);
    auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(track->trackReader());
    ASSERT_NE(reader, nullptr);
    pipeline->fillAllPipelinesToCapacity();
    // Lets a read that filling might have queued run first; without this the check of the head
    // could pass too early.
    reader->readQueue().sync([] {});
    EXPECT_EQ(reader->nextVideoFrameToDecode(), 0u);
    pipeline->closeAllPipelines();
    EXPECT_TRUE(reader->shutDownAllReading());
}

TEST(REDServices, RegisteredOnceAndAnsweredByTheReaders) {
    registerRawbenchServices();
    const auto first = mediorb::services::RedServices::current();
    // Registering again, directly or through the general function, must keep the same provider
    // object, hence the pointer comparison.
    registerRedServices();
    registerRawbenchServices();
    EXPECT_EQ(mediorb::services::RedServices::current(), first);
    // Registering null clears the entry. Registering RED again afterwards brings back the very
    // same object, not a new one.
    mediorb::services::RedServices::registerProvider(nullptr);
    EXPECT_FALSE(mediorb::services::RedServices::isRegistered());
    registerRedServices();
    EXPECT_EQ(mediorb::services::RedServices::current(), first);
    TemporaryFolder dir;
    auto synthetic = testing::clipWithFrames(32, 16, 12, 25.0f);
    testing::addAudio(synthetic, 48000, 0x1, 2, 100);
    const auto clip = testing::writeClip(dir / "S001.R3D", synthetic);
    auto red = mediorb::services::RedServices::current();
    EXPECT_TRUE(red->canLoadClipFileAtURL(clip));
    EXPECT_TRUE(red->clipFileAtURLHasAudio(clip));
    // 25.0 has an exact float value, so comparing for equality works here; 23.976 would not allow
    // it.
    EXPECT_EQ(red->videoFrameRateForR3DFile(clip), 25.0);
    EXPECT_TRUE(red->clipMetadataForR3DFileAtURL(clip).has_value());
    EXPECT_EQ(red->posterImagePixelFormatType(), 32u);
    auto queue = red->decodeQueueForRedFileAtURL(clip, {{cc::kAVMFormatTypeKey, 32}});
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->totalClipFrames(), 12u);
    // No scale option is given, so the 32 by 16 clip decodes at an eighth: 4 by 2.
    EXPECT_EQ(queue->decodedVideoDimensions(), (avm::AVMSize{4, 2}));
    auto asset = red->assetForR3DFileAtURL(clip);
    ASSERT_NE(asset, nullptr);
    EXPECT_NE(red->pipelineForAsset(asset), nullptr);
    auto trackReader = red->videoAssetTrackReaderWithAssetTrack(asset->tracks().front(), nullptr);
    // The cast goes to the interface in the services namespace, the type that users of the
    // provider see, and not to the concrete rawbench class.
    EXPECT_NE(std::dynamic_pointer_cast<mediorb::services::REDVideoAssetTrackReader>(trackReader), nullptr);
    EXPECT_NE(red->mediaFileReaderWithMediaVolumeAtURL(mediorb::services::RedServices::ReaderClass::REDMediaURLReader,
                                                       clip, {}),
              nullptr);
    EXPECT_TRUE(red->extractAudioFromR3DFileAtURL(clip, dir / "x.au"));
}

}  // namespace
}  // namespace rawbench

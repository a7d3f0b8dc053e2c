// The platform-file asset pipeline and its video reader over generated movies: the
// composition's tracks, every frame once in presentation order at the times ffprobe
// reports, exact repositioning, scaling, and files the platform layer cannot read.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "AppleAssetFixtures.hpp"
#include "PlaybackFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAppleAssetFileIOPipeline.hpp"
#include "playback/AVPAppleAssetVideoTrackReader.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace mediorb::playbacktests {
namespace {

struct Received {
    std::uint64_t index;
    double inTime;
    std::optional<int> pattern;
    avm::AVMSize size;
};

class RecordingFrameDelegate : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override { enqueueFrame(frame, 0, nullptr); }
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t,
                      const std::function<void(bool)>& completion) override {
        const auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame);
        const auto image = video ? video->coreVideoCapableImage() : nullptr;
        std::lock_guard guard(mutex_);
        frames_.push_back(Received{frame->timeRange().start, frame->naturalInTime(),
                                   image ? patternFrameOfARGB(image->pixelBuffer()) : std::nullopt,
                                   image ? image->dimensions() : avm::AVMSize{0, 0}});
        if (completion) completion(true);
    }
    std::vector<Received> frames() const {
        std::lock_guard guard(mutex_);
        return frames_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        frames_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> frames_;
};

std::shared_ptr<avm::AVMAsset> buildAsset(const fs::path& url) {
    std::promise<std::shared_ptr<avm::AVMAsset>> answer;
    auto future = answer.get_future();
    int calls = 0;
    AVPAppleAssetFileIOPipeline::asynchronuslyBuildAssetForMediaFileAtURL(url, [&](std::shared_ptr<avm::AVMAsset> asset) {
        ++calls;
        answer.set_value(std::move(asset));
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto asset = future.get();
    EXPECT_EQ(calls, 1);
    return asset;
}

struct ReaderUnderTest {
    std::shared_ptr<avm::AVMAsset> asset;
    std::shared_ptr<RecordingFrameDelegate> delegate = std::make_shared<RecordingFrameDelegate>();
    std::shared_ptr<AVPAppleAssetVideoTrackReader> reader;

    explicit ReaderUnderTest(const fs::path& url, const avm::AVMOptions& options = {}) {
        asset = buildAsset(url);
        if (!asset || asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).empty()) return;
        reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<AVPAppleAssetVideoTrackReader>(
            asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front(), delegate);
        bool configured = false;
        reader->configureReaderWithVolumeAtURL(url, options, [&] { configured = true; });
        EXPECT_TRUE(configured);
    }
    // Asks for `count` reads and waits until the read queue has run them.
    void read(int count) const {
        for (int i = 0; i < count; ++i) reader->readNextDataSegment();
        reader->readQueue().sync([] {});
    }
};

// Reader options with the look of the .cube text; nothing when the text is not a look.
std::optional<avm::AVMOptions> optionsWithLook(const char* cube) {
    const auto look = avm::AVMColorTransformer::colorTransformerFromCubeText(cube);
    if (!look) return std::nullopt;
    avm::AVMOptions options;
    options.set(outside::Crossconst::kAVMColorTransformerKey, avm::AVMOptionObject::make(*look));
    return options;
}

const MovieCase kMovies[] = {
    {"prores25", false, {25, 1}, 12},
    {"prores2997", false, {30000, 1001}, 10},
    {"h264-2398", true, {24000, 1001}, 14},
    {"h264-30", true, {30, 1}, 9},
};

class AppleAssetReaderMovies : public ::testing::TestWithParam<MovieCase> {
protected:
    TempFolder folder;
};

TEST_P(AppleAssetReaderMovies, GivesEveryFrameOnceInPresentationOrderAtFfprobeTimes) {
    const auto url = writeMovie(folder.path(), GetParam());
    const auto expected = ffprobeFrameTimes(url);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->size(), static_cast<std::size_t>(GetParam().frames));

    ReaderUnderTest test(url);
    ASSERT_TRUE(test.reader);
    // Two reads more than there are frames: the end gives nothing.
    test.read(GetParam().frames + 2);
    const auto frames = test.delegate->frames();
    ASSERT_EQ(frames.size(), expected->size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_EQ(frames[i].pattern, static_cast<int>(i)) << "frame " << i;
        EXPECT_NEAR(frames[i].inTime, (*expected)[i] - expected->front(), 1e-6) << "frame " << i;
    }
    EXPECT_EQ(test.reader->nextFrameToDecode(), expected->size());
}

TEST_P(AppleAssetReaderMovies, RepositionedReadHeadGivesTheFrameAskedFor) {
    const int count = GetParam().frames;
    const auto url = writeMovie(folder.path(), GetParam());
    ReaderUnderTest test(url);
    ASSERT_TRUE(test.reader);
    // Forward, backward, to the first and to the last frame.
    for (const int target : {count / 2, 2, 0, count - 1, 1}) {
        test.delegate->clear();
        int completions = 0;
        bool finished = false;
        test.reader->repositionReadHeadToFrameAtIndex(static_cast<std::uint64_t>(target), [&](bool done) {
            ++completions;
            finished = done;
        });
        test.read(2);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(finished);
        const auto frames = test.delegate->frames();
        const std::size_t wanted = target == count - 1 ? 1 : 2;
        ASSERT_EQ(frames.size(), wanted) << "target " << target;
        EXPECT_EQ(frames[0].index, static_cast<std::uint64_t>(target));
        EXPECT_EQ(frames[0].pattern, target);
        if (wanted == 2) {
            EXPECT_EQ(frames[1].pattern, target + 1);
        }
    }
}

// With a colour transform, frames are transformed beside the next decode: they still come in
// order, each once, and none decoded before a move of the read head comes after it.
TEST_P(AppleAssetReaderMovies, WithAColourTransformFramesComeInOrderAndNoneFromBeforeAMove) {
    const int count = GetParam().frames;
    const auto url = writeMovie(folder.path(), GetParam());
    // The identity look: the pattern of each frame still reads.
    const auto options = optionsWithLook("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_TRUE(options);
    ReaderUnderTest test(url, *options);
    ASSERT_TRUE(test.reader);
    // The frames handed out, once there are `n` (a bounded wait: they are transformed on
    // a queue of the reader's own).
    auto framesOnceThereAre = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test.delegate->frames().size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return test.delegate->frames();
    };
    auto moveTo = [&](int target) {
        bool finished = false;
        test.reader->repositionReadHeadToFrameAtIndex(static_cast<std::uint64_t>(target), [&](bool done) { finished = done; });
        test.reader->readQueue().sync([] {});
        EXPECT_TRUE(finished);
    };
    test.read(count);
    auto frames = framesOnceThereAre(std::size_t(count));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(frames[std::size_t(i)].index, static_cast<std::uint64_t>(i));
        EXPECT_EQ(frames[std::size_t(i)].pattern, i);
    }
    // Reads queued and the head moved at once: whatever came from before the move came
    // before the move was reported done, and after it only frames of the new place come.
    for (const int target : {count / 2, 1, count - 2}) {
        test.delegate->clear();
        for (int i = 0; i < 4; ++i) test.reader->readNextDataSegment();
        moveTo(target);
        const auto before = test.delegate->frames();
        for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i].index, before[i - 1].index + 1);
        test.delegate->clear();
        test.read(2);
        frames = framesOnceThereAre(2);
        ASSERT_EQ(frames.size(), 2u) << "target " << target;
        EXPECT_EQ(frames[0].pattern, target);
        EXPECT_EQ(frames[1].pattern, target + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, AppleAssetReaderMovies, ::testing::ValuesIn(kMovies),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(AppleAssetFileIOPipeline, CompositionHasThePlayableVideoTrackAndAudioIdsAfterTheVideoTracks) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"two-audio", false, {30000, 1001}, 6}, 2);
    const auto asset = buildAsset(url);
    ASSERT_TRUE(asset);
    const auto video = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo);
    const auto audio = asset->tracksWithMediaType(avm::kAVMMediaTypeAudio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(video[0]->trackID(), 0);
    EXPECT_EQ(audio[0]->trackID(), 1);
    EXPECT_EQ(audio[1]->trackID(), 2);
    // 29.97 is timed at 1001/30000 s a frame, whatever the movie's own timescale is.
    EXPECT_EQ(video[0]->naturalFrameRate(), (avm::AVMFramesPerSeconds{30000, 1000, 1001}));
    EXPECT_EQ(video[0]->naturalDimensions(), (avm::AVMSize{64, 36}));
    EXPECT_NEAR(asset->durationInSeconds(), 6 * 1001.0 / 30000.0, 0.05);
    ASSERT_TRUE(asset->mediaURL().has_value());
    EXPECT_EQ(*asset->mediaURL(), url);

    // The pipeline's track pipelines read video with this family's reader.
    auto pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset<AVPAppleAssetFileIOPipeline>(asset);
    const auto trackPipeline = pipeline->trackPipelineForAssetTrack(video[0], url, {});
    ASSERT_TRUE(trackPipeline);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPAppleAssetVideoTrackReader>(trackPipeline->trackReader()));
    pipeline->closeAllPipelines();
}

TEST(AppleAssetFileIOPipeline, AVideoTrackWithoutAStoredSampleDescriptionIsLeftOutButCountsForAudioIds) {
    TempFolder folder;
    testmedia::ProgramStreamOptions options;
    options.video.frameRate = {25, 1};
    options.video.frameCount = 6;
    options.audio.push_back(testmedia::AudioOptions{});
    const auto url = folder.path() / "program.mpg";
    ASSERT_TRUE(testmedia::writeMpegProgramStream(url, options).ok());
    const auto asset = buildAsset(url);
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).empty());
    const auto audio = asset->tracksWithMediaType(avm::kAVMMediaTypeAudio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->trackID(), 1);
}

TEST(AppleAssetFileIOPipeline, DurationTimescaleTimeBases) {
    struct Case {
        std::int32_t timescale;
        avm::AVMSecondsPerClockTicks base;
    };
    for (const Case& c : {Case{24000, avm::AVMTimeBaseMake(1000, 24000)}, Case{1000, avm::AVMTimeBaseMake(1000, 1000)},
                          Case{600, avm::AVMTimeBaseMake(1, 600)}, Case{0, avm::AVMTimeBaseMake(0, 0)}})
        EXPECT_EQ(AVPAppleAssetFileIOPipeline::timeBaseForDurationTimescale(c.timescale), c.base) << c.timescale;
}

TEST(AppleAssetFileIOPipeline, FilesThePlatformLayerCannotReadGiveNoAsset) {
    TempFolder folder;
    EXPECT_EQ(buildAsset(writeNotAMovie(folder.path())), nullptr);
    EXPECT_EQ(buildAsset(folder.path() / "missing.mov"), nullptr);
    // A movie cut short inside its header.
    const auto whole = writeMovie(folder.path(), {"whole", false, {25, 1}, 4});
    const auto cut = folder.path() / "cut.mov";
    {
        std::ifstream in(whole, std::ios::binary);
        std::ofstream out(cut, std::ios::binary);
        std::vector<char> bytes(200);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.write(bytes.data(), in.gcount());
    }
    const auto asset = buildAsset(cut);
    if (asset) {
        EXPECT_TRUE(asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).empty());
    }
}

TEST(AppleAssetVideoTrackReader, UnreadableFileConfiguresAReaderThatReadsNothing) {
    TempFolder folder;
    auto track = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 0,
                                                      avm::AVMTimeRangeMake(0, 10, avm::AVMTimeBaseMake(1, 25)));
    auto delegate = std::make_shared<RecordingFrameDelegate>();
    auto reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<AVPAppleAssetVideoTrackReader>(track, delegate);
    int handled = 0;
    reader->configureReaderWithVolumeAtURL(writeNotAMovie(folder.path()), {}, [&] { ++handled; });
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reader->playerItem(), nullptr);
    for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
    reader->readQueue().sync([] {});
    EXPECT_TRUE(delegate->frames().empty());
    EXPECT_EQ(reader->decodedDimensions(), (avm::AVMSize{0, 0}));
}

TEST(AppleAssetVideoTrackReader, AMovieCutShortGivesTheFramesItHoldsThenEnds) {
    TempFolder folder;
    constexpr int kFrames = 20;
    const auto url = writeMovieCutAfterItsHeader(folder.path(), {"cut", false, {25, 1}, kFrames}, 0.5);
    ReaderUnderTest test(url);
    ASSERT_TRUE(test.reader);
    test.read(kFrames + 2);
    const auto frames = test.delegate->frames();
    EXPECT_LT(frames.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pattern, static_cast<int>(i));
    // Moving back into what is there still works.
    test.delegate->clear();
    test.reader->repositionReadHeadToFrameAtIndex(1, nullptr);
    test.read(1);
    ASSERT_EQ(test.delegate->frames().size(), 1u);
    EXPECT_EQ(test.delegate->frames()[0].pattern, 1);
}

TEST(AppleAssetVideoTrackReader, ScaleFactorSizesEveryFrame) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"scaled", false, {25, 1}, 3});
    struct Case {
        double scale;
        avm::AVMSize size;
    };
    for (const Case& c : {Case{0.5, {32, 18}}, Case{1.0, {64, 36}}}) {
        avm::AVMOptions options;
        options.set(outside::Crossconst::kAVMScaleFactorKey, c.scale);
        ReaderUnderTest test(url, options);
        ASSERT_TRUE(test.reader);
        EXPECT_EQ(test.reader->decodedDimensions(), c.size);
        test.read(3);
        const auto frames = test.delegate->frames();
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& frame : frames) EXPECT_EQ(frame.size, c.size) << c.scale;
    }
}

TEST(AppleAssetVideoTrackReader, ColourTransformIsAppliedOnceToEveryFrameHandedOut) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"lut", false, {25, 1}, 4});
    // A 2-point cube that inverts every colour.
    const auto options = optionsWithLook("LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
    ASSERT_TRUE(options);
    ReaderUnderTest test(url, *options);
    ASSERT_TRUE(test.reader);
    const auto plain = AVPAssetPlayerItem::playerItemWithURL(url)->copyFrameAtIndex(2);
    ASSERT_TRUE(plain);
    // The same frame twice: the reader must not transform the picture it already did.
    for (int pass = 0; pass < 2; ++pass) {
        const auto frame = test.reader->videoFrameAtIndex(2);
        ASSERT_TRUE(frame);
        const auto& picture = frame->coreVideoCapableImage()->pixelBuffer();
        const int middle = (picture->height() / 2) * static_cast<int>(picture->bytesPerRow()) + picture->width() / 2 * 4;
        const int source = (plain->pixelBuffer->height() / 2) * static_cast<int>(plain->pixelBuffer->bytesPerRow()) +
                           plain->pixelBuffer->width() / 2 * 4;
        for (int c = 1; c < 4; ++c)
            EXPECT_NEAR(picture->baseAddress()[middle + c], 255 - plain->pixelBuffer->baseAddress()[source + c], 3)
                << "pass " << pass << " component " << c;
    }
}

// Pictures asked for out of order (back, far ahead, the last, the first, neighbours) are
// the frames asked for: each new reader enters the file at the key frame before the picture
// and decodes forward from there.
TEST(AppleAssetVideoTrackReader, PicturesAskedOutOfOrderAreTheFramesAskedFor) {
    TempFolder folder;
    for (const bool mp4 : {true, false}) {
        SCOPED_TRACE(mp4 ? "H.264" : "ProRes");
        const auto url = writeMovie(folder.path(), {mp4 ? "seek-h264" : "seek-prores", mp4, {25, 1}, 120});
        const auto item = AVPAssetPlayerItem::playerItemWithURL(url);
        ASSERT_TRUE(item);
        for (const std::uint64_t index : {90u, 10u, 119u, 0u, 45u, 46u, 44u, 80u}) {
            const auto frame = item->copyFrameAtIndex(index);
            ASSERT_TRUE(frame) << index;
            EXPECT_EQ(frame->index, index);
            EXPECT_EQ(patternFrameOfARGB(frame->pixelBuffer), static_cast<int>(index % 256)) << index;
        }
    }
}

// The reader's frames through a track pipeline into the frame-accurate player on a
// simulated 60 Hz clock: every frame once, in order, then the end once.
TEST(AppleAssetVideoTrackReader, PlaysThroughTheVideoFramePlayer) {
    TempFolder folder;
    constexpr int kFrames = 30;
    const auto url = writeMovie(folder.path(), {"frame-player", false, {30, 1}, kFrames});
    const auto asset = buildAsset(url);
    ASSERT_TRUE(asset);
    auto pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset<AVPAppleAssetFileIOPipeline>(asset);
    const auto trackPipeline =
        pipeline->trackPipelineForAssetTrack(asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front(), url, {});
    ASSERT_TRUE(trackPipeline);
    const auto reader = trackPipeline->trackReader();
    for (std::uint64_t i = 0; i < trackPipeline->channelMediaFrameLimit(); ++i) reader->readNextDataSegment();
    const auto player = AVPVideoFramePlayer::videoPlayerWithAppleVideoTrackPipeLine(trackPipeline, avm::AVMSize{64, 36});
    EXPECT_NEAR(player->playbackDuration(), 1.0, 1e-3);
    auto render = std::make_shared<RecordingRenderDelegate>();
    player->setVideoFrameRenderDelegate(render);
    std::atomic<int> ends{0};
    auto& center = outside::foundation::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kAVPPlaybackReachedTheEndMessage, player.get(), [&](const auto&) { ++ends; });
    SimulatedDisplayClock clock;
    auto refresh = [&] {
        reader->readQueue().sync([] {});
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        EXPECT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    ASSERT_TRUE(refreshUntilPlayerCanBegin(*player, refresh));
    render->clear();
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 150 && !player->pauseRendering(); ++i) refresh();
    center.removeObserver(token);
    std::vector<std::int64_t> order;
    for (const auto& shown : render->shown()) {
        const auto index = static_cast<std::int64_t>(std::llround(shown.inTime * 30.0));
        if (order.empty() || order.back() != index) order.push_back(index);
    }
    std::vector<std::int64_t> expected;
    for (int k = 1; k < kFrames; ++k) expected.push_back(k);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(player->pauseRendering());
    pipeline->closeAllPipelines();
}

}  // namespace
}  // namespace mediorb::playbacktests

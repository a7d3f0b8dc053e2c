// Whole clips played through real track pipelines on a simulated 60 Hz display clock. The
// test keeps the decoders ahead by running their queues before each refresh, as a decoder
// faster than real time would be; no test waits on the wall clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "PlaybackFixtures.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"
#include "playback/AVPImageVolumeVideoTrackReader.hpp"
#include "playback/AVPVideoFramePlayer.hpp"

namespace mediorb::playbacktests {
namespace {

namespace ffm = outside::QuillonFFmpegToolbox;
namespace foundation = outside::foundation;

struct PlayedClip {
    std::vector<std::int64_t> framesInOrder;  // frame index of every report while playing
    std::vector<int> firstRefreshOfFrame;     // the refresh at which each frame first showed
    int endNotifications = 0;
    bool pausedAtEnd = false;
    double location = 0;
    double duration = 0;
};

// Starts the player, plays until it pauses itself at the end (or refreshes run out) and
// records what the view was handed. `keepUp` runs the decoders' queued work.
PlayedClip play(const std::shared_ptr<AVPVideoFramePlayer>& player, double framesPerNaturalSecond, const std::function<void()>& keepUp,
                int maximumRefreshes) {
    PlayedClip result;
    auto render = std::make_shared<RecordingRenderDelegate>();
    player->setVideoFrameRenderDelegate(render);
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kAVPPlaybackReachedTheEndMessage, player.get(),
                                          [&](const foundation::Notification&) { ++result.endNotifications; });
    SimulatedDisplayClock clock;
    auto refresh = [&] {
        keepUp();
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        EXPECT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    EXPECT_TRUE(refreshUntilPlayerCanBegin(*player, refresh));
    render->clear();
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < maximumRefreshes && !player->pauseRendering(); ++i) {
        const std::size_t before = render->count();
        refresh();
        const auto shown = render->shown();
        for (std::size_t k = before; k < shown.size(); ++k) {
            const auto index = static_cast<std::int64_t>(std::llround(shown[k].inTime * framesPerNaturalSecond));
            // Past the last frame's end, before the duration, the last frame is reported again.
            if (!result.framesInOrder.empty() && result.framesInOrder.back() == index) continue;
            result.framesInOrder.push_back(index);
            if (static_cast<std::size_t>(index) >= result.firstRefreshOfFrame.size())
                result.firstRefreshOfFrame.resize(static_cast<std::size_t>(index) + 1, -1);
            if (result.firstRefreshOfFrame[static_cast<std::size_t>(index)] < 0)
                result.firstRefreshOfFrame[static_cast<std::size_t>(index)] = i;
        }
    }
    center.removeObserver(token);
    result.pausedAtEnd = player->pauseRendering();
    result.location = player->playbackLocation();
    result.duration = player->playbackDuration();
    return result;
}

// Every frame once, in order, frame k first shown within one refresh of 60 / rate x k.
void expectEveryFrameInOrderAtItsRate(const PlayedClip& played, int frames, double rate) {
    std::vector<std::int64_t> expected;
    for (int k = 1; k < frames; ++k) expected.push_back(k);  // frame 0 was on screen before playing
    EXPECT_EQ(played.framesInOrder, expected);
    for (int k = 1; k < frames && k < static_cast<int>(played.firstRefreshOfFrame.size()); ++k)
        EXPECT_NEAR(played.firstRefreshOfFrame[static_cast<std::size_t>(k)], 60.0 / rate * k, 1.01) << "frame " << k;
    EXPECT_EQ(played.endNotifications, 1);
    EXPECT_TRUE(played.pausedAtEnd);
    EXPECT_DOUBLE_EQ(played.location, played.duration);
}

// A generated two-second 30 fps movie of 64x36 read through the FFmpeg pipeline, its
// reader asked for a full read-ahead.
struct GeneratedMovie {
    std::shared_ptr<ffm::FFMAssetFileIOPipeline> pipeline;
    std::shared_ptr<ffm::FFMAssetTrackIOPipeline> trackPipeline;
    std::shared_ptr<avm::AVMAssetTrackReader> reader;

    explicit GeneratedMovie(const fs::path& folder, testmedia::Rational rate = {30, 1}, bool quickTime = true) {
        testmedia::QuickTimeOptions movie;
        movie.video.frameRate = rate;
        movie.video.frameCount = 60;
        movie.audio.clear();
        testmedia::Mp4Options mp4;
        mp4.video = movie.video;
        mp4.audio.clear();
        const auto written = quickTime ? testmedia::writeQuickTimeMovie(folder / "clip.mov", movie)
                                       : testmedia::writeMp4Movie(folder / "clip.mp4", mp4);
        EXPECT_TRUE(written.ok());
        if (!written.ok()) return;
        const fs::path path = written.value().path;
        const auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(path);
        EXPECT_TRUE(asset);
        if (!asset) return;
        pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
        // The view takes 8-bit pictures.
        const avm::AVMOptions options{{outside::Crossconst::kAVMDesiredOutputAVMPixelFormatKey,
                                       avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat32ARGB)}};
        const auto pipelines =
            pipeline->trackPipelinesForAssetTracks(asset->tracksWithMediaType(avm::kAVMMediaTypeVideo), path, options);
        EXPECT_EQ(pipelines.size(), 1u);
        if (pipelines.size() != 1) return;
        trackPipeline = std::dynamic_pointer_cast<ffm::FFMAssetTrackIOPipeline>(pipelines[0]);
        EXPECT_TRUE(trackPipeline);
        if (!trackPipeline) return;
        reader = trackPipeline->trackReader();
        for (std::uint64_t i = 0; i < trackPipeline->channelMediaFrameLimit(); ++i) reader->readNextDataSegment();
    }
    ~GeneratedMovie() {
        if (pipeline) pipeline->closeAllPipelines();
    }
    bool ok() const { return reader != nullptr; }
};

TEST(PlaybackIntegration, AGeneratedTwoSecondClipShowsEveryFrameInOrderAtItsRate) {
    TempFolder folder;
    const GeneratedMovie clip(folder.path());
    ASSERT_TRUE(clip.ok());
    const auto& trackPipeline = clip.trackPipeline;
    const auto& reader = clip.reader;
    reader->readQueue().sync([] {});
    ASSERT_EQ(trackPipeline->assetTrack()->channelAtIndex(0)->totalEnqueuedMediaFrames(),
              trackPipeline->channelMediaFrameLimit());

    const auto player = AVPVideoFramePlayer::videoPlayerWithFFMAssetTrackIOPipeline(trackPipeline);
    EXPECT_EQ(player->videoDimensions(), (avm::AVMSize{64, 36}));
    EXPECT_NEAR(player->playbackDuration(), 2.0, 1e-6);
    const auto played = play(player, 30.0, [&] { reader->readQueue().sync([] {}); }, 200);
    // Frames of a movie file are timed in seconds: nothing to scale.
    EXPECT_EQ(player->globalScaleFactor(), 1u);
    expectEveryFrameInOrderAtItsRate(played, 60, 30.0);
    // The pipeline kept reading ahead: frames shown were given back and replaced.
    EXPECT_LE(trackPipeline->assetTrack()->channelAtIndex(0)->totalEnqueuedMediaFrames(),
              trackPipeline->channelMediaFrameLimit());

    // From the end back into the middle: the reader starts again there and playing goes on
    // with a full read-ahead.
    auto render = std::make_shared<RecordingRenderDelegate>();
    player->setVideoFrameRenderDelegate(render);
    std::atomic<bool> sought{false};
    player->updatePlaybackLocationToTimeStamp(1.01, [&](bool ok) { sought = ok; });
    SimulatedDisplayClock clock;
    auto refresh = [&] {
        reader->readQueue().sync([] {});
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        ASSERT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    // The seek is served once the reader has moved and decoded there, on its own queues:
    // paused refreshes go on until then (on a loaded machine that can take many).
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return sought.load();
    }, std::chrono::seconds(30)));
    EXPECT_NEAR(player->lastRenderedFrame()->naturalInTime(), 1.0, 1e-6);
    EXPECT_NEAR(player->playbackLocation(), 1.0, 1e-6);
    ASSERT_TRUE(waitUntil([&] { return player->pendingShuttleRequest() == nullptr; }));
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 20; ++i) refresh();
    EXPECT_FALSE(player->pauseRendering());
    // The first playing refresh starts the clock; 19 more are 0.317 s: frame 39.
    EXPECT_NEAR(player->lastRenderedFrame()->naturalInTime(), 39.0 / 30.0, 1e-6);
    EXPECT_GE(trackPipeline->assetTrack()->channelAtIndex(0)->totalEnqueuedMediaFrames(), 3u);
}

// Seeks through the FFmpeg reader of a generated movie: one right after another (while the
// first one's read-ahead is still read) shows the second one's frame and none of the
// first one's read-ahead; a seek to the last frame or past the end shows the last frame.
TEST(PlaybackIntegration, SeeksOnAMovieShowTheFrameOfTheLatestSeekAndStopAtTheLastFrame) {
    TempFolder folder;
    const GeneratedMovie clip(folder.path());
    ASSERT_TRUE(clip.ok());
    const auto& trackPipeline = clip.trackPipeline;
    const auto player = AVPVideoFramePlayer::videoPlayerWithFFMAssetTrackIOPipeline(trackPipeline);
    auto render = std::make_shared<RecordingRenderDelegate>();
    player->setVideoFrameRenderDelegate(render);
    SimulatedDisplayClock clock;
    // The decoders run on their own: refreshes do not wait for them.
    auto refresh = [&] {
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        ASSERT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    ASSERT_TRUE(refreshUntilPlayerCanBegin(*player, refresh));
    auto frameShown = [&] { return std::llround(player->lastRenderedFrame()->naturalInTime() * 30.0); };
    auto served = [&](std::atomic<bool>& done) {
        return waitUntil([&] {
            refresh();
            return done.load() && player->pendingShuttleRequest() == nullptr;
        }, std::chrono::seconds(30));
    };

    render->clear();
    std::atomic<bool> first{false}, second{false};
    player->updatePlaybackLocationToTimeStamp(0.51, [&](bool ok) { first = ok; });
    ASSERT_TRUE(served(first));
    EXPECT_EQ(frameShown(), 15);
    player->updatePlaybackLocationToTimeStamp(1.51, [&](bool ok) { second = ok; });
    ASSERT_TRUE(served(second));
    EXPECT_EQ(frameShown(), 45);
    for (const auto& shown : render->shown()) {
        const auto index = std::llround(shown.inTime * 30.0);
        EXPECT_TRUE(index <= 15 || index == 45) << "frame " << index << " reached the view";
    }

    // The last frame starts at 59/30 s; 1.99 s lies in it, 2 s is the end, 5 s past it.
    for (const double time : {59.0 / 30.0, 1.99, 2.0, 5.0}) {
        SCOPED_TRACE(time);
        std::atomic<bool> done{false};
        player->updatePlaybackLocationToTimeStamp(0.51, [&](bool ok) { done = ok; });
        ASSERT_TRUE(served(done));
        done = false;
        player->updatePlaybackLocationToTimeStamp(time, [&](bool ok) { done = ok; });
        ASSERT_TRUE(served(done));
        EXPECT_EQ(frameShown(), 59);
        EXPECT_LE(player->playbackLocation(), player->playbackDuration());
    }
    // A time that is not a number goes to the first frame.
    std::atomic<bool> done{false};
    player->updatePlaybackLocationToTimeStamp(std::nan(""), [&](bool ok) { done = ok; });
    ASSERT_TRUE(served(done));
    EXPECT_EQ(frameShown(), 0);
}

// Played for a while and paused, the steps move one frame each from the frame on screen:
// back to the frame before it (the frames before the one on screen were given back while
// playing) and on to the one after, at whole and at NTSC rates, in both containers.
struct StepCase {
    const char* name;
    testmedia::Rational rate;
    bool quickTime;
};

class PlaybackIntegrationSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PlaybackIntegrationSteps, AfterPlayingEachStepMovesOneFrameFromTheFrameOnScreen) {
    const StepCase stepCase = GetParam();
    TempFolder folder;
    const GeneratedMovie clip(folder.path(), stepCase.rate, stepCase.quickTime);
    ASSERT_TRUE(clip.ok());
    const auto player = AVPVideoFramePlayer::videoPlayerWithFFMAssetTrackIOPipeline(clip.trackPipeline);
    auto render = std::make_shared<RecordingRenderDelegate>();
    player->setVideoFrameRenderDelegate(render);
    SimulatedDisplayClock clock;
    // The decoders run on their own, as they do beside a display.
    auto refresh = [&] {
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        ASSERT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    ASSERT_TRUE(refreshUntilPlayerCanBegin(*player, refresh));
    const double rate = double(stepCase.rate.num) / double(stepCase.rate.den);
    auto frameShown = [&] { return std::llround(player->lastRenderedFrame()->naturalInTime() * rate); };
    // From the middle of the clip, where the reader moved to.
    std::atomic<bool> sought{false};
    player->updatePlaybackLocationToTimeStamp(30.5 / rate, [&](bool ok) { sought = ok; });
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return sought.load() && player->pendingShuttleRequest() == nullptr;
    }, std::chrono::seconds(30)));
    ASSERT_EQ(frameShown(), 30);
    player->playMediaAtNormalForwardRate();
    // Played for a while, the decoders kept ahead as a fast decoder would.
    for (int i = 0; i < 20; ++i) {
        clip.reader->readQueue().sync([] {});
        refresh();
    }
    player->forcePause();
    refresh();
    const auto played = frameShown();
    ASSERT_GT(played, 31) << "the movie did not play";
    // Each step is served by the refreshes that follow it, the decoders running on their
    // own (a step back reads the frames before the one on screen again).
    const auto step = [&](bool forward, std::int64_t expected) {
        if (forward) player->stepToNextVideoFrame();
        else player->stepToPriorVideoFrame();
        EXPECT_TRUE(waitUntil([&] {
            refresh();
            return frameShown() == expected && player->pendingShuttleRequest() == nullptr;
        }, std::chrono::seconds(30)))
            << (forward ? "forward" : "back") << " from the frame on screen shows frame " << frameShown() << ", not "
            << expected;
        EXPECT_TRUE(player->pauseRendering());
        EXPECT_NEAR(player->playbackLocation(), double(expected) / rate, 1e-3);
    };
    step(true, played + 1);
    step(false, played);
    step(false, played - 1);
    step(false, played - 2);
    step(true, played - 1);
    step(true, played);
    step(true, played + 1);
    step(false, played);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackIntegrationSteps,
                         ::testing::Values(StepCase{"QuickTime30", {30, 1}, true},
                                           StepCase{"QuickTime2997", {30000, 1001}, true},
                                           StepCase{"Mpeg4_23976", {24000, 1001}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume of 24 PNG frames at the default rate, through its own asset and track pipeline.
struct PlayedSequence {
    PlayedClip played;
    std::vector<std::uint64_t> frameNumbers;
    std::uint64_t scaleFactor = 0;
    double refreshRate = 0;
};

PlayedSequence playSequence(const fs::path& folder, std::optional<int> damaged) {
    PlayedSequence result;
    const auto urls = writeSequence(folder, 24, SequenceKind::PNG, damaged);
    auto volume = AVPImageVolume::imageVolumeAtURL(folder, urls, std::nullopt, std::nullopt, "sequence");
    const auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
    EXPECT_TRUE(asset);
    if (!asset) return result;
    auto pipeline = AVPImageVolumeIOPipeline::pipelineForAsset(asset);
    pipeline->setImageVolume(volume);
    avm::AVMOptions options;
    options.set(kAVPImageVolumeObjectKey, volume);
    const auto trackPipeline =
        pipeline->trackPipelineForAssetTrack(asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front(), folder, options);
    EXPECT_TRUE(trackPipeline);
    if (!trackPipeline) return result;
    const auto reader = std::static_pointer_cast<AVPImageVolumeVideoTrackReader>(trackPipeline->trackReader());
    for (std::uint64_t i = 0; i < trackPipeline->channelMediaFrameLimit(); ++i) reader->readNextDataSegment();

    const auto player = AVPVideoFramePlayer::videoPlayerWithImageVolumeTrackPipeline(trackPipeline, volume->nativeSize());
    auto timecode = std::make_shared<RecordingTimecodeDelegate>();
    player->setTimecodeDelegate(timecode);
    result.refreshRate = player->playbackFrameRate();
    auto keepUp = [&] {
        reader->readQueue().sync([] {});
        for (const auto& queue : reader->decodeQueues()) queue->sync([] {});
    };
    // Frames of a volume are timed in ticks of 1/1200 s (frame k starts at tick k).
    result.played = play(player, 1200.0, keepUp, 120);
    result.scaleFactor = player->globalScaleFactor();
    result.frameNumbers = timecode->numbers();
    pipeline->closeAllPipelines();
    return result;
}

TEST(PlaybackIntegration, AnImageSequencePlaysAtItsVolumeRate) {
    TempFolder folder;
    const auto sequence = playSequence(folder.path(), std::nullopt);
    EXPECT_DOUBLE_EQ(sequence.refreshRate, 30.0);
    // The player scales the 1/1200 s ticks to frames of 1/30 s.
    EXPECT_EQ(sequence.scaleFactor, 40u);
    expectEveryFrameInOrderAtItsRate(sequence.played, 24, 30.0);
    // Frame numbers are the frames' own indexes.
    ASSERT_FALSE(sequence.frameNumbers.empty());
    EXPECT_EQ(sequence.frameNumbers.back(), 23u);
}

TEST(PlaybackIntegration, ADamagedFrameInASequenceIsSkippedAndPlaybackGoesOn) {
    TempFolder folder;
    const auto sequence = playSequence(folder.path(), 10);
    std::vector<std::int64_t> expected;
    for (int k = 1; k < 24; ++k)
        if (k != 10) expected.push_back(k);
    EXPECT_EQ(sequence.played.framesInOrder, expected);
    EXPECT_EQ(sequence.played.endNotifications, 1);
    EXPECT_DOUBLE_EQ(sequence.played.location, sequence.played.duration);
}

}  // namespace
}  // namespace mediorb::playbacktests

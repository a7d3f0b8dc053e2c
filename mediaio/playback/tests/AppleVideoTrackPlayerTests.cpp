// The Apple video track player over generated movies, on its platform player driven by a
// simulated 60 Hz display clock: creation and rates, play and pause, exact seeks that
// complete once, the end reported once, frame steps, muted audio and files it cannot play.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

#include "AppleAssetFixtures.hpp"
#include "PlaybackFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPConstants.hpp"

namespace mediorb::playbacktests {
namespace {

// Counts the end-of-playback notifications one player posts.
class EndCounter {
public:
    explicit EndCounter(const void* player) {
        token_ = outside::foundation::NotificationCenter::defaultCenter().addObserver(
            kAVPPlaybackReachedTheEndMessage, player, [this](const auto&) { ++count; });
    }
    ~EndCounter() { outside::foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::atomic<int> count{0};

private:
    outside::foundation::NotificationCenter::Token token_ = 0;
};

class AppleVideoTrackPlayerTest : public ::testing::Test {
protected:
    // A 25 fps ProRes movie of 10 frames (0.4 s), tied to a view and shown from frame 0.
    void SetUp() override {
        url = writeMovie(folder.path(), {"play", false, {25, 1}, 10});
        player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(url);
        ASSERT_TRUE(player);
        player->setTimecodeDelegate(timecode);
        player->tiePlaybackToView(nullptr);
        platform = player->platformPlayer();
        ASSERT_TRUE(platform);
        platform->drainQueue();
        ASSERT_TRUE(player->playerLayerReady());
        platform->displayClockTick(clock.stamp().hostTime);
    }
    void tick(int refreshes) {
        for (int i = 0; i < refreshes; ++i) {
            clock.advance();
            platform->displayClockTick(clock.stamp().hostTime);
        }
        platform->drainQueue();
    }
    // Seeks and waits; answers how often the handler ran and with what.
    std::pair<int, bool> seek(double seconds) {
        std::atomic<int> calls{0};
        std::atomic<bool> value{false};
        player->updatePlaybackLocationToTimeStamp(seconds, [&](bool finished) {
            ++calls;
            value = finished;
        });
        platform->drainQueue();
        platform->drainQueue();
        return {calls.load(), value.load()};
    }
    std::optional<int> shownPattern() const {
        const auto frame = platform->currentFrame();
        return frame ? patternFrameOfARGB(frame->pixelBuffer) : std::nullopt;
    }

    TempFolder folder;
    fs::path url;
    std::shared_ptr<AVPAppleVideoTrackPlayer> player;
    std::shared_ptr<AVPAssetPlayer> platform;
    std::shared_ptr<RecordingTimecodeDelegate> timecode = std::make_shared<RecordingTimecodeDelegate>();
    SimulatedDisplayClock clock;
};

TEST_F(AppleVideoTrackPlayerTest, TiedToAViewTheLayerBecomesReadyOnceWithFrameZero) {
    const auto layer = std::dynamic_pointer_cast<AVPAssetPlayerLayer>(player->playerPair()->playerLayer());
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->readyForDisplay());
    EXPECT_FALSE(layer->hidden.load());
    EXPECT_EQ(layer->autoresizingMask, 18u);
    EXPECT_EQ(layer->videoGravity, AVLayerVideoGravityResizeAspectFill);
    EXPECT_EQ(patternFrameOfARGB(layer->currentPicture()), 0);
    EXPECT_EQ(timecode->numbers(), std::vector<std::uint64_t>{0});
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_NEAR(player->playbackDuration(), 0.4, 1e-3);
}

TEST_F(AppleVideoTrackPlayerTest, PlaysAgainstTheDisplayClockAndPauses) {
    player->playMediaAtNormalForwardRate();
    EXPECT_FALSE(player->pauseRendering());
    tick(12);  // 0.2 s
    EXPECT_NEAR(player->playbackLocation(), 0.2, 0.02);
    EXPECT_EQ(shownPattern(), 5);  // 0.2 s at 25 fps
    // Frame numbers at the nominal rate, reported ten times a second of playback.
    const auto numbers = timecode->numbers();
    ASSERT_GE(numbers.size(), 3u);
    EXPECT_EQ(numbers.back(), 5u);

    player->forcePause();
    EXPECT_TRUE(player->pauseRendering());
    const double paused = player->playbackLocation();
    const auto reports = timecode->numbers().size();
    tick(30);
    EXPECT_EQ(player->playbackLocation(), paused);
    EXPECT_EQ(timecode->numbers().size(), reports);
}

// A display link that stalls while paused (no tick for a while, as when its window was
// hidden or the main thread busy): playing then starts from the display clock's time, so
// the first tick counts only what was played. A stall while playing still counts, as the
// clock went on.
TEST_F(AppleVideoTrackPlayerTest, PlayingAfterAStalledDisplayLinkCountsOnlyThePlayedTime) {
    platform->setDisplayClock([this] { return clock.stamp().hostTime; });
    clock.advanceSeconds(0.3);  // paused, no tick
    player->playMediaAtNormalForwardRate();
    tick(3);
    EXPECT_NEAR(platform->currentSeconds(), 0.05, 0.005);
    EXPECT_EQ(shownPattern(), 1);
    clock.advanceSeconds(0.1);  // playing, no tick
    tick(1);
    EXPECT_NEAR(platform->currentSeconds(), 0.1667, 0.005);
    EXPECT_EQ(shownPattern(), 4);
}

// Decoding that falls behind the clock: while one picture is held up, the clock moves on
// over four frames. Once it is through, the window shows the newest frame at or before the
// clock, the frames passed over are counted as dropped, and the layer has the picture and
// has said so. At the clock's pace with nothing held up, no frame is dropped.
TEST_F(AppleVideoTrackPlayerTest, DecodingBehindTheClockShowsTheNewestFrameAndCountsTheRestDropped) {
    const auto layer = std::dynamic_pointer_cast<AVPAssetPlayerLayer>(player->playerPair()->playerLayer());
    ASSERT_TRUE(layer);
    std::atomic<int> pictures{0};
    const auto pictureToken = layer->addPictureObserver([&] { ++pictures; });
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // Frame observers run on the player's queue: the first picture of playing holds it up.
    const auto frameToken = platform->addFrameObserver([&](const AVPAssetPlayerItem::Frame&) {
        if (!first.exchange(false)) return;
        held.set_value();
        released.wait();
    });
    const auto dropped = platform->droppedFrameCount();

    player->playMediaAtNormalForwardRate();
    clock.advance(3);  // 0.05 s: frame 1
    platform->displayClockTick(clock.stamp().hostTime);
    EXPECT_EQ(held.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(shownPattern(), 1);
    for (int i = 0; i < 9; ++i) {  // on to 0.2 s: frames 2, 3, 4 and 5 are asked for
        clock.advance();
        platform->displayClockTick(clock.stamp().hostTime);
    }
    release.set_value();
    platform->drainQueue();
    EXPECT_EQ(shownPattern(), 5);
    EXPECT_EQ(patternFrameOfARGB(layer->currentPicture()), 5);
    EXPECT_TRUE(layer->needsDisplay.load());
    EXPECT_EQ(pictures.load(), 2);
    EXPECT_EQ(platform->droppedFrameCount() - dropped, 3u);

    // Paused, it stays there.
    player->forcePause();
    tick(10);
    EXPECT_EQ(shownPattern(), 5);
    EXPECT_EQ(platform->droppedFrameCount() - dropped, 3u);

    // Keeping up with the clock drops nothing, whatever a seek replaces.
    seek(0.0);
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 12; ++i) tick(1);
    EXPECT_EQ(shownPattern(), 5);
    EXPECT_EQ(platform->droppedFrameCount() - dropped, 3u);
    platform->removeObserver(frameToken);
    layer->removePictureObserver(pictureToken);
}

TEST_F(AppleVideoTrackPlayerTest, ThePlatformPlayersRateScalesTheClock) {
    struct Case {
        float rate;
        float taken;
        double from;
        double after;  // seconds of item time after 6 refreshes (0.1 s)
    };
    // A negative rate plays backward; from the start it stops there at once.
    for (const Case& c : {Case{2.0f, 2.0f, 0.0, 0.2}, Case{0.5f, 0.5f, 0.0, 0.05}, Case{-1.0f, -1.0f, 0.3, 0.2},
                          Case{-2.0f, -2.0f, 0.1, 0.0}, Case{-1.0f, -1.0f, 0.0, 0.0}, Case{NAN, 0.0f, 0.0, 0.0}}) {
        seek(c.from);
        platform->setRate(c.rate);
        EXPECT_EQ(platform->rate(), c.taken);
        tick(6);
        EXPECT_NEAR(avm::AVMTimeGetSeconds(platform->currentTime()), c.after, 0.002) << c.rate;
        platform->pause();
    }
}

TEST_F(AppleVideoTrackPlayerTest, ReachingTheEndIsReportedOnceAndLeavesThePlayerPaused) {
    EndCounter ends(player.get());
    player->playMediaAtNormalForwardRate();
    tick(60);  // 1 s: well past the 0.4 s movie
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_NEAR(player->playbackLocation(), player->playbackDuration(), 1e-9);
    EXPECT_EQ(shownPattern(), 9);
    // Playing again at the end does not report it again.
    player->playMediaAtNormalForwardRate();
    tick(10);
    EXPECT_EQ(ends.count.load(), 1);
}

// The time display hears of the frame on screen where playing stopped, though the time
// observer reports only every tenth of a second, and at the end of the movie of its last
// frame, not of the one that would follow it.
TEST_F(AppleVideoTrackPlayerTest, TheTimeDisplayHearsOfTheFrameOnScreenWhenPausedAndOfTheLastFrameAtTheEnd) {
    player->playMediaAtNormalForwardRate();
    tick(9);  // 0.15 s: frame 3; the last report was at 0.1 s (frame 2)
    ASSERT_EQ(shownPattern(), 3);
    player->forcePause();
    ASSERT_FALSE(timecode->numbers().empty());
    EXPECT_EQ(timecode->numbers().back(), 3u);
    EXPECT_NEAR(player->playbackLocation(), 0.15, 0.01);

    player->playMediaAtNormalForwardRate();
    tick(60);  // past the end of the 0.4 s movie
    EXPECT_EQ(shownPattern(), 9);
    EXPECT_EQ(timecode->numbers().back(), 9u);
    seek(player->playbackDuration() + 1.0);
    EXPECT_EQ(timecode->numbers().back(), 9u);
}

// Paused at any time, the time display names the picture the pause leaves on screen. A
// 59.94 movie's frames start on the track's clock (1/60000 s); a pause a few microseconds
// before a frame's start lies on that clock at the start itself, so the picture chosen
// there is the next frame: the number reported must be that frame's too, and a step goes
// on from it. Each case plays from the start to the time and pauses there.
TEST(AppleVideoTrackPlayer, PausedTheTimeDisplayNamesThePictureLeftOnScreen) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"pause-5994", false, {60000, 1001}, 20}, 0);
    const auto player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(url);
    ASSERT_TRUE(player);
    const auto timecode = std::make_shared<RecordingTimecodeDelegate>();
    player->setTimecodeDelegate(timecode);
    player->tiePlaybackToView(nullptr);
    const auto platform = player->platformPlayer();
    ASSERT_TRUE(platform);
    platform->drainQueue();
    const auto item = platform->currentItem();
    ASSERT_TRUE(item && item->videoTrack());
    const double tick = 1.0 / static_cast<double>(item->videoTrack()->naturalTimeScale());
    const auto shown = [&]() -> std::optional<int> {
        const auto frame = platform->currentFrame();
        return frame ? patternFrameOfARGB(frame->pixelBuffer) : std::nullopt;
    };
    std::uint64_t now = 1'000'000'000'000ULL;
    platform->displayClockTick(now);
    // Offsets from the start of frame 7, in seconds.
    for (const double offset : {-0.45 * tick, -0.3 * tick, -0.1 * tick, -2e-6, 0.0, 2e-6, 0.3 * tick, -1.2 * tick}) {
        SCOPED_TRACE(offset);
        player->updatePlaybackLocationToTimeStamp(0.0, [](bool) {});
        platform->drainQueue();
        platform->drainQueue();
        ASSERT_EQ(shown(), 0);
        const double start = avm::AVMTimeGetSeconds(item->presentationTimeOfFrameAtIndex(7));
        player->playMediaAtNormalForwardRate();
        now += static_cast<std::uint64_t>(std::llround((start + offset) * 1e9));
        platform->displayClockTick(now);
        player->forcePause();
        platform->drainQueue();
        const auto picture = shown();
        ASSERT_TRUE(picture);
        ASSERT_FALSE(timecode->numbers().empty());
        EXPECT_EQ(timecode->numbers().back(), static_cast<std::uint64_t>(*picture));
        player->stepToNextVideoFrame();
        platform->drainQueue();
        platform->drainQueue();
        EXPECT_EQ(shown(), *picture + 1);
        EXPECT_EQ(timecode->numbers().back(), static_cast<std::uint64_t>(*picture + 1));
    }
}

TEST_F(AppleVideoTrackPlayerTest, ExactSeeksLandOnTheFrameAskedAndCompleteOnce) {
    struct Case {
        double seconds;
        int frame;
    };
    // Frame starts, inside frames, backwards, and the first frame.
    for (const Case& c : {Case{0.12, 3}, Case{0.30, 7}, Case{0.179, 4}, Case{0.04, 1}, Case{0.0, 0}, Case{0.399, 9}}) {
        const auto [calls, finished] = seek(c.seconds);
        EXPECT_EQ(calls, 1) << c.seconds;
        EXPECT_TRUE(finished);
        EXPECT_FALSE(player->activelySeeking());
        EXPECT_DOUBLE_EQ(player->playbackLocation(), c.seconds);
        EXPECT_EQ(shownPattern(), c.frame) << c.seconds;
        EXPECT_NEAR(avm::AVMTimeGetSeconds(platform->currentTime()), c.seconds, 1e-3);
    }
}

TEST_F(AppleVideoTrackPlayerTest, SeeksToTheLastFrameTheEndOrPastItShowTheLastFrameAndStayInTheMovie) {
    struct Case {
        double seconds;
        double location;
    };
    const double duration = player->playbackDuration();
    // The last frame's start, inside it, the end, past it, and before the start.
    for (const Case& c : {Case{0.36, 0.36}, Case{0.39, 0.39}, Case{duration, duration}, Case{duration + 5.0, duration},
                          Case{7.0, duration}, Case{-1.0, 0.0}}) {
        SCOPED_TRACE(c.seconds);
        seek(0.1);
        ASSERT_EQ(shownPattern(), 2);
        const auto [calls, finished] = seek(c.seconds);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(finished);
        EXPECT_DOUBLE_EQ(player->playbackLocation(), c.location);
        EXPECT_LE(avm::AVMTimeGetSeconds(platform->currentTime()), duration + 1e-9);
        EXPECT_NEAR(avm::AVMTimeGetSeconds(platform->currentTime()), c.location, 1e-3);
        EXPECT_EQ(shownPattern(), c.seconds < 0 ? 0 : 9);
    }
}

TEST_F(AppleVideoTrackPlayerTest, ASeekToATimeThatIsNotANumberCompletesOnceWithoutMoving) {
    seek(0.2);
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const auto [calls, finished] = seek(bad);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(finished);
        EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.2);
        EXPECT_EQ(shownPattern(), 5);
    }
}

TEST_F(AppleVideoTrackPlayerTest, SeeksQueuedBehindEachOtherEachCompleteOnce) {
    std::atomic<int> calls{0};
    for (const double seconds : {0.1, 0.2, 0.3}) player->updatePlaybackLocationToTimeStamp(seconds, [&](bool) { ++calls; });
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.3);
    EXPECT_EQ(shownPattern(), 7);
}

TEST_F(AppleVideoTrackPlayerTest, SeekingToTheEndPostsNothingButPauses) {
    EndCounter ends(player.get());
    player->playMediaAtNormalForwardRate();
    const auto [calls, finished] = seek(player->playbackDuration());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    EXPECT_EQ(ends.count.load(), 0);
    EXPECT_TRUE(player->pauseRendering());
}

TEST_F(AppleVideoTrackPlayerTest, FrameSteps) {
    player->stepToNextVideoFrame();
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_TRUE(player->pauseRendering());
    // The step lands inside the next frame (its middle: a frame's start rounded to the
    // movie's clock can lie before the frame), whatever the frame's length.
    EXPECT_GE(player->playbackLocation(), 0.04);
    EXPECT_LT(player->playbackLocation(), 0.08);
    EXPECT_EQ(shownPattern(), 1);
    player->stepToPriorVideoFrame();  // back to the first frame
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_LT(player->playbackLocation(), 0.04);
    EXPECT_EQ(shownPattern(), 0);

    // From half a frame, stepping back does nothing.
    seek(0.02);
    player->stepToPriorVideoFrame();
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.02);

    // From the last frame, stepping on does nothing either.
    seek(0.38);
    player->stepToNextVideoFrame();
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.38);

    // At the end, or inside the last frame, or at its start, the last frame is shown:
    // stepping back shows the one before it.
    for (const double from : {player->playbackDuration(), 0.38, 0.36}) {
        SCOPED_TRACE(from);
        seek(from);
        ASSERT_EQ(shownPattern(), 9);
        player->stepToPriorVideoFrame();
        platform->drainQueue();
        platform->drainQueue();
        EXPECT_EQ(shownPattern(), 8);
        EXPECT_LT(player->playbackLocation(), 0.36);
    }
}

TEST_F(AppleVideoTrackPlayerTest, CurrentFrameImageIsThePictureAtThePlayersTime) {
    seek(0.2);
    std::promise<avm::AVMImageRef> answer;
    auto future = answer.get_future();
    player->asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(
        [&](avm::AVMImageRef image) { answer.set_value(std::move(image)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto image = future.get();
    ASSERT_TRUE(image);
    EXPECT_EQ(patternFrameOfARGB(image->pixelBuffer()), 5);
}

TEST(AppleVideoTrackPlayer, RatesFromTheTracksNominalRate) {
    TempFolder folder;
    struct Case {
        MovieCase movie;
        avm::AVMFramesPerSeconds fps;
    };
    for (const Case& c : {Case{{"r2997", false, {30000, 1001}, 4}, {30000, 1000, 1001}},
                          Case{{"r25", false, {25, 1}, 4}, {25000, 1000, 1000}},
                          Case{{"r2398", true, {24000, 1001}, 4}, {24000, 1000, 1001}}}) {
        const auto player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(writeMovie(folder.path(), c.movie));
        ASSERT_TRUE(player) << c.movie.name;
        EXPECT_EQ(player->framesPerSeconds(), c.fps) << c.movie.name;
        EXPECT_EQ(player->videoFrameRate(),
                  avm::AVMFrameRate::closestWellDefinedFrameRateForFrames(c.fps.frames, c.fps.nominalSeconds, INT64_MAX));
        EXPECT_NE(player->videoFrameRate(), 0u);
        EXPECT_EQ(player->playbackVideoFrameRate(), player->videoFrameRate());
        EXPECT_EQ(player->videoDimensions(), (avm::AVMSize{64, 36}));
        EXPECT_TRUE(player->hasCVPlaybackCapableVideoFormat()) << c.movie.name;
        EXPECT_EQ(player->playbackLocation(), 0.0);
    }
    EXPECT_EQ(AVPAppleVideoTrackPlayer::cvPlaybackCapableFormats().size(), 28u);
}

TEST(AppleVideoTrackPlayer, MovieAudioTracksAreMutedInThePlayersMix) {
    TempFolder folder;
    const auto player =
        AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(writeMovie(folder.path(), {"mute", false, {25, 1}, 3}, 2));
    ASSERT_TRUE(player);
    const auto mix = player->platformPlayer()->currentItem()->audioMix();
    ASSERT_EQ(mix.size(), 2u);
    for (const auto& input : mix) EXPECT_EQ(input.volume, 0.0f);
    EXPECT_NE(mix[0].trackID, mix[1].trackID);
}

TEST(AppleVideoTrackPlayer, AMovieCutShortPlaysToItsEndWithoutHarm) {
    TempFolder folder;
    const auto url = writeMovieCutAfterItsHeader(folder.path(), {"cut", false, {25, 1}, 20}, 0.5);
    const auto player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(url);
    ASSERT_TRUE(player);
    EndCounter ends(player.get());
    player->tiePlaybackToView(nullptr);
    const auto platform = player->platformPlayer();
    SimulatedDisplayClock clock;
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 90; ++i) {
        platform->displayClockTick(clock.stamp().hostTime);
        clock.advance();
        platform->drainQueue();
    }
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_TRUE(player->pauseRendering());
    // A seek past what the file holds completes once.
    std::atomic<int> calls{0};
    player->updatePlaybackLocationToTimeStamp(0.7, [&](bool) { ++calls; });
    platform->drainQueue();
    platform->drainQueue();
    EXPECT_EQ(calls.load(), 1);
}

TEST(AppleVideoTrackPlayer, FilesItCannotPlayGiveNoPlayer) {
    TempFolder folder;
    EXPECT_EQ(AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(writeNotAMovie(folder.path())), nullptr);
    EXPECT_EQ(AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(folder.path() / "missing.mov"), nullptr);
    testmedia::QuickTimeOptions soundOnly;
    soundOnly.withVideo = false;
    const auto audio = folder.path() / "sound.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(audio, soundOnly).ok());
    EXPECT_EQ(AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(audio), nullptr);
}

}  // namespace
}  // namespace mediorb::playbacktests

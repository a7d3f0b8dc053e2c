#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include "PlaybackFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb::playbacktests {
namespace {

namespace foundation = outside::foundation;
constexpr double kFrame = 1.0 / 30.0;

// A player over a hand-fed 30 fps track, with recording delegates and a 60 Hz clock.
struct PlayerRig {
    HandFedTrack feed;
    std::shared_ptr<AVPVideoFramePlayer> player;
    std::shared_ptr<RecordingRenderDelegate> render = std::make_shared<RecordingRenderDelegate>();
    std::shared_ptr<RecordingTimecodeDelegate> timecode = std::make_shared<RecordingTimecodeDelegate>();
    std::shared_ptr<CountingBufferingDelegate> buffering = std::make_shared<CountingBufferingDelegate>();
    SimulatedDisplayClock clock;

    explicit PlayerRig(std::uint64_t frames, std::uint64_t first = 0, std::uint64_t needed = 3, std::uint64_t limit = 8)
        : feed(frames, first, needed, limit) {
        player = AVPVideoFramePlayer::videoPlayerWithAppleVideoTrackPipeLine(feed.pipeline, avm::AVMSize{2, 2});
        player->setVideoFrameRenderDelegate(render);
        player->setTimecodeDelegate(timecode);
        player->setBufferingDelegate(buffering);
    }
    // One display refresh; waits for the work it started (the player's queues), never for time.
    void tick() {
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        ASSERT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    }
    // Refreshes until the first frame is on screen.
    void start() {
        for (int i = 0; i < 1000 && !player->firstTangibleFrameDisplayed(); ++i) {
            tick();
            waitUntil([&] { return player->firstTangibleFrameDisplayed(); }, std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(player->firstTangibleFrameDisplayed());
        tick();  // the refresh that finds the player ready
        ASSERT_TRUE(player->playerCanBeginPlayback());
    }
    double shownInTime() const { return player->lastRenderedFrame() ? player->lastRenderedFrame()->naturalInTime() : -1; }
    void seekAndWaitQueued(double time, std::function<void(bool)> handler) {
        player->updatePlaybackLocationToTimeStamp(time, std::move(handler));
    }
};

TEST(AVPVideoFramePlayer, ConstructionTakesTheTrackRatesAndDuration) {
    PlayerRig rig(90);
    EXPECT_EQ(rig.player->framesPerSeconds(), (avm::AVMFramesPerSeconds{30000, 1000, 1000}));
    EXPECT_EQ(rig.player->videoFrameRate(), avm::kAVMFrameRate30);
    EXPECT_EQ(rig.player->playbackVideoFrameRate(), avm::kAVMFrameRate30);
    EXPECT_DOUBLE_EQ(rig.player->playbackDuration(), 3.0);
    EXPECT_DOUBLE_EQ(rig.player->playbackFrameRate(), 30.0);
    EXPECT_EQ(rig.player->videoDimensions(), (avm::AVMSize{2, 2}));
    EXPECT_TRUE(rig.player->pauseRendering());
    EXPECT_EQ(rig.player->inTimeOfFirstFrame(), -5555.0);
    EXPECT_EQ(rig.player->videoChannel(), rig.feed.track->channelAtIndex(0));

    // No pipeline: never ready, ticks do nothing.
    auto lonely = AVPVideoFramePlayer::videoPlayerWithImageVolumeTrackPipeline(nullptr, avm::AVMSize{});
    lonely->setVideoFrameRenderDelegate(rig.render);
    const auto stamp = rig.clock.stamp();
    lonely->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
    EXPECT_FALSE(lonely->playerCanBeginPlayback());
    EXPECT_EQ(lonely->playbackFrameRate(), 0.0);
}

TEST(AVPVideoFramePlayer, ATrackStartingLaterIsReportedFromZero) {
    PlayerRig rig(30, 60);  // the first frame starts at 2.0 s
    rig.feed.enqueue(60, 90);
    rig.start();
    EXPECT_DOUBLE_EQ(rig.player->inTimeOfFirstFrame(), 2.0);
    EXPECT_DOUBLE_EQ(rig.player->playbackLocation(), 0.0);
    ASSERT_FALSE(rig.timecode->numbers().empty());
    EXPECT_EQ(rig.timecode->numbers().front(), 0u);

    // Stepping back from the first frame stays there.
    rig.player->stepToPriorVideoFrame();
    rig.tick();
    EXPECT_EQ(rig.player->pendingShuttleRequest(), nullptr);
    EXPECT_DOUBLE_EQ(rig.shownInTime(), 2.0);

    // Playing 0.3 s shows the frames from 2.0 s on, located from 0.
    rig.player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 19; ++i) rig.tick();
    const double shown = rig.shownInTime();
    EXPECT_GT(shown, 2.25);
    EXPECT_LT(shown, 2.35);
    EXPECT_NEAR(rig.player->playbackLocation(), shown - 2.0, 1e-9);
    // Reported frame numbers count 1200 ticks a second from the first frame.
    EXPECT_NEAR(static_cast<double>(rig.timecode->numbers().back()), (shown - 2.0) * 1200, 1.0);
    EXPECT_FALSE(rig.player->pauseRendering());
}

// Frames of a volume (image sequences, camera raw) are timed in ticks of the global rate,
// frame i at i ticks: the frame number reported for each is its index. Counted through
// the frame's time in seconds, some indexes came out a hair below the whole number (frame
// 220 as 219.99999999999997) and were cut to the frame before, so that the time display
// named the frame before the picture on one frame in twenty.
TEST(AVPVideoFramePlayer, AVolumesFramesAreReportedAsTheirIndexes) {
    constexpr std::uint64_t kFrames = 400;
    const auto track = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 0,
                                                            avm::AVMTimeRangeMake(0, kFrames, avm::kAVMUniversalTimeBase));
    track->setNaturalFrameRate(avm::AVMFramesPerSeconds{24000, 1000, 1000});
    const auto pipeline = std::make_shared<ThresholdPipeline>(3);
    pipeline->updateChannelMediaFrameLimit(kFrames);
    pipeline->setAssetTrack(track);
    pipeline->setTrackReader(avm::AVMAssetTrackReader::trackReaderWithAssetTrack(track, pipeline));
    const auto player = AVPVideoFramePlayer::videoPlayerWithImageVolumeTrackPipeline(pipeline, avm::AVMSize{2, 2});
    const auto render = std::make_shared<RecordingRenderDelegate>();
    const auto timecode = std::make_shared<RecordingTimecodeDelegate>();
    player->setVideoFrameRenderDelegate(render);
    player->setTimecodeDelegate(timecode);
    static const auto image = avm::AVMImage::imageWithWidth(2, 2, avm::kAVMPixelFormat32ARGB);
    for (std::uint64_t i = 0; i < kFrames; ++i)
        pipeline->enqueueFrame(
            avm::AVMVideoMediaFrame::videoMediaFrameWithImage(image, avm::AVMTimeRangeMake(i, 1, avm::kAVMUniversalTimeBase)));
    SimulatedDisplayClock clock;
    const auto tick = [&] {
        const auto stamp = clock.stamp();
        player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        ASSERT_TRUE(waitUntil([&] { return !player->videoFrameSearchInProgress(); }));
        clock.advance();
    };
    for (int i = 0; i < 1000 && !player->firstTangibleFrameDisplayed(); ++i) {
        tick();
        waitUntil([&] { return player->firstTangibleFrameDisplayed(); }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(player->firstTangibleFrameDisplayed());
    tick();
    // Paused, each step's frame is reported by its refresh.
    std::vector<std::uint64_t> misnamed;
    for (std::uint64_t index = 1; index < kFrames - 1; ++index) {
        player->stepToNextVideoFrame();
        tick();
        ASSERT_FALSE(timecode->numbers().empty());
        const std::uint64_t reported = player->frameIndexForReportedFrameNumber(timecode->numbers().back());
        if (reported != index) misnamed.push_back(index);
    }
    EXPECT_TRUE(misnamed.empty()) << misnamed.size() << " frames named as another, the first " << misnamed.front();
}

TEST(AVPVideoFramePlayer, NothingIsShownBeforeEnoughFramesAreDecoded) {
    PlayerRig rig(30, 0, 10, 12);
    rig.feed.enqueue(0, 9);
    for (int i = 0; i < 5; ++i) rig.tick();
    EXPECT_FALSE(rig.player->playerCanBeginPlayback());
    EXPECT_EQ(rig.render->count(), 0u);
    EXPECT_TRUE(rig.timecode->numbers().empty());
    rig.feed.enqueue(9, 10);
    rig.start();
    EXPECT_GE(rig.render->count(), 1u);
}

TEST(AVPVideoFramePlayer, ARefreshWhoseFrameStillCoversTheTimeMakesNoDelegateCall) {
    PlayerRig rig(30);
    rig.feed.enqueue(0, 30);
    rig.start();
    rig.player->playMediaAtNormalForwardRate();
    // Two refreshes a frame at 60 Hz: the first playing refresh starts the clock on frame 0.
    const std::vector<bool> expected = {false, false, true, false, true, false, true, false, true, false};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t before = rig.render->count();
        rig.tick();
        EXPECT_EQ(rig.render->count() > before, expected[i]) << "refresh " << i;
    }
    EXPECT_NEAR(rig.shownInTime(), 4 * kFrame, 1e-9);
    // Frames are given back one refresh late: the frame before the one shown is gone,
    // the one before that too; the frame on screen stays.
    const auto starts = [&] {
        std::vector<std::uint64_t> s;
        for (const auto& f : rig.feed.track->channelAtIndex(0)->channelFrames()) s.push_back(f->timeRange().start);
        return s;
    }();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 3u);
}

TEST(AVPVideoFramePlayer, PlayingIntoTheEndPausesOnceAndNotifiesOnceAtTheDuration) {
    PlayerRig rig(6);
    rig.feed.enqueue(0, 6);
    std::atomic<int> notifications{0};
    const void* notifiedObject = nullptr;
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kAVPPlaybackReachedTheEndMessage, nullptr, [&](const foundation::Notification& n) {
        if (n.object == rig.player.get()) {
            ++notifications;
            notifiedObject = n.object;
        }
    });
    rig.start();
    int pauses = 0;
    rig.player->addPauseRenderingObserver([&](bool paused) { pauses += paused ? 1 : 0; });
    rig.player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 30; ++i) rig.tick();
    center.removeObserver(token);
    EXPECT_EQ(notifications.load(), 1);
    EXPECT_EQ(notifiedObject, rig.player.get());
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(rig.player->pauseRendering());
    EXPECT_DOUBLE_EQ(rig.player->playbackLocation(), rig.player->playbackDuration());
    ASSERT_TRUE(rig.player->lastFrame());
    EXPECT_NEAR(rig.player->lastFrame()->naturalInTime(), 5 * kFrame, 1e-9);
}

TEST(AVPVideoFramePlayer, RunningDryBuffersOnlyWithMoreThanHalfASecondLeft) {
    struct Case {
        std::uint64_t decoded;  // frames of a 1 s track in the channel
        bool buffers;
    };
    for (const Case c : {Case{18, false}, Case{12, true}}) {
        foundation::log::Capture capture;
        PlayerRig rig(30);
        rig.feed.enqueue(0, c.decoded);
        rig.start();
        rig.player->playMediaAtNormalForwardRate();
        for (int i = 0; i < 2 * static_cast<int>(c.decoded) + 4; ++i) rig.tick();
        EXPECT_EQ(rig.player->pausedForBuffering(), c.buffers) << c.decoded;
        EXPECT_EQ(rig.player->pauseRendering(), c.buffers) << c.decoded;
        EXPECT_EQ(capture.count(foundation::log::Level::info, "Need to buffer"), c.buffers ? 1u : 0u);
        const auto shown = rig.render->shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().buffering, c.buffers);
        EXPECT_NEAR(rig.shownInTime(), (c.decoded - 1) * kFrame, 1e-9);
        if (!c.buffers) continue;

        // Paused refreshes wait until the channel is full, then say buffering is over.
        rig.tick();
        EXPECT_EQ(rig.buffering->completed.load(), 0);
        rig.feed.enqueue(c.decoded, c.decoded + 8);
        rig.tick();
        EXPECT_EQ(rig.buffering->completed.load(), 1);
        EXPECT_FALSE(rig.player->pausedForBuffering());
        EXPECT_FALSE(rig.render->shown().back().buffering);
        // The owner plays on; the clock resumes from the location it stopped at.
        rig.player->playMediaAtNormalForwardRate();
        rig.tick();
        rig.tick();
        rig.tick();
        EXPECT_NEAR(rig.shownInTime(), c.decoded * kFrame, 1e-9);
    }
}

TEST(AVPVideoFramePlayer, ASeekWaitsBehindThePendingOneAndANewerOneReplacesIt) {
    PlayerRig rig(30);
    rig.feed.enqueue(0, 30);
    rig.start();
    rig.player->playMediaAtNormalForwardRate();
    rig.tick();
    std::vector<std::string> calls;
    std::mutex callsMutex;
    auto record = [&](std::string name) {
        return [&, name](bool done) {
            std::lock_guard guard(callsMutex);
            calls.push_back(name + (done ? "+" : "-"));
        };
    };
    rig.player->updatePlaybackLocationToTimeStamp(0.51, record("first"));
    rig.player->updatePlaybackLocationToTimeStamp(0.31, record("second"));
    rig.player->updatePlaybackLocationToTimeStamp(0.71, record("third"));
    ASSERT_TRUE(waitUntil([&] {
        const auto waiting = rig.player->waitingShuttleRequest();
        return waiting && waiting->timeStamp() == 0.71;
    }));
    EXPECT_DOUBLE_EQ(rig.player->pendingShuttleRequest()->timeStamp(), 0.51);

    rig.tick();  // a pending seek pauses the player and is served
    EXPECT_TRUE(rig.player->pauseRendering());
    EXPECT_NEAR(rig.shownInTime(), 15 * kFrame, 1e-9);
    EXPECT_NEAR(rig.player->playbackLocation(), 15 * kFrame, 1e-9);
    ASSERT_TRUE(waitUntil([&] {
        const auto pending = rig.player->pendingShuttleRequest();
        return pending && pending->timeStamp() == 0.71;
    }));
    EXPECT_EQ(rig.player->waitingShuttleRequest(), nullptr);
    rig.tick();
    EXPECT_NEAR(rig.shownInTime(), 21 * kFrame, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return rig.player->pendingShuttleRequest() == nullptr; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"first+", "third+"}));

    // The clock resumes from the sought location.
    rig.player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 5; ++i) rig.tick();
    EXPECT_NEAR(rig.shownInTime(), 23 * kFrame, 1e-9);
}

TEST(AVPVideoFramePlayer, ASeekToFramesNotYetDecodedStaysPendingUntilTheyArrive) {
    PlayerRig rig(90);
    rig.feed.enqueue(0, 8);
    rig.start();
    bool done = false;
    rig.player->updatePlaybackLocationToTimeStamp(2.01, [&](bool ok) { done = ok; });
    ASSERT_TRUE(waitUntil([&] { return rig.player->pendingShuttleRequest() != nullptr; }));
    rig.tick();  // nothing buffered covers 2.01 s: the channel is emptied for the new read head
    EXPECT_FALSE(done);
    EXPECT_EQ(rig.feed.track->channelAtIndex(0)->totalEnqueuedMediaFrames(), 0u);
    EXPECT_EQ(rig.feed.pipeline->trackReader()->readHeadIndex(), 60u);
    rig.feed.enqueue(60, 68);  // what the reader delivers from there
    rig.tick();
    EXPECT_TRUE(done);
    EXPECT_NEAR(rig.shownInTime(), 2.0, 1e-9);
}

// A seek made while the read-ahead of the seek before is still being read: the old
// read-ahead stops at the frame being read, the new seek's frame is shown, and none of the
// old read-ahead's frames reaches the view.
TEST(AVPVideoFramePlayer, ASeekDuringTheReadAheadOfTheSeekBeforeStopsItAndShowsItsOwnFrame) {
    PlayerRig rig(300);
    GatedFeed gated(rig.feed, 300);
    const auto& reader = gated.reader;
    for (int i = 0; i < 8; ++i) reader->readNextDataSegment();
    reader->readQueue().sync([] {});
    rig.start();

    const auto channel = rig.feed.track->channelAtIndex(0);
    rig.render->clear();

    // The first seek gets one frame read; the rest of its read-ahead waits at the gate.
    reader->close();
    reader->allow(1);
    std::atomic<bool> first{false};
    rig.player->updatePlaybackLocationToTimeStamp(3.01, [&](bool ok) { first = ok; });
    ASSERT_TRUE(waitUntil([&] { return rig.player->pendingShuttleRequest() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        rig.tick();
        return first.load();
    }));
    EXPECT_NEAR(rig.shownInTime(), 90 * kFrame, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return reader->readWaiting(); }));

    // The second seek is asked for while the first one's read-ahead holds at its next frame.
    std::atomic<bool> second{false};
    rig.player->updatePlaybackLocationToTimeStamp(6.01, [&](bool ok) { second = ok; });
    ASSERT_TRUE(waitUntil([&] {
        const auto pending = rig.player->pendingShuttleRequest();
        return pending && pending->timeStamp() == 6.01;
    }));
    // This refresh repositions the read head, behind the read that waits.
    const auto stamp = rig.clock.stamp();
    rig.player->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
    rig.clock.advance();
    ASSERT_TRUE(waitUntil([&] { return reader->repositioningReadHead(); }));
    reader->open();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->videoFrameSearchInProgress(); }));
    ASSERT_TRUE(waitUntil([&] {
        rig.tick();
        return second.load();
    }));
    EXPECT_NEAR(rig.shownInTime(), 180 * kFrame, 1e-9);
    // The new read-ahead is read whole.
    EXPECT_TRUE(waitUntil([&] { return channel->totalEnqueuedMediaFrames() == 8; }));

    // Of the old place only the frame being read when the second seek came was read.
    const auto delivered = reader->delivered();
    const std::vector<std::uint64_t> expected{90, 91, 180, 181, 182, 183, 184, 185, 186, 187};
    ASSERT_GE(delivered.size(), 8u);
    EXPECT_EQ(std::vector<std::uint64_t>(delivered.begin() + 8, delivered.end()), expected);
    // The view was handed the first seek's frame and the second's, nothing between.
    for (const auto& shown : rig.render->shown())
        EXPECT_TRUE(shown.inTime < 90.5 * kFrame || shown.inTime > 179.5 * kFrame) << shown.inTime * 30;
    ASSERT_FALSE(rig.render->shown().empty());
    EXPECT_NEAR(rig.render->shown().back().inTime, 180 * kFrame, 1e-9);
}

TEST(AVPVideoFramePlayer, SteppingMovesOneFrameAndPauses) {
    PlayerRig rig(30);
    rig.feed.enqueue(0, 3);
    rig.start();
    rig.player->playMediaAtNormalForwardRate();
    rig.player->stepToNextVideoFrame();
    EXPECT_TRUE(rig.player->pauseRendering());
    EXPECT_NEAR(rig.shownInTime(), kFrame, 1e-9);
    EXPECT_NEAR(rig.player->playbackLocation(), kFrame, 1e-9);
    // The frame stepped away from goes back to the pipeline.
    EXPECT_EQ(rig.feed.track->channelAtIndex(0)->mediaFrameAtIndex(0)->timeRange().start, 1u);
    rig.player->stepToNextVideoFrame();
    EXPECT_NEAR(rig.shownInTime(), 2 * kFrame, 1e-9);
    // The next frame is not decoded: the step waits for it (the reader reads on from it)
    // and shows it once it comes; a step is never lost.
    rig.player->stepToNextVideoFrame();
    ASSERT_TRUE(waitUntil([&] { return rig.player->pendingShuttleRequest() != nullptr; }));
    rig.tick();
    EXPECT_NEAR(rig.shownInTime(), 2 * kFrame, 1e-9);
    EXPECT_EQ(rig.feed.pipeline->trackReader()->readHeadIndex(), 3u);
    rig.feed.enqueue(3, 5);
    ASSERT_TRUE(waitUntil([&] {
        rig.tick();
        return rig.player->pendingShuttleRequest() == nullptr;
    }));
    EXPECT_NEAR(rig.shownInTime(), 3 * kFrame, 1e-9);

    // Back one frame goes through a seek to the frame before, which was given back already:
    // the reader starts again there.
    rig.player->stepToPriorVideoFrame();
    ASSERT_TRUE(waitUntil([&] { return rig.player->pendingShuttleRequest() != nullptr; }));
    rig.tick();
    EXPECT_EQ(rig.feed.pipeline->trackReader()->readHeadIndex(), 2u);
    rig.feed.enqueue(2, 5);  // what the reader delivers from the new read head
    ASSERT_TRUE(waitUntil([&] {
        rig.tick();
        return rig.player->pendingShuttleRequest() == nullptr;
    }));
    EXPECT_NEAR(rig.shownInTime(), 2 * kFrame, 1e-9);
    EXPECT_NEAR(rig.player->playbackLocation(), 2 * kFrame, 1e-9);
}

// Snapshots go to a folder that exists: the Desktop, else Pictures, else the home folder.
TEST(AVPVideoFramePlayer, TheDefaultSnapshotFolderIsOneThatExists) {
    testsupport::TemporaryFolder home("snapshot-home");
    testsupport::ScopedEnvironmentVariable homeVariable("HOME", home.path().string());
    testsupport::ScopedEnvironmentVariable desktop("XDG_DESKTOP_DIR", std::nullopt);
    testsupport::ScopedEnvironmentVariable pictures("XDG_PICTURES_DIR", std::nullopt);
    EXPECT_EQ(AVPVideoFramePlayer::defaultSnapshotFolder(), home.path());
    std::filesystem::create_directory(home / "Pictures");
    EXPECT_EQ(AVPVideoFramePlayer::defaultSnapshotFolder(), home / "Pictures");
    std::filesystem::create_directory(home / "Desktop");
    EXPECT_EQ(AVPVideoFramePlayer::defaultSnapshotFolder(), home / "Desktop");
    testsupport::ScopedEnvironmentVariable missingDesktop("XDG_DESKTOP_DIR", (home / "gone").string());
    EXPECT_EQ(AVPVideoFramePlayer::defaultSnapshotFolder(), home / "Desktop");
}

TEST(AVPVideoFramePlayer, TheCurrentFrameIsHandedOutAndSnapshotsAreWrittenAsNewPngFiles) {
    TempFolder folder;
    PlayerRig rig(30);
    std::vector<std::string> alerts;
    std::promise<std::optional<fs::path>> failed;
    rig.player->setSnapshotFolder(folder.path());
    rig.player->setSnapshotAlertPresenter([&](const std::string& m, const std::string& t, const std::string& b) {
        alerts = {m, t, b};
    });
    rig.player->setSnapshotCompletionHandler([&](std::optional<fs::path> p) { failed.set_value(p); });
    rig.player->takeSnapShotOfCurrentFrame();  // nothing shown yet
    EXPECT_FALSE(failed.get_future().get().has_value());
    EXPECT_EQ(alerts, (std::vector<std::string>{"Snapshot Failed",
                                                "Vistrel failed to retrieve the requested snapshot.  Please try again.",
                                                "OK"}));

    rig.feed.enqueue(0, 3);
    rig.start();
    avm::AVMImageRef current;
    rig.player->asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([&](avm::AVMImageRef image) { current = image; });
    ASSERT_TRUE(current);
    std::vector<fs::path> written;
    for (int i = 0; i < 2; ++i) {
        std::promise<std::optional<fs::path>> done;
        rig.player->setSnapshotCompletionHandler([&](std::optional<fs::path> p) { done.set_value(p); });
        rig.player->takeSnapShotOfCurrentFrame();
        const auto path = done.get_future().get();
        ASSERT_TRUE(path.has_value());
        written.push_back(*path);
    }
    EXPECT_NE(written[0], written[1]);  // a second snapshot never replaces the first
    for (const auto& path : written) {
        EXPECT_EQ(path.parent_path(), folder.path());
        EXPECT_EQ(path.filename().string().rfind("Snap Shot-", 0), 0u);
        EXPECT_EQ(path.extension(), ".png");
        const auto image = avm::AVMImage::imageFromFileAtURL(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->dimensions(), (avm::AVMSize{2, 2}));
    }
}

}  // namespace
}  // namespace mediorb::playbacktests

// The frame player model: its channel frame limit, the scrub queue served on a simulated
// display clock over a hand-fed track, and a generated movie loaded, shown and scrubbed
// through the real FFmpeg pipeline with its channel players.

#include <gtest/gtest.h>

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/tests/AppleAssetFixtures.hpp"
#include "playback/tests/PlaybackFixtures.hpp"
#include "playback/tests/PlayerModelFixtures.hpp"
#include "playback/window/HDPFramePlayer.hpp"

namespace mediorb::playbacktests {
namespace {

// Hands the model one display refresh at `seconds` of the host clock and waits until the
// search it started (on the reader's and the model's queues) has ended.
void refreshAt(HDPFramePlayer& model, double seconds) {
    const avm::AVMDisplayTimeStamp stamp{static_cast<std::uint64_t>(seconds * 1e9), 1'000'000'000};
    model.requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
    EXPECT_TRUE(waitUntil([&] { return !model.videoFrameSearchInProgress(); }));
    model.frameRetrievalQueue().sync([] {});
}

double lastShownInTime(const RecordingRenderDelegate& render) {
    const auto shown = render.shown();
    return shown.empty() ? -1.0 : shown.back().inTime;
}

TEST(HDPFramePlayerTest, ChannelHoldsThreeSecondsOfFrames) {
    struct Row {
        avm::AVMFramesPerSeconds fps;
        std::optional<std::uint64_t> limit;
    };
    const Row rows[] = {
        {{25, 1, 1}, 75},
        {{25000, 1000, 1000}, 75},
        {{24000, 1001, 1001}, 71},
        {{30000, 1001, 1001}, 89},
        {{1, 10, 10}, 1},  // a frame every ten seconds still keeps one
        {avm::kInvalidFramesPerSeconds, std::nullopt},
        {{0, 0, 0}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HDPFramePlayer::channelFrameLimitForFrameRate(row.fps), row.limit) << row.fps.frames << "/" << row.fps.realSeconds;
}

// A model over a 30 fps track of 30 frames (1 s) whose first 8 frames are in the channel,
// configured: the first frame is on screen.
struct ScrubFixture {
    HandFedTrack track{30};
    std::shared_ptr<HDPFramePlayer> model = std::make_shared<HDPFramePlayer>();
    std::shared_ptr<RecordingRenderDelegate> render = std::make_shared<RecordingRenderDelegate>();
    double clock = 1.0;

    ScrubFixture() {
        track.enqueue(0, 8);
        model->setVideoTrackPipeline(track.pipeline);
        model->setPlaybackDuration(1.0);
        model->setVideoFrameRenderDelegate(render);
        EXPECT_TRUE(waitUntil([&] {
            refresh();
            return model->playerConfiguredForInitialPlayback();
        }));
    }
    void refresh() {
        refreshAt(*model, clock);
        clock += 1.0 / 60.0;
    }
};

TEST(HDPFramePlayerTest, ScrubRequestsAreServedOneAtATimeOldestFirst) {
    ScrubFixture f;
    ASSERT_EQ(f.render->count(), 1u);
    EXPECT_DOUBLE_EQ(lastShownInTime(*f.render), 0.0);

    f.model->togglePlayPause();  // a request pauses playback
    f.model->resetVideoPlaybackPointToLocationInSeconds(0.21, false);
    f.model->resetPlaybackPointToLocationInSeconds(0.11);
    EXPECT_TRUE(f.model->pauseRendering());
    const auto requests = f.model->pendingScrubActions();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]->scrubFrameNumber(), HDPScrubAction::kNoFrameNumber);

    f.refresh();
    EXPECT_NEAR(lastShownInTime(*f.render), 0.2, 1e-9);  // frame 6 covers 0.21
    EXPECT_TRUE(requests[0]->purposeFulfilled());
    EXPECT_TRUE(requests[0]->bufferWasDumped());
    EXPECT_EQ(f.model->latestScrubAction(), nullptr);
    EXPECT_EQ(f.model->pendingScrubActions().size(), 1u);
    EXPECT_EQ(f.track.pipeline->trackReader()->readHeadIndex(), 6u);

    f.refresh();
    EXPECT_NEAR(lastShownInTime(*f.render), 0.1, 1e-9);
    EXPECT_TRUE(requests[1]->purposeFulfilled());
    EXPECT_TRUE(f.model->pendingScrubActions().empty());
    EXPECT_NEAR(f.model->playbackLocation(), 0.1, 1e-9);
    EXPECT_EQ(f.model->currentlyRenderedVideoFrame(), 3u);

    // Nothing left to serve: paused refreshes show nothing new.
    const auto shown = f.render->count();
    f.refresh();
    EXPECT_EQ(f.render->count(), shown);
}

// The last frame starts one frame before the end: a seek to it or to any frame past it
// goes to the last frame, and the reader to that frame, never to a place past the end.
TEST(HDPFramePlayerTest, ASeekToTheLastFrameOrBeyondGoesToTheLastFrame) {
    constexpr double kLastFrameStart = 29.0 / 30.0;
    for (const std::uint64_t index : {29u, 30u, 31u, 1000u}) {
        SCOPED_TRACE(index);
        ScrubFixture f;
        f.model->resetVideoPlaybackToFrameAtIndex(index, false);
        EXPECT_TRUE(f.model->pauseRendering());
        const auto requests = f.model->pendingScrubActions();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NEAR(requests[0]->scrubLocation(), kLastFrameStart, 1e-9);
        f.refresh();
        EXPECT_EQ(f.track.pipeline->trackReader()->readHeadIndex(), 29u);
    }
}

TEST(HDPFramePlayerTest, AScrubBeyondTheChannelTakesTheFirstFrameReadAfterIt) {
    ScrubFixture f;
    f.model->resetVideoPlaybackPointToLocationInSeconds(0.71, false);  // frame 21: not buffered
    f.refresh();
    const auto request = f.model->latestScrubAction();
    ASSERT_NE(request, nullptr);  // still being served
    EXPECT_FALSE(request->purposeFulfilled());
    EXPECT_EQ(f.track.track->channelAtIndex(0)->totalEnqueuedMediaFrames(), 0u);  // the stale frames went back
    EXPECT_EQ(f.track.pipeline->trackReader()->readHeadIndex(), 21u);

    f.refresh();  // an empty channel: nothing happens
    f.track.enqueue(21, 26);  // what the repositioned reader delivers
    f.refresh();
    EXPECT_NEAR(lastShownInTime(*f.render), 0.7, 1e-9);
    EXPECT_TRUE(request->purposeFulfilled());
    EXPECT_EQ(f.model->latestScrubAction(), nullptr);
}

// A scrub made while the read-ahead of the scrub before is still being read: that read-ahead
// stops at the frame being read, the new scrub's frame is shown, and none of the old
// read-ahead's frames reaches the view.
TEST(HDPFramePlayerTest, AScrubDuringTheReadAheadOfTheScrubBeforeStopsItAndShowsItsOwnFrame) {
    HandFedTrack track{300};
    GatedFeed gated(track, 300);
    const auto& reader = gated.reader;
    for (int i = 0; i < 8; ++i) reader->readNextDataSegment();
    reader->readQueue().sync([] {});
    const auto model = std::make_shared<HDPFramePlayer>();
    const auto render = std::make_shared<RecordingRenderDelegate>();
    model->setVideoTrackPipeline(track.pipeline);
    model->setPlaybackDuration(10.0);
    model->setVideoFrameRenderDelegate(render);
    double clock = 1.0;
    const auto refresh = [&] {
        refreshAt(*model, clock);
        clock += 1.0 / 60.0;
    };
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return model->playerConfiguredForInitialPlayback();
    }));
    const auto served = [&] { return model->pendingScrubActions().empty() && model->latestScrubAction() == nullptr; };

    // The first scrub gets the three frames a refresh needs; the rest of its read-ahead waits.
    render->clear();
    reader->close();
    reader->allow(3);
    model->resetVideoPlaybackPointToLocationInSeconds(3.01, false);
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return served();
    }));
    EXPECT_NEAR(lastShownInTime(*render), 3.0, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return reader->readWaiting(); }));

    model->resetVideoPlaybackPointToLocationInSeconds(6.01, false);
    // This refresh repositions the read head, behind the read that waits.
    const avm::AVMDisplayTimeStamp stamp{static_cast<std::uint64_t>(clock * 1e9), 1'000'000'000};
    model->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
    clock += 1.0 / 60.0;
    ASSERT_TRUE(waitUntil([&] { return reader->repositioningReadHead(); }));
    reader->open();
    ASSERT_TRUE(waitUntil([&] { return !model->videoFrameSearchInProgress(); }));
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return served() && std::abs(lastShownInTime(*render) - 6.0) < 1e-9;
    }));

    // Of the old place only the frame being read when the second scrub came was read.
    const auto delivered = reader->delivered();
    ASSERT_GE(delivered.size(), 13u);
    EXPECT_EQ(std::vector<std::uint64_t>(delivered.begin() + 8, delivered.begin() + 13),
              (std::vector<std::uint64_t>{90, 91, 92, 93, 180}));
    for (const auto& shown : render->shown())
        EXPECT_TRUE(shown.inTime < 90.5 / 30 || shown.inTime > 179.5 / 30) << shown.inTime * 30;
}

TEST(HDPFramePlayerTest, PlayingResumesFromTheScrubbedFrameOnTheResumeClock) {
    ScrubFixture f;
    f.model->resetVideoPlaybackPointToLocationInSeconds(0.21, false);
    f.refresh();
    ASSERT_NEAR(f.model->playbackLocation(), 0.2, 1e-9);

    f.clock += 4.0;  // paused for a while
    f.model->togglePlayPause();
    f.refresh();
    EXPECT_NEAR(f.model->clockTimeAtUnpause(), f.clock - 1.0 / 60.0, 1e-9);
    EXPECT_NEAR(f.model->renderOffset(), 0.2, 1e-9);
    EXPECT_NEAR(lastShownInTime(*f.render), 0.2, 1e-9);  // frame 6 still covers the time

    f.clock += 0.04;  // 0.2 + 1/60 + 0.04 + ... falls into frame 7
    f.refresh();
    EXPECT_NEAR(lastShownInTime(*f.render), 7.0 / 30.0, 1e-9);
    // The frames before the one that was on screen went back to the pipeline.
    const auto first = f.track.track->channelAtIndex(0)->mediaFrameAtIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->naturalInTime(), 0.2, 1e-9);
    f.track.enqueue(8, 16);  // what the reader reads for the frames given back

    // Pausing records the clock; the paused time does not move the picture on.
    f.model->forcePause();
    f.refresh();
    EXPECT_NEAR(f.model->clockTimeAtLastPause(), f.clock - 1.0 / 60.0, 1e-9);
    const double location = f.model->playbackLocation();
    f.clock += 10.0;
    f.model->togglePlayPause();
    f.refresh();
    EXPECT_NEAR(f.model->renderOffset(), location, 1e-9);
    EXPECT_FALSE(f.model->pauseRendering());

    // Reaching the duration pauses.
    f.clock += 1.0;
    f.refresh();
    EXPECT_TRUE(f.model->pauseRendering());
}

TEST(HDPFramePlayerTest, FrameStepsAndTheFinalFrameQueueRequests) {
    ScrubFixture f;
    f.model->setCurrentlyRenderedVideoFrame(6);
    f.model->advanceToNextFrame();
    f.model->setCurrentlyRenderedVideoFrame(0);
    f.model->retreatToPreviousFrame();  // stays on the first frame
    f.model->setCurrentlyRenderedVideoFrame(3);
    f.model->seekToInitialFrame();
    f.model->resetVideoPlaybackToFrameAtIndex(500, true);  // past the end: the last frame
    const auto requests = f.model->pendingScrubActions();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]->scrubFrameNumber(), 7u);
    EXPECT_NEAR(requests[0]->scrubLocation(), 7.0 / 30.0, 1e-9);
    EXPECT_EQ(requests[1]->scrubFrameNumber(), 0u);
    EXPECT_DOUBLE_EQ(requests[1]->scrubLocation(), 0.0);
    EXPECT_DOUBLE_EQ(requests[2]->scrubLocation(), 0.0);
    EXPECT_NEAR(requests[3]->scrubLocation(), 29.0 / 30.0, 1e-9);
    EXPECT_TRUE(f.model->pauseRendering());

    // Ten frames before the end at 25 frames a second.
    HDPFramePlayer model;
    model.setVideoFrameRate(avm::kAVMFrameRate25);
    model.setPlaybackDuration(10.0);
    model.seekToFinalFrame();
    ASSERT_EQ(model.pendingScrubActions().size(), 1u);
    EXPECT_NEAR(model.pendingScrubActions()[0]->scrubLocation(), 9.6, 1e-9);
}

TEST(HDPFramePlayerTest, WithoutDelegateOrRateRefreshesDoNothing) {
    HandFedTrack track{30};
    track.enqueue(0, 8);
    auto model = std::make_shared<HDPFramePlayer>();
    model->setVideoTrackPipeline(track.pipeline);
    refreshAt(*model, 1.0);
    EXPECT_FALSE(model->firstTangibleFrameDisplayed());
    auto render = std::make_shared<RecordingRenderDelegate>();
    model->setVideoFrameRenderDelegate(render);
    model->setVideoFrameRate(0);
    refreshAt(*model, 1.1);
    EXPECT_FALSE(model->firstTangibleFrameDisplayed());
    EXPECT_EQ(render->count(), 0u);
}

TEST(HDPFramePlayerTest, LoadsAMovieShowsAndScrubsItsFrames) {
    struct Case {
        MovieCase movie;
        std::uint64_t limit;
        avm::AVMVideoFrameRate rate;
    };
    TempFolder folder;
    for (const auto& c : {Case{{"pal", false, {25, 1}, 50}, 75, avm::kAVMFrameRate25},
                          Case{{"film", false, {24000, 1001}, 12}, 71, avm::kAVMFrameRate23_976}}) {
        SCOPED_TRACE(c.movie.name);
        const auto url = writeMovie(folder.path(), c.movie, 2);
        auto model = std::make_shared<HDPFramePlayer>();
        auto delegate = std::make_shared<RecordingCoordinationDelegate>();
        auto render = std::make_shared<RecordingRenderDelegate>();
        model->setMediaCoordinationDelegate(delegate);
        model->setVideoFrameRenderDelegate(render);
        std::atomic<int> loaded{-1};
        model->loadVideoFileAtURLForFFmpegPlayback(url, {}, [&](bool ok) { loaded = ok ? 1 : 0; });
        ASSERT_TRUE(waitUntil([&] { return loaded.load() >= 0; }, std::chrono::seconds(30)));
        ASSERT_EQ(loaded.load(), 1);
        EXPECT_EQ(model->mediaFileURL(), url);
        ASSERT_NE(model->videoTrackPipeline(), nullptr);
        EXPECT_EQ(model->videoTrackPipeline()->channelMediaFrameLimit(), c.limit);
        EXPECT_EQ(model->videoFrameRate(), c.rate);
        const double frame = static_cast<double>(c.movie.rate.den) / c.movie.rate.num;
        EXPECT_NEAR(model->playbackDuration(), c.movie.frames * frame, 1e-3);
        // Both audio tracks report their two channel players as track 0.
        const auto reports = delegate->audioReports();
        ASSERT_EQ(reports.size(), 2u);
        for (const auto& report : reports) {
            EXPECT_EQ(report.players, 2u);
            EXPECT_EQ(report.track, 0u);
        }
        EXPECT_EQ(model->audioPlayers().size(), 4u);
        // Toggling play and pause carries the flag to every channel player.
        model->togglePlayPause();
        for (const auto& player : model->audioPlayers()) EXPECT_FALSE(player->pauseRendering());
        model->togglePlayPause();
        for (const auto& player : model->audioPlayers()) EXPECT_TRUE(player->pauseRendering());

        double clock = 1.0;
        ASSERT_TRUE(waitUntil(
            [&] {
                refreshAt(*model, clock += 1.0 / 60.0);
                return model->playerConfiguredForInitialPlayback();
            },
            std::chrono::seconds(30)));
        EXPECT_NEAR(lastShownInTime(*render), 0.0, 1e-6);

        // Scrub to the frame that covers two thirds of the movie; its picture is that frame.
        const int target = c.movie.frames * 2 / 3;
        model->resetVideoPlaybackPointToLocationInSeconds((target + 0.5) * frame, false);
        ASSERT_TRUE(waitUntil(
            [&] {
                refreshAt(*model, clock += 1.0 / 60.0);
                return model->pendingScrubActions().empty() && !model->latestScrubAction();
            },
            std::chrono::seconds(30)));
        EXPECT_NEAR(lastShownInTime(*render), target * frame, 1e-3);
        EXPECT_EQ(model->currentlyRenderedVideoFrame(), static_cast<std::uint64_t>(target));
        avm::AVMImageRef image;
        model->asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([&](avm::AVMImageRef i) { image = i; });
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(patternFrameOfARGB(image->pixelBuffer()), target);
    }
}

TEST(HDPFramePlayerTest, SoundFollowsOnlyTheLastOfQueuedScrubs) {
    TempFolder folder;
    const auto url = writeMovie(folder.path(), {"sound", false, {25, 1}, 50}, 1);
    auto model = std::make_shared<HDPFramePlayer>();
    auto render = std::make_shared<RecordingRenderDelegate>();
    model->setVideoFrameRenderDelegate(render);
    std::atomic<int> loaded{-1};
    model->loadVideoFileAtURLForFFmpegPlayback(url, {}, [&](bool ok) { loaded = ok ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return loaded.load() >= 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(loaded.load(), 1);
    const auto players = model->audioPlayers();
    ASSERT_EQ(players.size(), 2u);
    double clock = 1.0;
    const auto refresh = [&] { refreshAt(*model, clock += 1.0 / 60.0); };
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return model->playerConfiguredForInitialPlayback();
    }, std::chrono::seconds(30)));
    const auto soundAt = [](const std::shared_ptr<AVPAudioChannelPlayer>& player) {
        player->frameRetrievalQueue().sync([] {});
        const auto frame = player->currentFrame();
        return frame ? frame->naturalInTime() : -1.0;
    };

    model->resetPlaybackPointToLocationInSeconds(0.5);
    model->resetPlaybackPointToLocationInSeconds(1.5);
    const auto requests = model->pendingScrubActions();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return requests[0]->purposeFulfilled();
    }, std::chrono::seconds(30)));
    ASSERT_FALSE(requests[1]->purposeFulfilled());
    // The first request has been served (its frame shown); the sound has not moved for it.
    EXPECT_NEAR(render->shown().back().inTime, 0.48, 1e-3);
    // (A move would show within a few polls of the player; correct code never gets there.)
    EXPECT_FALSE(waitUntil([&] { return soundAt(players[0]) >= 0.4; }, std::chrono::milliseconds(400)));

    ASSERT_TRUE(waitUntil([&] {
        refresh();
        return !model->latestScrubAction();
    }, std::chrono::seconds(30)));
    EXPECT_NEAR(render->shown().back().inTime, 1.48, 1e-3);
    for (const auto& player : players) {
        ASSERT_TRUE(waitUntil([&] { return soundAt(player) > 1.4; })) << soundAt(player);
        EXPECT_LE(soundAt(player), 1.5);
    }
}

TEST(HDPFramePlayerTest, AFileWithoutMediaLoadsNothing) {
    TempFolder folder;
    const auto url = folder.path() / "not-a-movie.mov";
    std::ofstream(url) << "moov but not really";
    auto model = std::make_shared<HDPFramePlayer>();
    std::optional<bool> loaded;
    model->loadVideoFileAtURLForFFmpegPlayback(url, {}, [&](bool ok) { loaded = ok; });
    EXPECT_EQ(loaded, false);
    EXPECT_EQ(model->ioPipeline(), nullptr);
}

}  // namespace
}  // namespace mediorb::playbacktests

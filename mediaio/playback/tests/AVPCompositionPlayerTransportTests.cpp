// The composition player's transport: seeks that complete once all players have arrived,
// the restart at the end, and one pause state for every track player.

#include <chrono>
#include <gtest/gtest.h>

#include <thread>

#include "CompositionPlayerFixtures.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb::compositiontests {
namespace {

struct Answers {
    std::atomic<int> calls{0};
    std::atomic<int> yes{0};
    AVPCompositionPlayer::CompletionHandler handler() {
        return [this](bool ok) {
            if (ok) ++yes;
            ++calls;
        };
    }
};

class CompositionTransport : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"composition-transport"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    void TearDown() override { player->destroyCompositionPlayer(); }

    // A 10-frame MPEG-4 movie with a stereo AAC track: a frame player and one platform audio player.
    std::shared_ptr<AVPVideoFramePlayer> configureMovie(int frames = 10) {
        const auto movie = writeMovie(folder.path(), "clip.mp4", false, frames, {2});
        const auto configured = configure([&](auto handler) {
            player->asynchronuslyConfigurePlayerForMultiMediaFileAtURL(movie, {}, nullptr, handler);
        });
        EXPECT_TRUE(configured.result && *configured.result);
        EXPECT_EQ(player->audioTrackPlayers().size(), 1u) << "the AAC file plays through one platform audio player";
        return std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    }
    void configureSound() {
        const auto configured = configure([&](auto handler) {
            player->asynchronuslyConfigurePlayerToMediaFileAtURL(writeWave(folder.path(), "sound.wav", 2, 48000), handler);
        });
        ASSERT_TRUE(configured.result && *configured.result);
    }
    void expectEveryPlayerPaused(bool paused) {
        EXPECT_EQ(player->pauseRendering(), paused);
        for (const auto& track : player->allTrackPlayers()) EXPECT_EQ(track->pauseRendering(), paused);
    }
};

TEST_F(CompositionTransport, ASeekWithNothingToWaitForStoresTheLocationAtOnce) {
    configureSound();
    Answers answers;
    player->updatePlaybackLocationToTimeStamp(0.25, false, answers.handler());
    EXPECT_EQ(answers.calls.load(), 1);
    EXPECT_EQ(answers.yes.load(), 1);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.25);
    // The audio players were not moved.
    for (const auto& audio : player->audioTrackPlayers()) EXPECT_DOUBLE_EQ(audio->playbackLocation(), 0.0);
    // A missing handler is allowed.
    player->updatePlaybackLocationToTimeStamp(0.5, nullptr);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.5);
}

TEST_F(CompositionTransport, ASeekCompletesOnceWhenTheVideoAndEveryAudioPlayerHaveArrived) {
    const auto video = configureMovie();
    ASSERT_TRUE(video);
    Display display(video);
    ASSERT_TRUE(display.refreshUntilPlayerCanBegin());
    player->playMediaAtNormalForwardRate();
    Answers answers;
    player->updatePlaybackLocationToTimeStamp(0.2, answers.handler());
    // Every seek leaves the player paused; the audio players are there at once, the video
    // player only once a refresh has shown the frame.
    expectEveryPlayerPaused(true);
    player->shuttleQueue().sync([] {});
    EXPECT_EQ(answers.calls.load(), 0);
    ASSERT_TRUE(display.refreshUntil([&] { return answers.calls.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers.calls.load(), 1);
    EXPECT_EQ(answers.yes.load(), 1);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.2);
    for (const auto& track : player->allTrackPlayers()) EXPECT_NEAR(track->playbackLocation(), 0.2, 1.0 / 30) << track.get();
}

// A frame player serves only the newest of the seeks waiting behind the one it serves:
// the composition ends an overtaken seek itself, so every caller hears once.
TEST_F(CompositionTransport, SeeksIssuedBehindEachOtherEachAnswerOnceAndTheNewestWins) {
    const auto video = configureMovie();
    ASSERT_TRUE(video);
    Display display(video);
    ASSERT_TRUE(display.refreshUntilPlayerCanBegin());
    Answers first, second, third;
    player->updatePlaybackLocationToTimeStamp(0.1, first.handler());
    player->updatePlaybackLocationToTimeStamp(0.2, second.handler());
    player->updatePlaybackLocationToTimeStamp(0.3, third.handler());
    ASSERT_TRUE(display.refreshUntil([&] { return third.calls.load() > 0; }));
    // The video player's service of the first request arrives late and changes nothing.
    for (int i = 0; i < 5; ++i) display.refresh();
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(third.calls.load(), 1);
    EXPECT_EQ(first.yes.load() + second.yes.load(), 0);
    EXPECT_EQ(third.yes.load(), 1);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.3);
}

TEST_F(CompositionTransport, TheVideoReachingItsEndPausesEveryPlayerAndPlayRestartsFromTheBeginning) {
    const auto video = configureMovie(10);
    ASSERT_TRUE(video);
    Display display(video);
    ASSERT_TRUE(display.refreshUntilPlayerCanBegin());
    player->playMediaAtNormalForwardRate();
    expectEveryPlayerPaused(false);
    ASSERT_TRUE(display.refreshUntil([&] { return player->pauseRendering(); }));
    expectEveryPlayerPaused(true);
    EXPECT_DOUBLE_EQ(video->playbackLocation(), video->playbackDuration());

    // Play at the end: every player goes back to 0 first, then all play.
    player->playMediaAtNormalForwardRate();
    ASSERT_TRUE(display.refreshUntil([&] { return !player->pauseRendering(); }));
    expectEveryPlayerPaused(false);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.0);
    for (const auto& audio : player->audioTrackPlayers()) EXPECT_DOUBLE_EQ(audio->playbackLocation(), 0.0);
    EXPECT_LT(video->playbackLocation(), 0.2);
}

// The decoder stops delivering: the frame player runs dry and pauses to buffer, every
// player follows, and play is refused until buffering is over.
TEST_F(CompositionTransport, PlayIsRefusedWhileTheFramePlayerBuffers) {
    const auto video = configureMovie(60);
    ASSERT_TRUE(video);
    Display display(video);
    ASSERT_TRUE(display.refreshUntilPlayerCanBegin());
    player->playMediaAtNormalForwardRate();
    video->videoTrackPipeline()->trackReader()->haltReadOperations();
    ASSERT_TRUE(display.refreshUntil([&] { return video->pausedForBuffering(); }));
    expectEveryPlayerPaused(true);
    player->playMediaAtNormalForwardRate();
    expectEveryPlayerPaused(true);
}

// Channel players know no duration: sound alone never counts as ended, so pausing and
// playing again goes on where it was instead of starting over.
TEST_F(CompositionTransport, SoundAlonePlaysOnFromWhereItWasPaused) {
    configureSound();
    Answers answers;
    player->updatePlaybackLocationToTimeStamp(0.3, answers.handler());
    ASSERT_EQ(answers.yes.load(), 1);
    player->playMediaAtNormalForwardRate();
    expectEveryPlayerPaused(false);
    player->forcePause();
    player->playMediaAtNormalForwardRate();
    // A restart would have gone through a seek to 0 on another thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player->shuttleQueue().sync([] {});
    expectEveryPlayerPaused(false);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.3);
    for (const auto& audio : player->audioTrackPlayers()) EXPECT_DOUBLE_EQ(audio->playbackLocation(), 0.3);
}

TEST_F(CompositionTransport, ATrackPlayerResumingOrPausingTakesEveryOtherWithIt) {
    const auto video = configureMovie();
    ASSERT_TRUE(video);
    const auto audio = player->audioTrackPlayers();
    ASSERT_FALSE(audio.empty());
    audio.back()->setPauseRendering(false);
    expectEveryPlayerPaused(false);
    video->setPauseRendering(true);
    expectEveryPlayerPaused(true);
}

TEST_F(CompositionTransport, MovingTheAudioAloneLeavesTheVideoAndTheLocation) {
    const auto video = configureMovie();
    ASSERT_TRUE(video);
    player->updateAudioPlaybackLocationToTimeStamp(0.25);
    EXPECT_DOUBLE_EQ(video->playbackLocation(), 0.0);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.0);
    EXPECT_EQ(video->pendingShuttleRequest(), nullptr);
    // The platform audio player lands when its seek completes on its own queue.
    for (const auto& audio : player->audioTrackPlayers()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (audio->playbackLocation() != 0.25 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_DOUBLE_EQ(audio->playbackLocation(), 0.25);
    }
}

// The user playing and pausing while a track player pauses and resumes on its own thread:
// once both stop, every player is in the composition's state.
TEST_F(CompositionTransport, RacingPauseChangesLeaveEveryPlayerInOneState) {
    const auto video = configureMovie();
    ASSERT_TRUE(video);
    const auto audio = player->audioTrackPlayers();
    ASSERT_FALSE(audio.empty());
    for (int round = 0; round < 20; ++round) {
        std::thread user([&] {
            for (int i = 0; i < 100; ++i) {
                if (i % 2) player->forcePause();
                else player->playMediaAtNormalForwardRate();
            }
        });
        std::thread track([&] {
            for (std::size_t i = 0; i < 100; ++i) audio[i % audio.size()]->setPauseRendering(i % 3 == 0);
        });
        user.join();
        track.join();
        const bool state = player->pauseRendering();
        for (const auto& each : player->allTrackPlayers()) ASSERT_EQ(each->pauseRendering(), state) << "round " << round;
    }
}

}  // namespace
}  // namespace mediorb::compositiontests

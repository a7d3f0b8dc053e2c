// The composition player's configurations for image sequences, platform files and every
// other file, and its teardown.

#include <gtest/gtest.h>

#include <string>

#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "CompositionPlayerFixtures.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb::compositiontests {
namespace {

// Each test gets its own temporary folder and an unconfigured player. Destroying the player in
// TearDown happens even when an ASSERT has ended the test body early, and before the members go.
// The folder is declared first, so it is destroyed after the fixture's reference to the player.
class CompositionPlayer : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"composition"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    void TearDown() override { player->destroyCompositionPlayer(); }

    // Runs the multimedia configuration through the shared configure helper and returns its answer
    // together with the number of handler calls. The result has to be tested before it is
    // dereferenced, since it is empty when no answer came. The colour transform comes before the
    // external files here, the reverse of the player's own order, because more tests pass a
    // transform or nothing than external files.
    Configured multimedia(const fs::path& url, const AVPCompositionPlayer::TransformerRef& transformer = nullptr,
                          const AVPCompositionPlayer::URLs& external = {}) {
        return configure([&](auto handler) {
            player->asynchronuslyConfigurePlayerForMultiMediaFileAtURL(url, external, transformer, handler);
        });
    }
};

TEST_F(CompositionPlayer, ANewPlayerHasNoTracksAndIsPaused) {
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_FALSE(player->playerTracksAreBuilt());
    EXPECT_FALSE(player->useGPU());
    EXPECT_EQ(player->videoPlayer(), nullptr);
    EXPECT_TRUE(player->allTrackPlayers().empty());
    EXPECT_TRUE(player->playbackAVMAssets().empty());
}

// The platform's video player only for a ".MOV" (any case) without a colour transform;
// the frame player over FFmpeg otherwise. The QuickTime movie's stereo PCM track gives two
// channel players, the MPEG-4 movie's AAC track one platform audio player.
TEST_F(CompositionPlayer, TheVideoEngineFollowsTheFileNameAndTheColourTransform) {
    // One row holds the file name, whether a QuickTime movie with PCM sound is written, whether a
    // colour transform is passed, and whether the platform video player is expected. The third row
    // differs from the first in its transform, which alone must switch the engine.
    struct Case {
        const char* name;
        bool quickTime;
        bool transform;
        bool platformVideo;
    } const cases[] = {
        {"clip.mov", true, false, true},
        {"CLIP.MoV", true, false, true},
        {"graded.mov", true, true, false},
        {"clip.mp4", false, false, false},
    };
    // The same player is configured again for each row without a teardown in between, so the
    // counts below also show that the players and assets of the row before were replaced and not
    // added to.
    for (const auto& c : cases) {
        const auto url = writeMovie(folder.path(), c.name, c.quickTime, 10, {2});
        const auto configured = multimedia(url, c.transform ? invertingTransformer() : nullptr);
        ASSERT_TRUE(configured.result) << c.name;
        EXPECT_TRUE(*configured.result) << c.name;
        EXPECT_EQ(configured.calls, 1) << c.name;
        const auto video = player->videoPlayer();
        ASSERT_TRUE(video) << c.name;
        // The two casts are checked against opposite expectations, so a video player of neither
        // class fails as well as one of the wrong class.
        EXPECT_EQ(std::dynamic_pointer_cast<AVPAppleVideoTrackPlayer>(video) != nullptr, c.platformVideo) << c.name;
        EXPECT_EQ(std::dynamic_pointer_cast<AVPVideoFramePlayer>(video) != nullptr, !c.platformVideo) << c.name;
        EXPECT_TRUE(player->videoPlayerProtocol()) << c.name;
        const auto all = player->allTrackPlayers();
        // MPEG-4 sound is AAC: one platform audio player for the file.
        const bool aac = !c.quickTime;
        // One video player plus the sound: 1 + 1 for the MPEG-4 file, 1 + 2 channels for the
        // QuickTime files. This must be an ASSERT, because the lines below index up to all[2].
        ASSERT_EQ(all.size(), aac ? 2u : 3u) << c.name;
        EXPECT_EQ(all[0], video);
        if (aac) EXPECT_TRUE(std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(all[1])) << c.name;
        else EXPECT_TRUE(channelPlayerOf(all[1]) && channelPlayerOf(all[2])) << c.name;
        EXPECT_EQ(player->primaryTrackPlayer(), video);
        EXPECT_TRUE(player->playerTracksAreBuilt());
        // The transform is kept only for the row that passed one, so the one from graded.mov must
        // be gone again by the time clip.mp4 is configured.
        EXPECT_EQ(player->colorTransformer() != nullptr, c.transform);
        // The FFmpeg video asset and the file's FFmpeg sound asset are kept (AAC sound has none).
        EXPECT_EQ(player->playbackAVMAssets().size(), (c.platformVideo ? 0u : 1u) + (aac ? 0u : 1u)) << c.name;
    }
}

TEST_F(CompositionPlayer, AFileWithSoundOnlyPlaysAudioLedByItsFirstPlayer) {
    const auto wave = writeWave(folder.path(), "sound.wav", 2, 4800);
    const auto external = writeWave(folder.path(), "external.wav", 1, 4800);
    const auto configured = multimedia(wave, nullptr, {external});
    ASSERT_TRUE(configured.result);
    EXPECT_TRUE(*configured.result);
    EXPECT_EQ(player->videoPlayer(), nullptr);
    const auto audio = player->audioTrackPlayers();
    // Two channels of the stereo file and one of the external mono file make three players.
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(player->allTrackPlayers(), audio);
    // Without a video player the lead falls to the first audio player.
    EXPECT_EQ(player->primaryTrackPlayer(), audio.front());
}

TEST_F(CompositionPlayer, FilesThatGiveNoPlayerReportNo) {
    const auto nothing = multimedia(playbacktests::writeNotAMovie(folder.path()));
    ASSERT_TRUE(nothing.result);
    // Failure is an ordinary answer: the handler still runs, once, with false, so a caller waiting
    // for it is not left hanging.
    EXPECT_FALSE(*nothing.result);
    EXPECT_EQ(nothing.calls, 1);
    EXPECT_FALSE(player->playerTracksAreBuilt());

    // The platform-file configuration needs a colour transform.
    const auto movie = writeMovie(folder.path(), "clip.mov", true, 6, {2});
    // The movie itself is playable, so the missing transform is the only cause of the refusal.
    const auto untransformed = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL(movie, {}, nullptr, handler);
    });
    ASSERT_TRUE(untransformed.result);
    EXPECT_FALSE(*untransformed.result);
    // The refusal covers the sound too: the movie's stereo track must not leave channel players
    // behind.
    EXPECT_TRUE(player->allTrackPlayers().empty());
}

TEST_F(CompositionPlayer, APlatformFileWithAColourTransformPlaysThroughTheFramePlayer) {
    const auto movie = writeMovie(folder.path(), "clip.mov", true, 10, {2, 1});
    const auto configured = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL(movie, {}, invertingTransformer(), handler);
    });
    ASSERT_TRUE(configured.result);
    EXPECT_TRUE(*configured.result);
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    ASSERT_TRUE(video);
    // Pictures through a colour transform are read at half size.
    EXPECT_EQ(video->videoDimensions(), (avm::AVMSize{32, 18}));
    // The tracks have two channels and one, giving 2 + 1 channel players beside the video.
    EXPECT_EQ(player->audioTrackPlayers().size(), 3u);
    // The frame player shows the movie from its first frame.
    Display display(video);
    EXPECT_TRUE(display.refreshUntilPlayerCanBegin());
}

TEST_F(CompositionPlayer, AnImageSequencePlaysWithoutAudioAndAnEmptyOneReportsNo) {
    const auto urls = playbacktests::writeSequence(folder / "sequence", 12, playbacktests::SequenceKind::PNG);
    auto volume = AVPImageVolume::imageVolumeAtURL(folder / "sequence", urls, std::nullopt, std::nullopt, "sequence");
    const auto configured = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForImageVolume(volume, nullptr, {}, handler);
    });
    ASSERT_TRUE(configured.result);
    EXPECT_TRUE(*configured.result);
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    ASSERT_TRUE(video);
    EXPECT_TRUE(player->audioTrackPlayers().empty());
    EXPECT_EQ(player->primaryTrackPlayer(), video);
    Display display(video);
    EXPECT_TRUE(display.refreshUntilPlayerCanBegin());

    // The player still holds the sequence configured above, so a failed configuration is also
    // shown to drop the previous video player.
    auto empty = AVPImageVolume::imageVolumeAtURL(folder.path(), {}, std::nullopt, std::nullopt, std::nullopt);
    const auto none = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForImageVolume(empty, nullptr, {}, handler);
    });
    ASSERT_TRUE(none.result);
    EXPECT_FALSE(*none.result);
    EXPECT_EQ(player->videoPlayer(), nullptr);
}

// A stream that starts late: the frame player learns where, as ffprobe reports it.
TEST_F(CompositionPlayer, AVideoStreamStartingLateGivesTheFramePlayerItsOffset) {
    // The source has no audio track, which leaves the video stream as the only one whose start
    // time matters.
    const auto source = writeMovie(folder.path(), "source.mp4", false, 10, {});
    const auto late = folder / "late.ts";
    // Copying the stream shifts its timestamps by three seconds without encoding again. The
    // "file:" prefix keeps a path from being read as another protocol.
    const auto remuxed = testsupport::runTool({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                                               "file:" + source.string(), "-c", "copy", "-output_ts_offset", "3",
                                               "file:" + late.string()});
    ASSERT_TRUE(remuxed.succeeded()) << remuxed.describe();
    const auto probed = testsupport::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=start_time", "-of", "csv=p=0", "file:" + late.string()});
    ASSERT_TRUE(probed.succeeded()) << probed.describe();
    // The start is read back and not assumed to be 3, since the transport stream muxer can add a
    // delay of its own. stod stops at the newline after the number.
    const double start = std::stod(probed.standardOutput);
    // Guards the comparison below: with a start near zero, a player that reports no offset at all
    // would pass it.
    ASSERT_GT(start, 2.9);

    const auto configured = multimedia(late);
    ASSERT_TRUE(configured.result);
    ASSERT_TRUE(*configured.result);
    const auto video = player->videoPlayer();
    ASSERT_TRUE(video);
    EXPECT_NEAR(video->playbackStartOffsetInSeconds(), start, 1e-6);
}

// Teardown stops every player it drops: nothing renders, reads or follows the
// composition afterwards.
TEST_F(CompositionPlayer, DestroyingStopsEveryTrackPlayer) {
    const auto movie = writeMovie(folder.path(), "clip.mp4", false, 10, {2});
    const auto configured = multimedia(movie);
    ASSERT_TRUE(configured.result && *configured.result);
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    ASSERT_TRUE(video);
    // Counts the notices that rendering has ended. The counter is atomic, so it can be read here
    // whichever thread delivers the notice.
    struct EndCounting : playbacktests::RecordingRenderDelegate {
        void frameRenderingHasComeToAnEnd() override { ++ends; }
        std::atomic<int> ends{0};
    };
    auto render = std::make_shared<EndCounting>();
    video->setVideoFrameRenderDelegate(render);
    const auto audio = player->audioTrackPlayers();
    ASSERT_EQ(audio.size(), 1u);
    const auto sound = std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(audio[0]);
    ASSERT_TRUE(sound) << "the AAC track plays through the platform audio player";
    // The video player, the sound player and this unit are held by the test, so their state can
    // still be inspected after the composition has let them go.
    const auto unit = sound->platformPlayer()->audioOutputUnit();
    ASSERT_TRUE(unit && unit->isRunning());
    // Playback has to be running first; otherwise the pause checks after the teardown would hold
    // without it doing anything.
    player->playMediaAtNormalForwardRate();
    ASSERT_FALSE(video->pauseRendering());

    player->destroyCompositionPlayer();
    EXPECT_TRUE(player->allTrackPlayers().empty());
    EXPECT_TRUE(player->playbackAVMAssets().empty());
    EXPECT_FALSE(player->playerTracksAreBuilt());
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_TRUE(video->pauseRendering());
    // Read straight after the teardown without waiting, so the single notice must have been
    // delivered before destroyCompositionPlayer returns.
    EXPECT_EQ(render->ends.load(), 1);
    EXPECT_TRUE(video->videoTrackPipeline()->trackReader()->readOperationsHalted());
    EXPECT_TRUE(sound->pauseRendering());
    EXPECT_FALSE(sound->playerPair()) << "the platform audio player is let go";
    EXPECT_FALSE(unit->isRunning());
    // A dropped player changing its state no longer moves the composition or its siblings.
    audio[0]->setPauseRendering(false);
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_TRUE(video->pauseRendering());
}

TEST_F(CompositionPlayer, ANewConfigurationStopsThePlayersOfThePreviousOne) {
    const auto first = multimedia(writeMovie(folder.path(), "first.mov", true, 10, {2}));
    ASSERT_TRUE(first.result && *first.result);
    // These references keep the first file's players alive past the second configuration. Index 0
    // is the platform video player, 1 and 2 are the channel players of the stereo track.
    const auto previous = player->allTrackPlayers();
    ASSERT_EQ(previous.size(), 3u);
    player->playMediaAtNormalForwardRate();
    const auto second = multimedia(writeWave(folder.path(), "second.wav", 1, 4800));
    ASSERT_TRUE(second.result && *second.result);
    // Only the mono file's single channel player remains; a leftover from the movie would raise
    // the count.
    EXPECT_EQ(player->allTrackPlayers().size(), 1u);
    for (const auto& dropped : previous) EXPECT_TRUE(dropped->pauseRendering());
    EXPECT_FALSE(audiotests::offlineUnit(*channelPlayerOf(previous[1])).isRunning());
    // The platform player of the first file stopped with it.
    const auto platform = std::dynamic_pointer_cast<AVPAppleVideoTrackPlayer>(previous[0]);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->platformPlayer()->rate(), 0.0f);
}

// A teardown while a configuration is still being built: the configuration answers once,
// and nothing it made afterwards is added.
TEST_F(CompositionPlayer, AConfigurationOvertakenByTeardownAddsNothing) {
    const auto movie = writeMovie(folder.path(), "clip.mp4", false, 10, {2});
    // The moment at which the teardown meets the builder varies from run to run, so several rounds
    // give different interleavings a chance to occur.
    for (int round = 0; round < 8; ++round) {
        // The handler shares ownership of the counter, so a call that arrives after the round has
        // ended still writes to valid memory.
        auto calls = std::make_shared<std::atomic<int>>(0);
        player->asynchronuslyConfigurePlayerForMultiMediaFileAtURL(movie, {}, nullptr, [calls](bool) { ++*calls; });
        // Called at once, without waiting for the handler, so that it can overtake the
        // configuration. The answer's value is ignored; only the number of answers counts.
        player->destroyCompositionPlayer();
        ASSERT_TRUE(waitUntil([&] { return calls->load() > 0; }, kConfigurationLimit)) << round;
        // What a late builder made would have been added by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The wait above ends at the first call; checking again after the pause catches a second
        // one.
        EXPECT_EQ(calls->load(), 1) << round;
        EXPECT_TRUE(player->allTrackPlayers().empty()) << round;
        EXPECT_TRUE(player->playbackAVMAssets().empty()) << round;
    }
}

}  // namespace
}  // namespace mediorb::compositiontests

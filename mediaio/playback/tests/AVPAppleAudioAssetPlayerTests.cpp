// The platform audio asset player on files written here: its audio mix, volume and
// silence, the AAC check, exact seeks, the end, teardown, and the sound it renders through
// the offline output compared with FFmpeg's own decode of the same tracks.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "playback/AVPAssetPlayerItem.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPAudioOutputUnit.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
namespace testmedia = mediorb::testmedia;

constexpr int kRate = 48000;
constexpr std::int64_t kSamples = 24000;  // half a second
constexpr std::uint32_t kCycle = 512;

struct Files {
    testsupport::TemporaryFolder folder{"aap"};
    std::filesystem::path oneTrack = folder.path() / "one.m4a";
    std::filesystem::path threeTracks = folder.path() / "three.m4a";
    std::filesystem::path movieAac = folder.path() / "movie.mov";
    std::filesystem::path wave = folder.path() / "sound.wav";
    std::filesystem::path silentMovie = folder.path() / "silent.mp4";
};

const Files& files() {
    // A static object, not a leaked one: its folder is removed when the test program ends.
    static Files made;
    static const bool written = [] {
        Files* f = &made;
        testmedia::AudioOptions audio;
        audio.sampleRate = kRate;
        audio.channels = 2;
        audio.sampleCount = kSamples;
        testmedia::Mp4Options m4a;
        m4a.withVideo = false;
        m4a.audio = {audio};
        EXPECT_TRUE(testmedia::writeMp4Movie(f->oneTrack, m4a).ok());
        testmedia::AudioOptions mono = audio;
        mono.channels = 1;
        m4a.audio = {audio, mono, audio};
        EXPECT_TRUE(testmedia::writeMp4Movie(f->threeTracks, m4a).ok());
        testmedia::Mp4Options movie;
        movie.audio = {audio};
        movie.video.frameCount = 12;
        EXPECT_TRUE(testmedia::writeMp4Movie(f->movieAac, movie).ok());
        testmedia::WavOptions wav;
        wav.audio = audio;
        EXPECT_TRUE(testmedia::writeWaveFile(f->wave, wav).ok());
        testmedia::Mp4Options silent;
        silent.audio = {};
        EXPECT_TRUE(testmedia::writeMp4Movie(f->silentMovie, silent).ok());
        return true;
    }();
    (void)written;
    return made;
}

// FFmpeg's decode of one audio track as stereo 32-bit float frames (left, right, ...); a
// mono track is heard alike on both sides (FFmpeg's own up-mix would lower it by 3 dB).
std::vector<float> decodedByFFmpeg(const std::filesystem::path& path, int audioTrack, bool mono = false) {
    const auto result = testsupport::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-map",
                                              "0:a:" + std::to_string(audioTrack), "-f", "f32le", "-ar",
                                              std::to_string(kRate), "-"});
    EXPECT_TRUE(result.succeeded()) << result.describe();
    std::vector<float> samples(result.standardOutput.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), result.standardOutput.data(), samples.size() * sizeof(float));
    if (!mono) return samples;
    std::vector<float> stereo;
    for (const float v : samples) stereo.insert(stereo.end(), {v, v});
    return stereo;
}

std::shared_ptr<AVPOfflineAudioOutputUnit> offlineUnit(const AVPAppleAudioAssetPlayer& player) {
    const auto platform = player.platformPlayer();
    return platform ? std::dynamic_pointer_cast<AVPOfflineAudioOutputUnit>(platform->audioOutputUnit()) : nullptr;
}

struct Rendered {
    std::vector<float> left, right;
};

Rendered render(AVPOfflineAudioOutputUnit& unit, std::size_t frames) {
    Rendered out;
    while (out.left.size() < frames) {
        EXPECT_EQ(unit.renderFrames(kCycle), 0);
        const auto l = unit.renderedSamples(0);
        const auto r = unit.renderedSamples(1);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    return out;
}

// Largest difference between the rendered frames and gain x the reference from its frame `from`.
double largestDifference(const Rendered& rendered, const std::vector<float>& reference, std::size_t from, double gain) {
    double worst = 0.0;
    for (std::size_t i = 0; i < rendered.left.size(); ++i) {
        const std::size_t at = (from + i) * 2;
        const double l = at < reference.size() ? reference[at] * gain : 0.0;
        const double r = at + 1 < reference.size() ? reference[at + 1] * gain : 0.0;
        worst = std::max({worst, std::abs(rendered.left[i] - l), std::abs(rendered.right[i] - r)});
    }
    return worst;
}

// Seeks and waits (by time) for the handler.
bool seekAndWait(AVPAppleAudioAssetPlayer& player, double seconds) {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> answer;
    player.updatePlaybackLocationToTimeStamp(seconds, [&](bool finished) {
        std::lock_guard guard(mutex);
        answer = finished;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); });
    if (const auto platform = player.platformPlayer()) platform->drainQueue();
    return answer.value_or(false);
}

std::shared_ptr<AVPAppleAudioAssetPlayer> open(const std::filesystem::path& path) {
    auto player = AVPAppleAudioAssetPlayer::audioPlayerWithAudioAssetFile(path);
    if (player && player->platformPlayer()) player->platformPlayer()->drainQueue();
    return player;
}

TEST(AppleAudioAssetPlayer, StartsPausedAtZeroWithEveryTrackAudibleAndBoundToItsOwnTrack) {
    const auto player = open(files().threeTracks);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isAACAudioFormat());
    EXPECT_EQ(player->audioTracks().size(), 3u);
    EXPECT_EQ(player->enabledAudioTrackIndexes(), (AVPAppleAudioAssetPlayer::IndexSet{0, 1, 2}));
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_EQ(player->playbackLocation(), 0.0);
    EXPECT_NEAR(player->playbackDuration(), 0.5, 0.05);
    EXPECT_NE(player->audioCallBackToken(), 0u);
    ASSERT_TRUE(offlineUnit(*player));
    EXPECT_TRUE(offlineUnit(*player)->isRunning());

    player->configureAudioMixWithAudibleTrackIndicies({0, 2}, 0.8);
    EXPECT_EQ(player->enabledAudioTrackIndexes(), (AVPAppleAudioAssetPlayer::IndexSet{0, 2}));
    const auto tracks = player->playerAsset()->tracksWithMediaType(avf::AVMediaTypeAudio);
    const auto mix = player->platformPlayer()->currentItem()->audioMix();
    ASSERT_EQ(mix.size(), 3u);
    const float expected[] = {0.8f, 0.0f, 0.8f};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mix[i].trackID, tracks[i]->trackID()) << i;
        EXPECT_FLOAT_EQ(mix[i].volume, expected[i]) << i;
    }
    EXPECT_NE(mix[0].trackID, mix[2].trackID);
}

TEST(AppleAudioAssetPlayer, RendersTheMixedTracksAsFFmpegDecodesThem) {
    const auto player = open(files().threeTracks);
    ASSERT_TRUE(player);
    const auto unit = offlineUnit(*player);
    ASSERT_TRUE(unit);
    std::vector<std::vector<float>> source;
    for (int t = 0; t < 3; ++t) source.push_back(decodedByFFmpeg(files().threeTracks, t, t == 1));
    ASSERT_GE(source[0].size(), static_cast<std::size_t>(kSamples) * 2);

    struct Case {
        AVPAppleAudioAssetPlayer::IndexSet heard;
        double volume;
    };
    for (const Case& c : {Case{{0, 2}, 0.8}, Case{{1}, 0.5}, Case{{0, 1, 2}, 0.25}}) {
        player->forcePause();
        player->configureAudioMixWithAudibleTrackIndicies(c.heard, c.volume);
        ASSERT_TRUE(seekAndWait(*player, 0.0));
        player->playMediaAtNormalForwardRate();
        const Rendered out = render(*unit, 8192);
        std::vector<float> expected(source[0].size(), 0.0f);
        for (const auto t : c.heard)
            for (std::size_t i = 0; i < expected.size() && i < source[t].size(); ++i)
                expected[i] += static_cast<float>(source[t][i] * c.volume);
        EXPECT_LT(largestDifference(out, expected, 0, 1.0), 1e-4) << c.volume;
        double energy = 0;
        for (const float v : out.left) energy += std::abs(v);
        EXPECT_GT(energy, 1.0) << "the tracks heard are not silent";
    }
}

TEST(AppleAudioAssetPlayer, MuteAndUnmuteAfterAVolumeLeaveThePlatformPlayerAtOne) {
    const auto player = open(files().oneTrack);
    ASSERT_TRUE(player);
    const auto platform = player->platformPlayer();
    player->setAudioVolume(0.5);
    EXPECT_FLOAT_EQ(platform->volume(), 0.5f);
    EXPECT_DOUBLE_EQ(player->audioVolume(), 0.5);

    player->setSilencePlayback(true);
    EXPECT_EQ(platform->volume(), 0.0f);
    EXPECT_TRUE(player->silencePlayback());
    player->playMediaAtNormalForwardRate();
    const Rendered muted = render(*offlineUnit(*player), 4096);
    for (const float v : muted.left) ASSERT_EQ(v, 0.0f);

    player->setSilencePlayback(false);
    EXPECT_EQ(platform->volume(), 1.0f);
    EXPECT_DOUBLE_EQ(player->audioVolume(), 0.5);
    // Heard again, at full volume, from where the muted cycles left the time.
    const std::vector<float> source = decodedByFFmpeg(files().oneTrack, 0);
    const Rendered heard = render(*offlineUnit(*player), 2048);
    EXPECT_LT(largestDifference(heard, source, 4096, 1.0), 1e-4);
}

TEST(AppleAudioAssetPlayer, AnswersAACOnlyForAACAndKeepsAFileWithoutSound) {
    struct Case {
        std::filesystem::path path;
        bool aac;
        std::size_t tracks;
    };
    for (const Case& c : {Case{files().oneTrack, true, 1}, Case{files().movieAac, true, 1}, Case{files().wave, false, 1},
                          Case{files().silentMovie, false, 0}}) {
        const auto player = open(c.path);
        ASSERT_TRUE(player) << c.path;
        EXPECT_EQ(player->isAACAudioFormat(), c.aac) << c.path;
        EXPECT_EQ(player->audioTracks().size(), c.tracks) << c.path;
    }
    EXPECT_FALSE(AVPAppleAudioAssetPlayer::audioPlayerWithAudioAssetFile(files().folder.path() / "missing.m4a"));

    const auto silent = open(files().silentMovie);
    silent->configureAudioMixWithAudibleTrackIndicies({0}, 0.3);
    EXPECT_TRUE(silent->enabledAudioTrackIndexes().empty());
    EXPECT_TRUE(silent->platformPlayer()->currentItem()->audioMix().empty());
}

TEST(AppleAudioAssetPlayer, SeeksExactlyAndPlaysFromThere) {
    const auto player = open(files().oneTrack);
    ASSERT_TRUE(player);
    const std::vector<float> source = decodedByFFmpeg(files().oneTrack, 0);
    ASSERT_TRUE(seekAndWait(*player, 0.25));
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.25);
    EXPECT_NEAR(outside::QuillonAVMediaFoundation::AVMTimeGetSeconds(player->platformPlayer()->currentTime()), 0.25, 1e-6);
    player->playMediaAtNormalForwardRate();
    const Rendered out = render(*offlineUnit(*player), 4096);
    EXPECT_LT(largestDifference(out, source, kRate / 4, 1.0), 1e-4);

    // Back to an earlier time: the readers start again.
    player->forcePause();
    ASSERT_TRUE(seekAndWait(*player, 0.1));
    player->playMediaAtNormalForwardRate();
    EXPECT_LT(largestDifference(render(*offlineUnit(*player), 2048), source, kRate / 10, 1.0), 1e-4);
    // A time that is not a number moves nothing.
    EXPECT_FALSE(seekAndWait(*player, std::nan("")));

    // Past the end or before the start: the location stays in the file, where the platform
    // player landed.
    const double duration = player->playbackDuration();
    for (const auto& [asked, location] : {std::pair{duration + 5.0, duration}, std::pair{7.0, duration},
                                          std::pair{duration, duration}, std::pair{-1.0, 0.0}}) {
        ASSERT_TRUE(seekAndWait(*player, asked)) << asked;
        EXPECT_DOUBLE_EQ(player->playbackLocation(), location) << asked;
        EXPECT_NEAR(outside::QuillonAVMediaFoundation::AVMTimeGetSeconds(player->platformPlayer()->currentTime()),
                    location, 1e-3)
            << asked;
    }
}

// A display link's tick in host time (nanoseconds since boot) reaching the player whose
// output keeps the time is ignored: the clock never goes back, so such a tick would hold
// the output's own time still or put it past the end for good.
TEST(AppleAudioAssetPlayer, HostTimeTicksLeaveTheSoundWhereTheOutputPlaysIt) {
    const std::vector<float> source = decodedByFFmpeg(files().oneTrack, 0);
    // A tick while paused (the sound would stand still on its first cycle) and one while
    // playing (it would jump past the end: near-silence).
    for (const bool whilePlaying : {false, true}) {
        SCOPED_TRACE(whilePlaying ? "while playing" : "while paused");
        const auto player = open(files().oneTrack);
        ASSERT_TRUE(player);
        const auto platform = player->platformPlayer();
        const auto hostTick = [&] {
            platform->displayClockTick(
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        };
        if (!whilePlaying) hostTick();
        player->playMediaAtNormalForwardRate();
        const Rendered first = render(*offlineUnit(*player), 2048);
        if (whilePlaying) hostTick();
        const Rendered next = render(*offlineUnit(*player), 2048);
        EXPECT_LT(largestDifference(first, source, 0, 1.0), 1e-4);
        EXPECT_LT(largestDifference(next, source, 2048, 1.0), 1e-4);
        EXPECT_NEAR(platform->currentSeconds(), 4096.0 / kRate, 1e-6);
    }
}

// An output that keeps sound queued plays it that much later, while the picture moves as
// playing starts: the sound of that time is passed over, so that what is heard is that of
// the picture shown, at every start (the first, after a pause, after a seek); the player's
// time stays that of the sound heard.
TEST(AppleAudioAssetPlayer, PassesOverTheSoundTheOutputKeepsQueuedWhenPlayingStarts) {
    const std::vector<float> source = decodedByFFmpeg(files().oneTrack, 0);
    struct Row {
        double latencySeconds;
        std::size_t queuedFrames;
    };
    for (const Row row : {Row{0.0, 0}, Row{0.1, kRate / 10}, Row{0.145, 6960}}) {
        SCOPED_TRACE(row.latencySeconds);
        const auto player = open(files().oneTrack);
        ASSERT_TRUE(player);
        const auto unit = offlineUnit(*player);
        ASSERT_TRUE(unit);
        unit->setOutputLatencySeconds(row.latencySeconds);
        player->playMediaAtNormalForwardRate();
        const Rendered first = render(*unit, 2048);
        EXPECT_LT(largestDifference(first, source, row.queuedFrames, 1.0), 1e-4);
        EXPECT_NEAR(player->platformPlayer()->currentSeconds(), 2048.0 / kRate, 1e-6);

        // Paused, the output played on what it had queued: going on, the sound follows on.
        player->forcePause();
        const Rendered paused = render(*unit, kCycle);
        EXPECT_LT(largestDifference(paused, {}, 0, 0.0), 1e-9) << "a paused cycle is silent";
        player->playMediaAtNormalForwardRate();
        EXPECT_LT(largestDifference(render(*unit, 2048), source, row.queuedFrames + 2048, 1.0), 1e-4);

        // After a seek, from the new place on.
        player->forcePause();
        ASSERT_TRUE(seekAndWait(*player, 0.2));
        player->playMediaAtNormalForwardRate();
        EXPECT_LT(largestDifference(render(*unit, 2048), source, kRate / 5 + row.queuedFrames, 1.0), 1e-4);
        EXPECT_NEAR(player->platformPlayer()->currentSeconds(), 0.2 + 2048.0 / kRate, 1e-6);
    }
}

TEST(AppleAudioAssetPlayer, ReachingTheEndPauses) {
    const auto player = open(files().oneTrack);
    ASSERT_TRUE(player);
    player->setPauseRendering(false);
    player->playMediaAtNormalForwardRate();
    EXPECT_FALSE(player->pauseRendering()) << "playing leaves the pause flag";
    const auto unit = offlineUnit(*player);
    // Past the end by a few cycles.
    const Rendered out = render(*unit, static_cast<std::size_t>(kSamples) + 8 * kCycle);
    EXPECT_TRUE(player->pauseRendering());
    EXPECT_EQ(player->platformPlayer()->rate(), 0.0f);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), player->playbackDuration());
    // Paused at the end: silence.
    const Rendered after = render(*unit, kCycle);
    for (const float v : after.left) ASSERT_EQ(v, 0.0f);
    (void)out;
}

TEST(AppleAudioAssetPlayer, TeardownLeavesNothingRunning) {
    auto player = open(files().threeTracks);
    ASSERT_TRUE(player);
    std::weak_ptr<AVPAssetPlayer> platform = player->platformPlayer();
    const auto unit = offlineUnit(*player);
    ASSERT_TRUE(unit && unit->isRunning());
    player->playMediaAtNormalForwardRate();
    render(*unit, 2048);
    player->destroyAudioPlayer();
    EXPECT_FALSE(player->playerAsset());
    EXPECT_FALSE(player->playerPair());
    EXPECT_TRUE(player->audioTracks().empty());
    EXPECT_EQ(player->audioCallBackToken(), 0u);
    EXPECT_TRUE(platform.expired());
    EXPECT_FALSE(unit->isRunning());
    EXPECT_NE(unit->renderFrames(kCycle), 0) << "no callback is left on the unit";
    // Calls after teardown do nothing.
    player->playMediaAtNormalForwardRate();
    player->configureAudioMixWithAudibleTrackIndicies({0}, 1.0);
    EXPECT_FALSE(player->isAACAudioFormat());
    player->destroyAudioPlayer();
}

TEST(AppleAudioAssetPlayer, CompositionPlaysAACFilesThroughItAndOthersThroughChannelPlayers) {
    const auto composition = AVPCompositionPlayer::unconfiguredPlayer();
    ASSERT_TRUE(composition);
    AVPCompositionPlayer::Players players;
    composition->audioTrackPlayersForAudioFileURLs({files().oneTrack, files().wave},
                                                   [&](AVPCompositionPlayer::Players made, AVPCompositionPlayer::Assets) {
                                                       players = std::move(made);
                                                   });
    std::size_t assetPlayers = 0;
    std::size_t channelPlayers = 0;
    for (const auto& p : players) {
        if (std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(p)) ++assetPlayers;
        if (std::dynamic_pointer_cast<AVPAudioChannelPlayer>(p)) ++channelPlayers;
    }
    EXPECT_EQ(assetPlayers, 1u);
    EXPECT_EQ(channelPlayers, 2u) << "the WAV's two channels";
    for (const auto& p : players)
        if (const auto asset = std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(p)) asset->destroyAudioPlayer();
        else if (const auto channel = std::dynamic_pointer_cast<AVPAudioChannelPlayer>(p)) channel->haltRenderCallback();
}

}  // namespace
}  // namespace mediorb

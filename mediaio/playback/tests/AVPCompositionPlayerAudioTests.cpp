// Audio track players of the composition player: one channel player per channel of every
// FFmpeg audio track, playing the file's own samples, channel by channel.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CompositionPlayerFixtures.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb::compositiontests {
namespace {

using Players = AVPCompositionPlayer::Players;
using Assets = AVPCompositionPlayer::Assets;

struct Built {
    Players players;
    Assets assets;
    int calls = 0;
};

Built buildSynchronously(AVPCompositionPlayer& player, const AVPCompositionPlayer::URLs& urls) {
    Built built;
    player.audioTrackPlayersForAudioFileURLs(urls, [&](Players players, Assets assets) {
        built.players = std::move(players);
        built.assets = std::move(assets);
        ++built.calls;
    });
    return built;
}

std::vector<std::uint64_t> trackNumbersOf(const Players& players) {
    std::vector<std::uint64_t> numbers;
    for (const auto& player : players)
        if (const auto channel = channelPlayerOf(player)) numbers.push_back(channel->trackNumber());
    return numbers;
}

// The 32-bit words of one channel frame.
std::vector<std::int32_t> wordsOf(avm::AVMAudioMediaFrame& frame) {
    std::vector<std::uint8_t> bytes(frame.bufferEntries() * frame.bytesPerBufferEntry());
    frame.supplyAudioDataToBuffer(bytes.data(), bytes.size(), false);
    std::vector<std::int32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(AudioChannelSplitter, SamplesBecomeSignedWordsClippedAtFullScale) {
    struct Case {
        float sample;
        std::int32_t word;
    } const cases[] = {
        {0.0f, 0},
        {0.5f, 1 << 30},
        {-0.5f, -(1 << 30)},
        {-1.0f, INT32_MIN},
        {1.0f, INT32_MAX},  // +1 is one step beyond the largest word
        {3.0f, INT32_MAX},
        {-3.0f, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {1.0f / 32768.0f, 65536},
    };
    for (const auto& c : cases) EXPECT_EQ(ffm::FFMAudioChannelSplitter::signedWordForSample(c.sample), c.word) << c.sample;
}

TEST(AudioChannelSplitter, EachChannelOfAnInterleavedFrameKeepsItsSamplesAndTheFrameTime) {
    const std::vector<float> interleaved{0.25f, -0.25f, 0.5f, -0.5f, 0.0f, 1.5f};  // 3 entries of 2 channels
    std::vector<std::uint8_t> bytes(interleaved.size() * 4);
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    auto frame = avm::AVMAudioMediaFrame::audioMediaFrameWithData(bytes, 8, avm::AVMTimeRangeMake(480, 3, avm::AVMTimeBaseMake(1, 48000)));
    frame->offsetAudioBufferToByteNumber(8);  // a player is part-way through it

    const auto left = ffm::FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(*frame, 2, 0);
    const auto right = ffm::FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(*frame, 2, 1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(wordsOf(*left), (std::vector<std::int32_t>{1 << 29, 1 << 30, 0}));
    EXPECT_EQ(wordsOf(*right), (std::vector<std::int32_t>{-(1 << 29), -(1 << 30), INT32_MAX}));
    EXPECT_EQ(left->bytesPerBufferEntry(), 4u);
    EXPECT_DOUBLE_EQ(left->naturalInTime(), 0.01);
    EXPECT_DOUBLE_EQ(right->naturalOutTime(), frame->naturalOutTime());
    EXPECT_EQ(frame->supplyPoint(), 8u);

    // Frames that do not hold whole entries of that many channels give nothing.
    EXPECT_FALSE(ffm::FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(*frame, 2, 2));
    EXPECT_FALSE(ffm::FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(*frame, 3, 0));
    EXPECT_FALSE(ffm::FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(*frame, 0, 0));
}

class CompositionAudio : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"composition-audio"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    void TearDown() override { player->destroyCompositionPlayer(); }
};

TEST_F(CompositionAudio, EveryChannelOfAWavePlaysItsOwnSamples) {
    const auto wave = writeWave(folder.path(), "stereo.wav", 2, audiotests::kRate);
    const auto pcm = audiotests::waveDataChunk(wave);
    ASSERT_TRUE(pcm);
    Built built = buildSynchronously(*player, {wave});
    ASSERT_EQ(built.calls, 1);
    ASSERT_EQ(built.players.size(), 2u);
    ASSERT_EQ(built.assets.size(), 1u);
    EXPECT_EQ(trackNumbersOf(built.players), (std::vector<std::uint64_t>{0, 0}));
    // The synchronous builder adds nothing to the composition.
    EXPECT_TRUE(player->audioTrackPlayers().empty());
    EXPECT_TRUE(player->playbackAVMAssets().empty());

    for (int channel = 0; channel < 2; ++channel) {
        const auto audio = channelPlayerOf(built.players[static_cast<std::size_t>(channel)]);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->wordDescriptionOfDataToPlay().bytesPerWord, 4u);
        EXPECT_EQ(audio->dataSource().get(), static_cast<avm::AVMAudioPlaybackDataSource*>(audio.get()));
        EXPECT_TRUE(audiotests::offlineUnit(*audio).isRunning());
        ASSERT_TRUE(waitUntilReadAhead(*audio));
        // Paused players render silence and take nothing.
        EXPECT_EQ(renderCycle(*audio, 512), std::vector<float>(512, 0.0f));
        audio->setPauseRendering(false);
        const auto expected = channelSamples(*pcm, 2, channel);
        // 0.4 s, far more than the channel holds at once: the reader keeps up.
        for (std::size_t cycle = 0; cycle < 40; ++cycle) {
            const auto samples = renderCycle(*audio, 480);
            ASSERT_EQ(samples.size(), 480u);
            for (std::size_t i = 0; i < samples.size(); ++i)
                ASSERT_FLOAT_EQ(samples[i], expected[cycle * 480 + i]) << "channel " << channel << " sample " << cycle * 480 + i;
        }
        // Read-ahead stays within the pipeline's limit.
        EXPECT_LE(audio->audioChannel()->totalEnqueuedMediaFrames(), audio->audioPipeline()->channelMediaFrameLimit());
    }
    // The two channels differ (the generator's channels are not the same tone).
    EXPECT_NE(channelSamples(*pcm, 2, 0), channelSamples(*pcm, 2, 1));
}

TEST_F(CompositionAudio, ASeekOutsideWhatTheChannelHoldsPlaysTheFileFromThere) {
    const auto wave = writeWave(folder.path(), "mono.wav", 1, audiotests::kRate);
    const auto pcm = audiotests::waveDataChunk(wave);
    ASSERT_TRUE(pcm);
    const auto expected = channelSamples(*pcm, 1, 0);
    Built built = buildSynchronously(*player, {wave});
    ASSERT_EQ(built.players.size(), 1u);
    const auto audio = channelPlayerOf(built.players[0]);
    ASSERT_TRUE(waitUntilReadAhead(*audio));
    renderCycle(*audio, 512);
    audio->setPauseRendering(false);
    for (int cycle = 0; cycle < 30; ++cycle) renderCycle(*audio, 512);

    // Forward past the read-ahead, then back to where it played: the reader moves both times.
    for (const double target : {0.75, 0.1}) {
        audio->updatePlaybackLocationToTimeStamp(target, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            const auto current = audio->currentFrame();
            return current && current->naturalInTime() >= target - 1e-9 && current->naturalInTime() < target + 0.1;
        })) << target;
        const auto first = static_cast<std::size_t>(std::llround(audio->currentFrame()->naturalInTime() * audiotests::kRate));
        // The first frame at or after the time plays from its start.
        EXPECT_LT(first - static_cast<std::size_t>(target * audiotests::kRate), 4096u) << target;
        const auto samples = renderCycle(*audio, 512);
        for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_FLOAT_EQ(samples[i], expected[first + i]) << target << " " << i;
    }
}

// The output plays 48 kHz: a 44.1 kHz file is resampled, so its tone keeps its pitch
// (without it, 44 100 samples would play in 0.92 s, every tone 9 % high).
TEST_F(CompositionAudio, AFileAtAnotherRateIsPlayedAtTheOutputsRate) {
    const auto wave = writeWave(folder.path(), "cd.wav", 2, 44100, 44100);
    Built built = buildSynchronously(*player, {wave});
    ASSERT_EQ(built.players.size(), 2u);
    for (int channel = 0; channel < 2; ++channel) {
        const auto audio = channelPlayerOf(built.players[static_cast<std::size_t>(channel)]);
        ASSERT_TRUE(waitUntilReadAhead(*audio));
        renderCycle(*audio, 480);
        audio->setPauseRendering(false);
        std::vector<float> played;
        for (int cycle = 0; cycle < 20; ++cycle) {
            const auto samples = renderCycle(*audio, 480);
            played.insert(played.end(), samples.begin(), samples.end());
        }
        // The generator's tone at 48 kHz, once the resampler has settled.
        for (std::size_t i = 64; i < played.size(); ++i)
            ASSERT_NEAR(played[i], testmedia::patternAudioSample(channel, static_cast<std::int64_t>(i), audiotests::kRate), 0.01)
                << "channel " << channel << " sample " << i;
    }
}

TEST_F(CompositionAudio, TracksAndChannelsAreNumberedAndFilesAreReadOnce) {
    const auto twoTracks = writeMovie(folder.path(), "two-tracks.mov", true, 6, {2, 2});
    const auto silent = writeMovie(folder.path(), "no-audio.mov", true, 6, {});
    const auto notMedia = playbacktests::writeNotAMovie(folder.path());
    Built built = buildSynchronously(*player, {twoTracks, silent, notMedia, twoTracks});
    EXPECT_EQ(built.calls, 1);
    EXPECT_EQ(trackNumbersOf(built.players), (std::vector<std::uint64_t>{0, 0, 1, 1}));
    // Only the file that gave players is kept.
    ASSERT_EQ(built.assets.size(), 1u);
    EXPECT_EQ(built.assets[0]->mediaURL(), twoTracks);
    // Channel players of one track share its registry, each with a channel of its own.
    const auto first = channelPlayerOf(built.players[0]);
    const auto second = channelPlayerOf(built.players[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->audioPipeline()->assetTrack(), second->audioPipeline()->assetTrack());
    EXPECT_EQ(first->audioPipeline()->assetTrack()->channelRegistry().size(), 2u);
    EXPECT_NE(first->audioChannel(), second->audioChannel());

    const Built none = buildSynchronously(*player, {});
    EXPECT_EQ(none.calls, 1);
    EXPECT_TRUE(none.players.empty());
    EXPECT_TRUE(none.assets.empty());
}

TEST_F(CompositionAudio, TheAsynchronousBuilderAddsEveryFileAndAnswersOnceAfterTheLast) {
    const AVPCompositionPlayer::URLs files{writeWave(folder.path(), "a.wav", 2, 4800),
                                            writeWave(folder.path(), "b.wav", 1, 4800),
                                            writeMovie(folder.path(), "c.mov", true, 6, {2, 1})};
    const auto added = configure([&](auto handler) { player->asynchronuslyAddExternalAudioFileURLs(files, handler); });
    ASSERT_TRUE(added.result);
    EXPECT_TRUE(*added.result);
    EXPECT_EQ(added.calls, 1);
    EXPECT_EQ(player->audioTrackPlayers().size(), 2u + 1u + 3u);
    EXPECT_EQ(player->playbackAVMAssets().size(), 3u);
    for (const auto& audio : player->audioTrackPlayers())
        EXPECT_EQ(channelPlayerOf(audio)->audioOutputSpecification(), avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription());

    // Nothing to read through FFmpeg: the handler runs before the call returns.
    bool answered = false;
    player->asynchronuslyAddExternalAudioFileURLs({playbacktests::writeNotAMovie(folder.path())}, [&](bool ok) { answered = ok; });
    EXPECT_TRUE(answered);
    // A missing handler is allowed.
    player->asynchronuslyAddExternalAudioFileURLs({}, nullptr);
}

}  // namespace
}  // namespace mediorb::compositiontests

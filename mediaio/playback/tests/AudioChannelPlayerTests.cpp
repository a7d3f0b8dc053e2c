// The channel player: sample words to floats, walking and handing back frames, mute,
// volume, seeks, and channels whose data is short or damaged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "AudioPlaybackFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace mediorb::audiotests {
namespace {

struct WordCase {
    const char* name;
    std::uint64_t bytesPerWord;
    std::vector<std::uint8_t> bytes;
    double volume;
    std::vector<float> expected;
};

TEST(AudioChannelPlayer, LittleEndianSignedWordsBecomeScaledFloats) {
    const std::vector<WordCase> cases = {
        {"16-bit", 2, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF}, 1.0,
         {32767.0f / 32768.0f, -1.0f, 1.0f / 32768.0f, -1.0f / 32768.0f}},
        {"24-bit", 3, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}, 1.0,
         {-1.0f, static_cast<float>(8388607.0 / 8388608.0), static_cast<float>(1.0 / 8388608.0)}},
        {"32-bit", 4, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, 1.0, {-1.0f, 0.5f}},
        {"8-bit", 1, {0x80, 0x7F, 0x00}, 1.0, {-1.0f, 127.0f / 128.0f, 0.0f}},
        {"16-bit at half volume", 2, {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40}, 0.5, {32767.0f / 65536.0f, -0.5f, 0.25f}},
        {"16-bit at volume 0", 2, {0xFF, 0x7F, 0x00, 0x80}, 0.0, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedAudioTrack audio;
        audio.enqueueBytes(c.bytes, 0, c.bytesPerWord);
        audio.enqueueBytes(std::vector<std::uint8_t>(64, 0), c.expected.size(), c.bytesPerWord);  // so the cycle is whole
        auto player = channelPlayer(audio, c.bytesPerWord);
        player->setAudioVolume(c.volume);
        const auto samples = render(*player, static_cast<std::uint32_t>(c.expected.size()));
        ASSERT_GE(samples.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(samples[i], c.expected[i]) << i;
        // The second buffer gets no sound.
        EXPECT_EQ(offlineUnit(*player).renderedSamples(1), std::vector<float>(c.expected.size(), 0.0f));
    }
}

TEST(AudioChannelPlayer, WalksFramesHandsThemBackAndPlaysTheCycleAcrossThem) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 4);
    auto player = channelPlayer(audio, 2);
    std::vector<float> heard;
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto samples = render(*player, 512);
        heard.insert(heard.end(), samples.begin(), samples.begin() + 512);
    }
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_FLOAT_EQ(heard[i], static_cast<float>(i) / 32768.0f) << i;
    // 1536 samples: frames 0-2 are used up and were given back; frame 3 plays on.
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 1u);
    EXPECT_EQ(player->currentFrame(), audio.channel->mediaFrameAtIndex(0));
    EXPECT_EQ(player->currentFrame()->supplyPoint(), (1536u - 1440u) * 2);
    EXPECT_TRUE(player->initialAudioFrameWasSet());
    EXPECT_FALSE(player->audioPopulationInProgress());
}

TEST(AudioChannelPlayer, ACycleThatRunsOutOfFramesIsSilentAndStaysSilent) {
    HandFedAudioTrack audio;
    // 512 frames of 4-byte words need 2048 bytes; the channel has 1500.
    audio.enqueueBytes(std::vector<std::uint8_t>(1000, 0x11), 0, 4);
    audio.enqueueBytes(std::vector<std::uint8_t>(500, 0x22), 250, 4);
    auto player = channelPlayer(audio, 4);
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    EXPECT_EQ(player->currentFrame(), nullptr);
    EXPECT_EQ(player->indexOfCurrentFrame(), static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 0u);
    // More data later does not bring sound back without a seek.
    audio.enqueueBytes(std::vector<std::uint8_t>(4096, 0x33), 375, 4);
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 1u);
}

TEST(AudioChannelPlayer, PauseStopsConsumingWhileMuteKeepsThePace) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 10);
    auto player = channelPlayer(audio, 2);
    player->setPauseRendering(true);
    EXPECT_TRUE(player->suppressPlayback());
    EXPECT_EQ(render(*player, 256), std::vector<float>(256, 0.0f));
    EXPECT_TRUE(player->initialAudioFrameWasSet());  // the first frame is fetched even while paused
    player->setPauseRendering(false);
    player->setSilencePlayback(true);
    EXPECT_EQ(render(*player, 256), std::vector<float>(256, 0.0f));
    player->setSilencePlayback(false);
    const auto samples = render(*player, 256);
    EXPECT_FLOAT_EQ(samples[0], 256.0f / 32768.0f);  // the muted cycle used samples 0-255
    EXPECT_FLOAT_EQ(samples[255], 511.0f / 32768.0f);
}

TEST(AudioChannelPlayer, KeepsTheTimeBetweenRenderCalls) {
    HandFedAudioTrack audio;
    audio.enqueueRamp(0, 2);
    auto player = channelPlayer(audio, 2);
    auto& unit = offlineUnit(*player);
    ASSERT_EQ(unit.renderFrames(64, 5'000'000'000ULL), 0);
    ASSERT_EQ(unit.renderFrames(64, 5'010'666'667ULL), 0);
    EXPECT_DOUBLE_EQ(player->lastRenderTime(), 5.010666667);
    EXPECT_NEAR(player->renderCycleDuration(), 0.010666667, 1e-9);
}

TEST(AudioChannelPlayer, RequestsLargerThanTheGatheringBufferAreGatheredInParts) {
    HandFedAudioTrack audio;
    // 60000 samples of 32-bit words: 240000 bytes, more than one gathering.
    std::vector<std::uint8_t> bytes(60000 * 4);
    for (std::uint32_t i = 0; i < 60000; ++i) {
        const std::uint32_t v = i << 8;
        std::memcpy(&bytes[i * 4], &v, 4);
    }
    audio.enqueueBytes(bytes, 0, 4);
    audio.enqueueBytes(std::vector<std::uint8_t>(16, 0), 60000, 4);
    auto player = channelPlayer(audio, 4);
    player->ensureAudioBufferIsConfigured();
    std::vector<float> first(60000, -9.0f), second(60000, -9.0f);
    avm::AVMAudioBuffer buffers[2] = {{1, 240000, first.data()}, {1, 240000, second.data()}};
    avm::AVMAudioBufferList list{2, buffers};
    const avm::AVMAudioTimeStamp stamp{};
    player->populateAudioDataBuffers(&list, &stamp, 60000);
    for (std::uint32_t i = 0; i < 60000; i += 997) ASSERT_FLOAT_EQ(first[i], static_cast<float>(i << 8) / 2147483648.0f) << i;
    EXPECT_FLOAT_EQ(first[59999], static_cast<float>(59999u << 8) / 2147483648.0f);
    EXPECT_EQ(second, std::vector<float>(60000, 0.0f));
}

TEST(AudioChannelPlayer, DamagedOrUnplayableChannelsGiveSilenceWithoutReadingPastABuffer) {
    struct Case {
        const char* name;
        std::uint64_t bytesPerWord;
        std::vector<std::vector<std::uint8_t>> frames;
    };
    const std::vector<Case> cases = {
        {"no bytes per word", 0, {std::vector<std::uint8_t>(2048, 0x55)}},
        {"words of 7 bytes", 7, {std::vector<std::uint8_t>(8192, 0x55)}},
        {"empty frames only", 2, {{}, {}, {}}},
        {"a half word at the end", 2, {std::vector<std::uint8_t>(1023, 0x55)}},
        {"no frames at all", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedAudioTrack audio;
        for (const auto& bytes : c.frames) audio.enqueueBytes(bytes, 0, 1);
        auto player = channelPlayer(audio, c.bytesPerWord);
        for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    }
    // A frame that is not audio ends the walk.
    HandFedAudioTrack audio;
    audio.enqueueBytes(std::vector<std::uint8_t>(100, 0x55), 0);
    audio.pipeline->enqueueFrame(avm::AVMVideoMediaFrame::videoMediaFrameWithImage(
        avm::AVMImage::imageWithWidth(2, 2, avm::kAVMPixelFormat32ARGB), avm::AVMTimeRangeMake(50, 1000, avm::AVMTimeBaseMake(1, kRate))));
    audio.enqueueBytes(std::vector<std::uint8_t>(2048, 0x55), 1050);
    auto player = channelPlayer(audio, 2);
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    // Words that straddle frames of odd sizes are joined.
    HandFedAudioTrack odd;
    odd.enqueueBytes({0xFF}, 0, 1);
    odd.enqueueBytes({0x7F, 0x00, 0x80}, 1, 1);
    odd.enqueueBytes(std::vector<std::uint8_t>(64, 0), 2, 1);
    auto oddPlayer = channelPlayer(odd, 2);
    const auto samples = render(*oddPlayer, 2);
    EXPECT_FLOAT_EQ(samples[0], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(samples[1], -1.0f);
}

TEST(AudioChannelPlayer, BuffersSmallerThanTheCycleAreNeverWrittenPast) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 4);
    auto player = channelPlayer(audio, 2);
    player->ensureAudioBufferIsConfigured();
    const avm::AVMAudioTimeStamp stamp{};
    // Room for 2 samples of a 512-frame cycle, followed by a guard area.
    std::vector<float> memory(64, -7.0f);
    avm::AVMAudioBuffer small{1, 2 * sizeof(float), memory.data()};
    avm::AVMAudioBufferList list{1, &small};
    player->populateAudioDataBuffers(&list, &stamp, 512);
    EXPECT_FLOAT_EQ(memory[0], 0.0f);
    EXPECT_FLOAT_EQ(memory[1], 1.0f / 32768.0f);
    for (std::size_t i = 2; i < memory.size(); ++i) ASSERT_FLOAT_EQ(memory[i], -7.0f) << i;
    // The cycle still consumed its 512 samples.
    EXPECT_EQ(player->currentFrame()->supplyPoint(), 32u * 2);
    // No buffers, a buffer without memory, no list, a cycle of no frames: nothing happens.
    avm::AVMAudioBufferList none{0, nullptr};
    player->populateAudioDataBuffers(&none, &stamp, 512);
    avm::AVMAudioBuffer empty{1, 4096, nullptr};
    avm::AVMAudioBufferList emptyList{1, &empty};
    player->populateAudioDataBuffers(&emptyList, &stamp, 512);
    player->populateAudioDataBuffers(nullptr, &stamp, 512);
    player->populateAudioDataBuffers(&list, nullptr, 0);
    EXPECT_FALSE(player->audioPopulationInProgress());
}

TEST(AudioChannelPlayer, SeeksWithinTheChannelStartAtTheWordOfTheTime) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 10);
    auto player = channelPlayer(audio, 2);
    render(*player, 100);
    bool handled = false;
    player->updatePlaybackLocationToTimeStamp(0.0255, [&](bool ok) { handled = ok; });  // sample 1224 in frame 2
    EXPECT_TRUE(handled);
    EXPECT_DOUBLE_EQ(player->playbackLocation(), 0.0255);
    drainFrameQueue(*player);
    EXPECT_EQ(player->indexOfCurrentFrame(), 2u);
    auto samples = render(*player, 16);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(samples[i], (1224.0f + i) / 32768.0f);
    // Frame 0 (being played) and frame 1 (skipped) were handed back.
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 8u);

    // A seek inside the frame being played keeps it in the channel.
    player->updatePlaybackLocationToTimeStamp(0.0201, nullptr);  // sample 964.8 -> 964
    drainFrameQueue(*player);
    samples = render(*player, 4);
    EXPECT_FLOAT_EQ(samples[0], 964.0f / 32768.0f);
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 8u);
    samples = render(*player, 512);  // walks on into frame 3
    EXPECT_FLOAT_EQ(samples[511], (968.0f + 511.0f) / 32768.0f);

    // The data-source seek does the same.
    player->updateCurrentPlaybackPointToTimeStamp(0.1);  // sample 4800, frame 10: not held, nothing happens
    player->updateCurrentPlaybackPointToTimeStamp(0.08);  // sample 3840, frame 8
    drainFrameQueue(*player);
    EXPECT_FLOAT_EQ(render(*player, 1)[0], 3840.0f / 32768.0f);
}

// An output that keeps sound queued plays it that much later than the picture it renders
// for: placed at the picture's time (the start, a seek), the player passes that much over.
// Paused, the output plays out its queue while the picture stands: going on, the sound is
// still that far ahead, and follows on from where it was.
TEST(AudioChannelPlayer, PassesOverTheOutputsQueueWhenPlacedNotWhenGoingOnAfterAPause) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 10);
    auto player = channelPlayer(audio, 2);
    offlineUnit(*player).setOutputLatencySeconds(0.01);  // 480 samples queued
    const auto expectRamp = [](const std::vector<float>& samples, float from, const char* when) {
        ASSERT_GE(samples.size(), 512u) << when;
        for (std::size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(samples[i], (from + float(i)) / 32768.0f) << when << " " << i;
    };
    expectRamp(render(*player, 512), 480.0f, "first start");
    player->setPauseRendering(true);
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    player->setPauseRendering(false);
    expectRamp(render(*player, 512), 992.0f, "after a pause");

    player->setPauseRendering(true);
    player->updatePlaybackLocationToTimeStamp(0.05, nullptr);  // sample 2400, frame 5
    drainFrameQueue(*player);
    player->setPauseRendering(false);
    expectRamp(render(*player, 512), 2880.0f, "after a seek");
}

TEST(AudioChannelPlayer, ASeekTheChannelDoesNotHoldRepositionsTheReaderAndPlaysTheFirstFrameThatComes) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 4);
    auto player = channelPlayer(audio, 2);
    render(*player, 100);
    bool handled = false;
    player->updatePlaybackLocationToTimeStamp(0.5, [&](bool ok) { handled = ok; });  // frame 50
    EXPECT_TRUE(handled);
    EXPECT_EQ(player->currentFrame(), nullptr);  // nothing of the old place plays meanwhile
    ASSERT_TRUE(waitUntilReaderAt(audio, 50));
    ASSERT_TRUE(waitUntilEmpty(audio));
    EXPECT_EQ(render(*player, 64), std::vector<float>(64, 0.0f));
    // The reader delivers from frame 50 on; the first frame plays from its start.
    audio.enqueueRamp(50, 53);
    ASSERT_TRUE(waitUntilCurrent(*player));
    EXPECT_EQ(player->indexOfCurrentFrame(), 0u);
    const auto samples = render(*player, 8);
    EXPECT_FLOAT_EQ(samples[0], 24000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(samples[7], 24007.0f / 32768.0f);
}

TEST(AudioChannelPlayer, ANewerSeekOrTheEndOfThePlayerEndsTheWaitForAFirstFrame) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 2);
    auto player = channelPlayer(audio, 2);
    render(*player, 10);
    player->updatePlaybackLocationToTimeStamp(0.9, nullptr);  // nothing will ever come
    ASSERT_TRUE(waitUntilEmpty(audio));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The newer seek finds its frame at once; the old wait must not replace it.
    audio.enqueueRamp(20, 22);
    player->updatePlaybackLocationToTimeStamp(0.2005, nullptr);  // sample 9624 in frame 20
    drainFrameQueue(*player);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FLOAT_EQ(render(*player, 1)[0], 9624.0f / 32768.0f);
    // A player destroyed while waiting leaves no thread behind that touches it.
    player->updatePlaybackLocationToTimeStamp(0.9, nullptr);
    player.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

TEST(AudioChannelPlayer, LocalCollectionGathersTheChannelsFramesOnce) {
    HandFedAudioTrack audio(480);
    audio.enqueueRamp(0, 25);
    auto player = channelPlayer(audio, 2);
    player->setPauseRendering(true);
    player->asynchronuslyAppendFramesForIndexes({3, 1, 3, 40});
    drainFrameQueue(*player);
    auto local = player->localFrameBuffer();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_DOUBLE_EQ(local[0]->naturalInTime(), 0.01);
    EXPECT_DOUBLE_EQ(local[1]->naturalInTime(), 0.03);
    player->attemptToSetInitialAudioFrame();
    drainFrameQueue(*player);
    EXPECT_EQ(player->indexOfFirstTangibleFrame(), 0u);
    EXPECT_EQ(player->localFrameBuffer().size(), 25u);
    EXPECT_EQ(player->indexOfCurrentFrame(), 0u);
}

}  // namespace
}  // namespace mediorb::audiotests

// A channel player over the samples of a generated WAV file: playing, pausing and seeking
// give exactly the file's samples, which follow the generator's tone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AudioPlaybackFixtures.hpp"
#include "PlaybackFixtures.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"

namespace mediorb::audiotests {
namespace {

namespace fs = std::filesystem;

class AudioChannelFilePlayback : public ::testing::Test {
protected:
    static constexpr std::uint32_t kFrameSamples = 1024;

    void SetUp() override {
        testmedia::WavOptions options;
        options.audio.channels = 1;
        options.audio.bitDepth = 16;
        options.audio.sampleRate = kRate;
        options.audio.sampleCount = kRate;  // one second
        const auto path = folder.path() / "tone.wav";
        ASSERT_TRUE(testmedia::writeWaveFile(path, options).ok());
        auto data = waveDataChunk(path);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->size(), static_cast<std::size_t>(kRate) * 2);
        pcm = std::move(*data);
    }
    // The file's sample as the player must play it.
    float fileSample(std::size_t index) const {
        std::int16_t value = 0;
        std::memcpy(&value, pcm.data() + index * 2, 2);
        return static_cast<float>(value) / 32768.0f;
    }
    // Frames [from, to) of 1024 samples cut from the file, as its reader delivers them.
    void deliver(const HandFedAudioTrack& audio, std::size_t from, std::size_t to) const {
        for (std::size_t f = from; f < to; ++f) {
            const std::size_t begin = f * kFrameSamples * 2;
            const std::size_t end = std::min(pcm.size(), begin + kFrameSamples * 2);
            if (begin >= end) return;
            audio.enqueueBytes(std::vector<std::uint8_t>(pcm.begin() + static_cast<std::ptrdiff_t>(begin),
                                                         pcm.begin() + static_cast<std::ptrdiff_t>(end)),
                               f * kFrameSamples);
        }
    }
    // Checks a cycle against the file from a sample on.
    void expectCycleFrom(const std::vector<float>& cycle, std::size_t first, std::size_t count) const {
        ASSERT_GE(cycle.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_FLOAT_EQ(cycle[i], fileSample(first + i)) << first + i;
            // The generator's tone, quantised to 16 bits.
            ASSERT_NEAR(cycle[i], testmedia::patternAudioSample(0, static_cast<std::int64_t>(first + i), kRate), 1.5 / 32768.0)
                << first + i;
        }
    }

    playbacktests::TempFolder folder;
    std::vector<std::uint8_t> pcm;
};

TEST_F(AudioChannelFilePlayback, PlaysPausesAndSeeksSampleForSample) {
    HandFedAudioTrack audio(kFrameSamples);
    deliver(audio, 0, 47);
    auto player = channelPlayer(audio, 2);

    for (std::size_t cycle = 0; cycle < 10; ++cycle) expectCycleFrom(render(*player, 512), cycle * 512, 512);
    // 5120 samples: frames 0-3 were given back; frame 4 is spent but stays current until
    // the next cycle finds it empty.
    EXPECT_EQ(audio.channel->totalEnqueuedMediaFrames(), 47u - 4u);

    player->setPauseRendering(true);
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    player->setPauseRendering(false);
    expectCycleFrom(render(*player, 512), 5120, 512);

    // Forward into a frame the channel holds.
    player->updatePlaybackLocationToTimeStamp(0.5, nullptr);
    drainFrameQueue(*player);
    // Frames 5-22 were skipped and handed back: frame 23 leads the channel.
    EXPECT_DOUBLE_EQ(audio.channel->mediaFrameAtIndex(0)->naturalInTime(), 23.0 * 1024 / kRate);
    expectCycleFrom(render(*player, 512), 24000, 512);
    expectCycleFrom(render(*player, 512), 24512, 512);

    // Back to a place already played: the reader moves to frame 4 (0.1 s at 1024 samples a
    // frame), the channel is emptied and the first frame delivered plays from its start.
    player->updatePlaybackLocationToTimeStamp(0.1, nullptr);
    ASSERT_TRUE(waitUntilReaderAt(audio, 4));
    ASSERT_TRUE(waitUntilEmpty(audio));
    deliver(audio, 4, 10);
    ASSERT_TRUE(waitUntilCurrent(*player));
    expectCycleFrom(render(*player, 512), 4096, 512);
    player->setAudioVolume(0.5);
    const auto half = render(*player, 512);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(half[i], fileSample(4608 + i) * 0.5f);
}

TEST_F(AudioChannelFilePlayback, ATruncatedFileEndsInSilenceAtItsLastWholeCycle) {
    // The file cut in the middle of a frame and of a word.
    pcm.resize(3 * kFrameSamples * 2 + 301);
    HandFedAudioTrack audio(kFrameSamples);
    deliver(audio, 0, 4);
    auto player = channelPlayer(audio, 2);
    for (std::size_t cycle = 0; cycle < 6; ++cycle) expectCycleFrom(render(*player, 512), cycle * 512, 512);
    // 3072 + 150 samples remain for the next cycle: not enough, so it is silent.
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    EXPECT_EQ(render(*player, 512), std::vector<float>(512, 0.0f));
    EXPECT_EQ(player->currentFrame(), nullptr);
}

}  // namespace
}  // namespace mediorb::audiotests

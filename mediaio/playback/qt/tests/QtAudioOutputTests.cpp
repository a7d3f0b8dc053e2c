// The Qt Multimedia output: a channel player's unit on the default device pulls samples
// through the mixer, and stops pulling once halted; the mix, pulled as a device pulls it,
// plays each source at its own rate and keeps its left and right apart.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "qt/AVPQtAudioOutputUnit.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;

std::atomic<int> renderCalls{0};

std::int32_t toneCallback(void*, std::uint32_t*, const avm::AVMAudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                          avm::AVMAudioBufferList* list) {
    ++renderCalls;
    auto* first = static_cast<float*>(list->buffers[0].data);
    for (std::uint32_t i = 0; i < frames; ++i) first[i] = 0.0f;  // silence: the test must not make noise
    return 0;
}

TEST(QtAudioOutput, TheDefaultDeviceOutputPullsSamplesUntilStopped) {
    static int argc = 1;
    static char name[] = "playback_qt_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    if (!qtAudioOutputDeviceExists())
        GTEST_SKIP() << "no audio output device on this machine: the Qt Multimedia output cannot be opened here";

    AVPQtAudioOutputComponent component;
    auto unit = component.newInstance();
    ASSERT_TRUE(unit);
    // Only the players' form is taken.
    auto interleaved = avm::AVMAudioConversions::canonicalOSXAudioStreamDescription();
    EXPECT_NE(unit->setStreamFormat(interleaved), 0);
    ASSERT_EQ(unit->setStreamFormat(avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription()), 0);
    ASSERT_EQ(unit->initialize(), 0);
    ASSERT_EQ(unit->setRenderCallback(&toneCallback, nullptr), 0);
    if (unit->start() != 0) GTEST_SKIP() << "the audio output device could not be started on this machine";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (renderCalls.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(renderCalls.load(), 3);
    EXPECT_GT(component.framesPlayed(), 0u);
    // The device's buffer is what it holds ahead of what is heard: the players catch up
    // with the picture by it.
    EXPECT_GT(unit->outputLatencySeconds(), 0.0);
    EXPECT_LT(unit->outputLatencySeconds(), 1.0);
    unit->setOutputVolume(0, 1.7f);
    EXPECT_FLOAT_EQ(unit->outputVolume(0), 1.0f);

    ASSERT_EQ(unit->stop(), 0);
    const int stoppedAt = renderCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(renderCalls.load(), stoppedAt);
}

// The power of one frequency in the samples (Goertzel), per sample.
double powerAt(const std::vector<float>& samples, double frequency, double rate) {
    const double w = 2.0 * M_PI * frequency / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const float x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size() * samples.size());
}

// The frequency of the strongest tone between 50 Hz and 2 kHz, in 1 Hz steps (half a second
// of samples resolves 2 Hz, so 440 and 880 Hz lie hundreds of bins apart).
double strongestFrequency(const std::vector<float>& samples, double rate) {
    double best = 0, bestPower = -1;
    for (double f = 50; f <= 2000; f += 1.0) {
        const double power = powerAt(samples, f, rate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// The frequency the samples' sign changes give: a sine crosses zero twice a period.
double frequencyByZeroCrossings(const std::vector<float>& samples, double rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return samples.size() > 1 ? double(crossings) / 2.0 * rate / double(samples.size() - 1) : 0.0;
}

struct SourceCase {
    const char* name;
    bool aac;        // an AAC file (the asset player) or WAV PCM (one channel player per channel)
    int sampleRate;
};

class QtAudioOutputMix : public ::testing::TestWithParam<SourceCase> {};

// The generated sound: channel c is a sine of 440 * (c + 1) Hz, so 440 Hz on the left and
// 880 Hz on the right.
TEST_P(QtAudioOutputMix, PullsOneSecondAtTheOutputRateWithEachToneOnItsOwnSide) {
    static int argc = 1;
    static char name[] = "playback_qt_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const SourceCase source = GetParam();
    constexpr int kOutputRate = 48000;
    constexpr double kLeftTone = 440, kRightTone = 880;
    testsupport::TemporaryFolder folder("qt-audio-mix");
    testmedia::AudioOptions audio;
    audio.sampleRate = source.sampleRate;
    audio.channels = 2;
    audio.sampleCount = 3 * source.sampleRate;
    audio.toneFrequency = kLeftTone;
    std::filesystem::path file;
    if (source.aac) {
        testmedia::Mp4Options options;
        options.withVideo = false;
        options.audio = {audio};
        file = folder / "tones.m4a";
        ASSERT_TRUE(testmedia::writeMp4Movie(file, options).ok());
    } else {
        testmedia::WavOptions options;
        options.audio = audio;
        file = folder / "tones.wav";
        ASSERT_TRUE(testmedia::writeWaveFile(file, options).ok());
    }

    const auto component = AVPQtAudioOutputComponent::pulledComponent(kOutputRate);
    AVPAudioOutputComponents::registerDefaultOutputComponent(component);
    const auto composition = AVPCompositionPlayer::unconfiguredPlayer();
    ASSERT_TRUE(composition);
    std::mutex mutex;
    std::condition_variable added;
    bool done = false;
    composition->asynchronuslyAddExternalAudioFileURLs({file}, [&](bool) {
        std::lock_guard lock(mutex);
        done = true;
        added.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(added.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    }
    const auto players = composition->audioTrackPlayers();
    ASSERT_FALSE(players.empty());
    for (const auto& player : players) player->playMediaAtNormalForwardRate();

    // One second as the device would take it, in the device's slices at the device's pace.
    std::vector<float> left, right;
    std::vector<float> slice(2 * 1024);
    std::uint32_t pulled = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pulled < std::uint32_t(kOutputRate)) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(pulled) * 1'000'000 / kOutputRate));
        const std::uint32_t got = component->pull(slice.data(), std::min<std::uint32_t>(1024, kOutputRate - pulled));
        ASSERT_GT(got, 0u);
        for (std::uint32_t i = 0; i < got; ++i) {
            left.push_back(slice[2 * i]);
            right.push_back(slice[2 * i + 1]);
        }
        pulled += got;
    }
    EXPECT_EQ(pulled, std::uint32_t(kOutputRate));
    composition->destroyCompositionPlayer();
    AVPAudioOutputComponents::unregisterOutputComponent(component);

    // The second half, past any start-up: each side has its own tone at its frequency
    // (a source played at the output's rate unresampled would be 9% off), and not the other.
    const std::vector<float> l(left.begin() + kOutputRate / 2, left.end());
    const std::vector<float> r(right.begin() + kOutputRate / 2, right.end());
    EXPECT_NEAR(strongestFrequency(l, kOutputRate), kLeftTone, 2);
    EXPECT_NEAR(strongestFrequency(r, kOutputRate), kRightTone, 2);
    EXPECT_NEAR(frequencyByZeroCrossings(l, kOutputRate), kLeftTone, 4);
    EXPECT_NEAR(frequencyByZeroCrossings(r, kOutputRate), kRightTone, 4);
    // Each side carries its own tone only: the other side's is at least 20 dB below.
    EXPECT_GT(powerAt(l, kLeftTone, kOutputRate), 100 * powerAt(l, kRightTone, kOutputRate));
    EXPECT_GT(powerAt(r, kRightTone, kOutputRate), 100 * powerAt(r, kLeftTone, kOutputRate));
    // At the generated level (half of full scale): amplitude a gives power a^2 / 4.
    EXPECT_NEAR(std::sqrt(4 * powerAt(l, kLeftTone, kOutputRate)), 0.5, 0.1);
    EXPECT_NEAR(std::sqrt(4 * powerAt(r, kRightTone, kOutputRate)), 0.5, 0.1);
}

std::int32_t halfScaleEverywhere(void*, std::uint32_t*, const avm::AVMAudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                                 avm::AVMAudioBufferList* list) {
    for (std::uint32_t b = 0; b < list->numberBuffers; ++b)
        for (std::uint32_t i = 0; i < frames; ++i) static_cast<float*>(list->buffers[b].data)[i] = 0.5f;
    return 0;
}

// Six channels at half scale each would sum past full scale on either side; the down-mix
// scales them so that the sum stays at the level of one channel, instead of clipping.
TEST(QtAudioOutputMixDown, MoreChannelsThanStereoMixDownWithHeadroom) {
    const auto component = AVPQtAudioOutputComponent::pulledComponent(48000);
    const auto unit = component->newInstance();
    ASSERT_TRUE(unit);
    auto format = avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription();
    format.channelsPerFrame = 6;
    ASSERT_EQ(unit->setStreamFormat(format), 0);
    ASSERT_EQ(unit->initialize(), 0);
    unit->setChannelPlacement({AVPAudioChannelPlacement::Kind::buffersAreChannels, 0, 6});
    ASSERT_EQ(unit->setRenderCallback(&halfScaleEverywhere, nullptr), 0);
    ASSERT_EQ(unit->start(), 0);
    std::vector<float> slice(2 * 256);
    ASSERT_EQ(component->pull(slice.data(), 256), 256u);
    EXPECT_EQ(unit->outputLatencySeconds(), 0.0) << "a pulled mix is heard as it is pulled";
    unit->stop();
    for (std::size_t i = 0; i < slice.size(); ++i) {
        EXPECT_NEAR(slice[i], 0.5f, 0.01f) << "sample " << i;
        if (std::abs(slice[i] - 0.5f) > 0.01f) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, QtAudioOutputMix,
                         ::testing::Values(SourceCase{"AAC44100", true, 44100}, SourceCase{"PCM48000", false, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mediorb

// The tests play through the sound server as the player does, and end as it does.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mediorb::endProcessAfterSound(RUN_ALL_TESTS());
}

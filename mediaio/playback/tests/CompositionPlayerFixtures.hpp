#pragma once
// Shared pieces of the composition player tests: files written at test time, a
// configuration awaited by time, the offline output of a channel player, and a simulated
// display that refreshes the composition's frame player.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppleAssetFixtures.hpp"
#include "AudioPlaybackFixtures.hpp"
#include "PlaybackFixtures.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAudioChannelSplitter.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"

namespace mediorb::compositiontests {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using playbacktests::waitUntil;

inline constexpr auto kConfigurationLimit = std::chrono::seconds(60);

// What a configuration reported: its one answer, and how many times it answered.
struct Configured {
    std::optional<bool> result;
    int calls = 0;
};

// Starts a configuration and waits (by time) for its handler, running the main queue
// meanwhile (some configurations finish there); then waits a moment longer to catch a
// second call.
inline Configured configure(const std::function<void(AVPCompositionPlayer::CompletionHandler)>& start) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto result = std::make_shared<std::atomic<int>>(-1);
    start([calls, result](bool ok) {
        result->store(ok ? 1 : 0);
        ++*calls;
    });
    Configured configured;
    auto& mainQueue = outside::foundation::MainQueue::shared();
    if (mainQueue.runUntil([&] { return calls->load() > 0; }, kConfigurationLimit)) configured.result = result->load() == 1;
    mainQueue.runUntil([] { return false; }, std::chrono::milliseconds(20));
    configured.calls = calls->load();
    return configured;
}

// A 16-bit WAV (48 kHz unless told) of the generator's tone.
inline fs::path writeWave(const fs::path& folder, const std::string& name, int channels, std::int64_t samples,
                          int sampleRate = audiotests::kRate) {
    testmedia::WavOptions options;
    options.audio.channels = channels;
    options.audio.bitDepth = 16;
    options.audio.sampleRate = sampleRate;
    options.audio.sampleCount = samples;
    const fs::path path = folder / name;
    EXPECT_TRUE(testmedia::writeWaveFile(path, options).ok()) << path;
    return path;
}

// A QuickTime movie (ProRes, 16-bit PCM tracks) or an MPEG-4 one (H.264, AAC tracks) of
// 64x36 pictures at 30 fps; `extension` names the file.
inline fs::path writeMovie(const fs::path& folder, const std::string& name, bool quickTime, int frames,
                           std::vector<int> audioTrackChannels) {
    const fs::path path = folder / name;
    testmedia::VideoOptions video;
    video.width = 64;
    video.height = 36;
    video.frameRate = {30, 1};
    video.frameCount = frames;
    std::vector<testmedia::AudioOptions> audio;
    for (const int channels : audioTrackChannels) {
        testmedia::AudioOptions track;
        track.channels = channels;
        audio.push_back(track);
    }
    if (quickTime) {
        testmedia::QuickTimeOptions options;
        options.video = video;
        options.audio = audio;
        EXPECT_TRUE(testmedia::writeQuickTimeMovie(path, options).ok()) << path;
    } else {
        testmedia::Mp4Options options;
        options.video = video;
        options.audio = audio;
        EXPECT_TRUE(testmedia::writeMp4Movie(path, options).ok()) << path;
    }
    return path;
}

inline std::shared_ptr<avm::AVMColorTransformer> invertingTransformer() {
    auto made = avm::AVMColorTransformer::colorTransformerFromCubeText(
        "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
    EXPECT_TRUE(made.ok());
    return made.ok() ? made.value() : nullptr;
}

inline std::shared_ptr<AVPAudioChannelPlayer> channelPlayerOf(const AVPCompositionPlayer::PlayerRef& player) {
    return std::dynamic_pointer_cast<AVPAudioChannelPlayer>(player);
}

// Waits until the channel player's reader has read ahead (the first render call then
// makes the first frame current).
inline bool waitUntilReadAhead(const AVPAudioChannelPlayer& player) {
    const auto pipeline = player.audioPipeline();
    if (!pipeline || !pipeline->trackReader()) return false;
    return waitUntil([&] {
        pipeline->trackReader()->readQueue().sync([] {});
        return player.audioChannel()->totalEnqueuedMediaFrames() >= 2;
    });
}

// One render cycle after the reader has caught up with what was given back.
inline std::vector<float> renderCycle(const AVPAudioChannelPlayer& player, std::uint32_t frames) {
    if (const auto pipeline = player.audioPipeline()) pipeline->trackReader()->readQueue().sync([] {});
    return audiotests::render(player, frames);
}

// The samples of channel `channel` of 16-bit interleaved PCM as the players play them.
inline std::vector<float> channelSamples(const std::vector<std::uint8_t>& pcm, int channels, int channel) {
    std::vector<float> samples;
    for (std::size_t at = static_cast<std::size_t>(channel) * 2; at + 2 <= pcm.size(); at += static_cast<std::size_t>(channels) * 2) {
        std::int16_t value = 0;
        std::memcpy(&value, pcm.data() + at, 2);
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

// A simulated 60 Hz display in front of the composition's frame player.
class Display {
public:
    explicit Display(const std::shared_ptr<AVPVideoFramePlayer>& player)
        : player_(player), render_(std::make_shared<playbacktests::RecordingRenderDelegate>()) {
        player_->setVideoFrameRenderDelegate(render_);
    }
    // One refresh, after the decoder has run what it was asked.
    void refresh() {
        if (const auto pipeline = player_->videoTrackPipeline()) pipeline->trackReader()->readQueue().sync([] {});
        const auto stamp = clock_.stamp();
        player_->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
        EXPECT_TRUE(waitUntil([&] { return !player_->videoFrameSearchInProgress(); }));
        clock_.advance();
    }
    bool refreshUntilPlayerCanBegin() {
        return playbacktests::refreshUntilPlayerCanBegin(*player_, [this] { refresh(); });
    }
    // Refreshes until the condition holds; false when it does not within the limit.
    bool refreshUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitUntil(
            [&] {
                if (condition()) return true;
                refresh();
                return condition();
            },
            limit);
    }
    const std::shared_ptr<playbacktests::RecordingRenderDelegate>& render() const { return render_; }

private:
    std::shared_ptr<AVPVideoFramePlayer> player_;
    std::shared_ptr<playbacktests::RecordingRenderDelegate> render_;
    playbacktests::SimulatedDisplayClock clock_;
};

}  // namespace mediorb::compositiontests

#pragma once
// Shared pieces of the audio player tests: a channel of hand-made audio frames in a real
// track pipeline, and rendering through the offline output.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <memory>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPAudioOutputUnit.hpp"
#include "PlaybackFixtures.hpp"

namespace mediorb::audiotests {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr int kRate = 48000;

// The bytes of the "data" chunk of a RIFF WAVE file, or nothing when the file is not one.
inline std::optional<std::vector<std::uint8_t>> waveDataChunk(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (size > file.size() - at - 8) return std::nullopt;
        if (std::memcmp(file.data() + at, "data", 4) == 0)
            return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                             file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Little-endian signed 16-bit words.
inline std::vector<std::uint8_t> words16(const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t v : values) {
        const auto u = static_cast<std::uint16_t>(v);
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// An audio track whose channel 0 the test fills by hand, with a real base pipeline and a
// base reader (which moves its read head but decodes nothing). Frames are timed in
// samples of 48 kHz; the track's natural frame rate is one frame per `frameSamples`.
struct HandFedAudioTrack {
    std::shared_ptr<avm::AVMAssetTrack> track;
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> pipeline;
    std::shared_ptr<avm::AVMAssetTrackChannel> channel;
    std::uint32_t frameSamples;

    explicit HandFedAudioTrack(std::uint32_t samplesPerFrame = 480) : frameSamples(samplesPerFrame) {
        track = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeAudio, 1,
                                                     avm::AVMTimeRangeMake(0, kRate, avm::AVMTimeBaseMake(1, kRate)));
        track->setNaturalFrameRate(avm::AVMFramesPerSeconds{kRate, frameSamples, frameSamples});
        pipeline = std::make_shared<avm::AVMAssetTrackIOPipeline>();
        pipeline->setAssetTrack(track);
        pipeline->setTrackReader(avm::AVMAssetTrackReader::trackReaderWithAssetTrack(track, pipeline));
        channel = track->channelAtIndex(0);
    }
    // A frame of the bytes starting at the sample.
    std::shared_ptr<avm::AVMAudioMediaFrame> enqueueBytes(std::vector<std::uint8_t> bytes, std::uint64_t startSample,
                                                          std::size_t bytesPerEntry = 2) const {
        const std::uint64_t entries = bytesPerEntry ? bytes.size() / bytesPerEntry : 0;
        auto frame = avm::AVMAudioMediaFrame::audioMediaFrameWithData(
            std::move(bytes), bytesPerEntry, avm::AVMTimeRangeMake(startSample, entries, avm::AVMTimeBaseMake(1, kRate)));
        pipeline->enqueueFrame(frame);
        return frame;
    }
    // Frames [from, to) of a ramp in which sample s has the value s (mod 32768).
    void enqueueRamp(std::uint64_t fromFrame, std::uint64_t toFrame) const {
        for (std::uint64_t f = fromFrame; f < toFrame; ++f) {
            std::vector<std::int16_t> values(frameSamples);
            for (std::uint32_t i = 0; i < frameSamples; ++i)
                values[i] = static_cast<std::int16_t>((f * frameSamples + i) % 32768);
            enqueueBytes(words16(values), f * frameSamples);
        }
    }
};

inline avm::AVMAudioStreamBasicDescription monoStream(std::uint32_t bytesPerWord) {
    avm::AVMAudioStreamBasicDescription d;
    d.sampleRate = kRate;
    d.formatID = avm::kAVMAudioFormatLinearPCM;
    d.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
    d.bytesPerPacket = d.bytesPerFrame = bytesPerWord;
    d.framesPerPacket = 1;
    d.channelsPerFrame = 1;
    d.bitsPerChannel = 8 * bytesPerWord;
    return d;
}

// A started, unpaused channel player of the track's channel 0 on the offline output.
inline std::shared_ptr<AVPAudioChannelPlayer> channelPlayer(const HandFedAudioTrack& audio, std::uint64_t bytesPerWord) {
    auto player = AVPAudioChannelPlayer::audioPlayerWithPlaybackDataSource(
        nullptr, monoStream(static_cast<std::uint32_t>(bytesPerWord)),
        avm::AVMAudioWordBasicDescription{0, 0, bytesPerWord, 0}, audio.channel);
    player->setAudioPipeline(audio.pipeline);
    player->invokeRenderCallback();
    player->setPauseRendering(false);
    return player;
}

inline AVPOfflineAudioOutputUnit& offlineUnit(const AVPAudioPacketPlayer& player) {
    auto* unit = dynamic_cast<AVPOfflineAudioOutputUnit*>(player.audioOutputUnit().get());
    if (!unit) throw std::runtime_error("the player does not render offline");
    return *unit;
}

// One cycle; the samples of the first buffer.
inline std::vector<float> render(const AVPAudioPacketPlayer& player, std::uint32_t frames) {
    auto& unit = offlineUnit(player);
    EXPECT_EQ(unit.renderFrames(frames), 0);
    return unit.renderedSamples(0);
}

inline bool waitUntilReaderAt(const HandFedAudioTrack& audio, std::uint64_t index) {
    return playbacktests::waitUntil([&] { return audio.pipeline->trackReader()->readHeadIndex() == index; });
}
inline bool waitUntilEmpty(const HandFedAudioTrack& audio) {
    return playbacktests::waitUntil([&] { return audio.channel->totalEnqueuedMediaFrames() == 0; });
}
inline bool waitUntilCurrent(const AVPAudioChannelPlayer& player) {
    return playbacktests::waitUntil([&] { return player.currentFrame() != nullptr; });
}

// Waits until the frame queue has run what was queued before.
inline void drainFrameQueue(const AVPAudioChannelPlayer& player) { player.frameRetrievalQueue().sync([] {}); }

}  // namespace mediorb::audiotests

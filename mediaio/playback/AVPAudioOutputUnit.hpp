#pragma once
// The audio output the players render into. An output unit takes a stream format for
// its input, a render callback that it calls whenever it needs samples, and an output
// volume; start and stop switch the render calls on and off. Units come from output
// components: the first registered component is the default output (a program with sound
// registers the Qt Multimedia output there at start, registerQtAudioOutputAsDefault);
// without one the offline
// output is used, which renders only when its owner asks it to (machines without sound,
// exports, tests).
//
// Statuses are 0 for success and negative for failure, as the render callback's are.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"

namespace mediorb {

using AVPAudioRenderCallback = std::int32_t (*)(void* refCon, std::uint32_t* actionFlags,
                                                const outside::QuillonAVMediaFoundation::AVMAudioTimeStamp* timeStamp,
                                                std::uint32_t busNumber, std::uint32_t frameCount,
                                                outside::QuillonAVMediaFoundation::AVMAudioBufferList* ioData);

inline constexpr std::int32_t kAVPAudioUnitErrNone = 0;
inline constexpr std::int32_t kAVPAudioUnitErrUninitialized = -10867;
inline constexpr std::int32_t kAVPAudioUnitErrFormatNotSupported = -10868;
inline constexpr std::int32_t kAVPAudioUnitErrNoDevice = -10851;

// Where a unit's sound goes among the output's channels.
struct AVPAudioChannelPlacement {
    enum class Kind {
        // The first buffer is the unit's only channel and plays on every output channel.
        firstBufferEverywhere,
        // Each buffer is a channel of the unit's stream in the usual order of that many
        // channels (left, right, centre, ...); more channels than the output has are mixed
        // down, scaled so that no sum can pass full scale.
        buffersAreChannels,
        // The first buffer is channel `channel` of a group of `channels` units that together
        // play one stream (one unit per channel of a track), placed and mixed down as that
        // channel of the group's stream.
        channelOfGroup,
    };
    Kind kind = Kind::firstBufferEverywhere;
    std::uint32_t channel = 0;
    std::uint32_t channels = 1;
};

class AVPAudioOutputUnit {
public:
    virtual ~AVPAudioOutputUnit() = default;

    // The format of the samples the render callback delivers (input scope, element 0).
    virtual std::int32_t setStreamFormat(const outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& format) = 0;
    virtual std::int32_t initialize() = 0;
    // Installs the callback (nullptr removes it). Returns only when no render call of the
    // previous callback is running any more, so its reference may go away afterwards.
    virtual std::int32_t setRenderCallback(AVPAudioRenderCallback callback, void* refCon) = 0;
    virtual std::int32_t start() = 0;
    virtual std::int32_t stop() = 0;
    // Gain of the unit's output for the bus (0..1).
    virtual std::int32_t setOutputVolume(std::uint32_t busNumber, float volume) = 0;
    virtual float outputVolume(std::uint32_t busNumber) const = 0;
    virtual bool isRunning() const = 0;
    // Outputs that mix several channels honour the placement; by default it is ignored.
    virtual void setChannelPlacement(AVPAudioChannelPlacement) {}
    // How long after a render cycle its first frame is heard: the sound the device keeps
    // queued ahead of what it plays (0 for a unit that is heard at once or renders offline).
    virtual double outputLatencySeconds() const { return 0.0; }
};

class AVPAudioOutputComponent {
public:
    virtual ~AVPAudioOutputComponent() = default;
    virtual std::string componentName() const = 0;
    // A new unit, or null when the component cannot make one now.
    virtual std::shared_ptr<AVPAudioOutputUnit> newInstance() = 0;
};

// The components units are made from, the default output first.
class AVPAudioOutputComponents {
public:
    // Puts the component in front of those already registered.
    static void registerDefaultOutputComponent(std::shared_ptr<AVPAudioOutputComponent> component);
    static void unregisterOutputComponent(const std::shared_ptr<AVPAudioOutputComponent>& component);
    // The default output: the first registered component, else the offline output.
    static std::shared_ptr<AVPAudioOutputComponent> findDefaultOutputComponent();
};

// The offline output: keeps the format, the callback and the volume, and renders a cycle
// when its owner calls renderFrames, into buffers of its own laid out as the format says.
class AVPOfflineAudioOutputUnit : public AVPAudioOutputUnit {
public:
    // Largest cycle rendered at once.
    static constexpr std::uint32_t kMaximumFramesPerCycle = 16384;

    std::int32_t setStreamFormat(const outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& format) override;
    std::int32_t initialize() override;
    std::int32_t setRenderCallback(AVPAudioRenderCallback callback, void* refCon) override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t setOutputVolume(std::uint32_t busNumber, float volume) override;
    float outputVolume(std::uint32_t busNumber) const override;
    bool isRunning() const override;
    // An offline unit may stand for a device that keeps this much sound queued (0 unless set).
    double outputLatencySeconds() const override { return latencySeconds_.load(); }
    void setOutputLatencySeconds(double seconds) { latencySeconds_.store(seconds); }

    // One render cycle of frameCount frames at the host time (steady_clock now when 0).
    // Not running, not initialised or more than kMaximumFramesPerCycle frames: an error
    // status and no call.
    std::int32_t renderFrames(std::uint32_t frameCount, std::uint64_t hostTime = 0);
    // The buffers of the last cycle (their sizes are those the callback was given).
    std::vector<std::vector<std::uint8_t>> renderedBuffers() const;
    // The 32-bit float samples of one buffer of the last cycle.
    std::vector<float> renderedSamples(std::size_t bufferIndex) const;
    std::uint64_t renderedCycles() const;

private:
    mutable std::mutex mutex_;  // held while the callback runs
    outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription format_{};
    bool formatSet_ = false;
    bool initialized_ = false;
    bool running_ = false;
    AVPAudioRenderCallback callback_ = nullptr;
    void* refCon_ = nullptr;
    float volume_ = 1.0f;
    std::uint32_t volumeBus_ = 0;
    double sampleTime_ = 0.0;
    std::uint64_t cycles_ = 0;
    std::atomic<double> latencySeconds_{0.0};
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<outside::QuillonAVMediaFoundation::AVMAudioBuffer> list_;
};

class AVPOfflineAudioOutputComponent : public AVPAudioOutputComponent {
public:
    std::string componentName() const override { return "Offline Output"; }
    std::shared_ptr<AVPAudioOutputUnit> newInstance() override { return std::make_shared<AVPOfflineAudioOutputUnit>(); }
};

}  // namespace mediorb

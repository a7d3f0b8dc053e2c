#pragma once
// The default audio output over Qt Multimedia. All units of the process play through one
// QAudioSink of the default device: a mixer pulls every started unit's render callback for
// the frames the sink asks for and sums the units into one stream. The players put their
// sound in a unit's first buffer, so that buffer is mixed into every channel of the device
// (a mono mix of all channel players); the unit's output volume scales it.
//
// The sink lives on a thread of its own with its own event loop; a QCoreApplication must
// exist before the first unit starts. Where the machine has no audio output device,
// registerQtAudioOutputAsDefault does nothing and the players render offline.

#include <cstdint>
#include <memory>
#include <string>

#include "playback/AVPAudioOutputUnit.hpp"

namespace mediorb {

class AVPQtAudioMixer;

class AVPQtAudioOutputUnit : public AVPAudioOutputUnit, public std::enable_shared_from_this<AVPQtAudioOutputUnit> {
public:
    explicit AVPQtAudioOutputUnit(std::shared_ptr<AVPQtAudioMixer> mixer);
    ~AVPQtAudioOutputUnit() override;

    std::int32_t setStreamFormat(const outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& format) override;
    std::int32_t initialize() override;
    std::int32_t setRenderCallback(AVPAudioRenderCallback callback, void* refCon) override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t setOutputVolume(std::uint32_t busNumber, float volume) override;
    float outputVolume(std::uint32_t busNumber) const override;
    bool isRunning() const override;

    // Called by the mixer with its lock held: renders frameCount frames and adds the first
    // buffer, scaled by the volume, into mix (frameCount floats).
    void renderInto(float* mix, std::uint32_t frameCount, std::uint64_t hostTime);

private:
    std::shared_ptr<AVPQtAudioMixer> mixer_;
    struct State;
    std::unique_ptr<State> state_;
};

class AVPQtAudioOutputComponent : public AVPAudioOutputComponent {
public:
    AVPQtAudioOutputComponent();
    std::string componentName() const override { return "Qt Default Output"; }
    // Null when the machine has no audio output device.
    std::shared_ptr<AVPAudioOutputUnit> newInstance() override;
    // Frames the device has been handed since the sink started (0 when it never did).
    std::uint64_t framesPlayed() const;

private:
    std::shared_ptr<AVPQtAudioMixer> mixer_;
};

// True when the machine has an audio output device.
bool qtAudioOutputDeviceExists();
// Makes the Qt output the players' default output; false (and nothing registered) when the
// machine has no audio output device.
bool registerQtAudioOutputAsDefault();

}  // namespace mediorb

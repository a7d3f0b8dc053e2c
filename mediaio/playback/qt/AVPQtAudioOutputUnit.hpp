#pragma once
// The default audio output over Qt Multimedia. All units of the process play through one
// QAudioSink of the default device: a mixer pulls every started unit's render callback for
// the frames the sink asks for and sums the units into one stereo stream. Each unit renders
// at its own sample rate and is resampled to the device's (libswresample, one resampler per
// unit); its channel placement says where its buffers go (a channel player's channel on its
// side, a stereo unit's two buffers on left and right, more channels mixed down with
// headroom); the unit's output volume scales it.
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
    void setChannelPlacement(AVPAudioChannelPlacement placement) override;
    // The device's buffer: what the sink keeps queued ahead of what is heard.
    double outputLatencySeconds() const override;

    // Called by the mixer with its lock held: adds frameCount frames at the output's rate,
    // placed and scaled by the volume, into left and right.
    void renderInto(float* left, float* right, std::uint32_t frameCount, int outputRate, std::uint64_t hostTime);

private:
    std::shared_ptr<AVPQtAudioMixer> mixer_;
    struct State;
    std::unique_ptr<State> state_;
};

class AVPQtAudioOutputComponent : public AVPAudioOutputComponent {
public:
    AVPQtAudioOutputComponent();
    // A component whose mix no device plays: the caller pulls it at the given rate, as a
    // device would (for programs that write the sound elsewhere, and for tests).
    static std::shared_ptr<AVPQtAudioOutputComponent> pulledComponent(int sampleRate);
    // The pulled component's next frames of interleaved stereo float (at most 4096 at once);
    // how many were mixed (0 for a component a device plays).
    std::uint32_t pull(float* interleavedStereo, std::uint32_t frames);
    std::string componentName() const override { return "Qt Default Output"; }
    // Null when the machine has no audio output device.
    std::shared_ptr<AVPAudioOutputUnit> newInstance() override;
    // Frames the device has been handed since the sink started (0 when it never did).
    std::uint64_t framesPlayed() const;

private:
    explicit AVPQtAudioOutputComponent(std::shared_ptr<AVPQtAudioMixer> mixer);
    std::shared_ptr<AVPQtAudioMixer> mixer_;
};

// True when the machine has an audio output device.
bool qtAudioOutputDeviceExists();
// Ends the process with `status` once the program's work is done, without the destructors
// of static objects. Qt takes its sound-server connection down in one of them, and the
// PulseAudio client library can abort there (an assertion in its main loop's clean-up)
// while its thread still winds up the stream that was just closed: a program that played
// sound ends through this, with its output flushed. A leak check still runs where the
// program was built with the address sanitizer.
[[noreturn]] void endProcessAfterSound(int status);
// Makes the Qt output the players' default output; false (and nothing registered) when the
// machine has no audio output device.
bool registerQtAudioOutputAsDefault();

}  // namespace mediorb

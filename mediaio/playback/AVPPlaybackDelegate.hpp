#pragma once
// What an owner asks of a player that renders on its own thread: start and stop its
// render calls, and (for sound) set the output's volume.

namespace mediorb {

class AVPPlaybackDelegate {
public:
    virtual ~AVPPlaybackDelegate() = default;
    virtual void invokeRenderCallback() = 0;
    virtual void haltRenderCallback() = 0;
};

class AVPAudioPlaybackDelegate : public AVPPlaybackDelegate {
public:
    virtual void modifyVolumeLevel(double level) = 0;
};

}  // namespace mediorb

#pragma once
// The base of every audio player of the engine: mute, volume, the time between the last
// two render calls and the source's bit rate. The render thread reads these while the
// owner's threads write them, so each is read and written whole.

#include <atomic>
#include <cstdint>

#include "playback/AVPPlayer.hpp"

namespace mediorb {

class AVPAudioPlayer : public AVPPlayer {
public:
    static constexpr std::uint64_t kNone = static_cast<std::uint64_t>(INT64_MAX);

    AVPAudioPlayer() = default;
    ~AVPAudioPlayer() override;

    bool silencePlayback() const { return silencePlayback_.load(); }
    virtual void setSilencePlayback(bool silence) { silencePlayback_.store(silence); }
    double renderCycleDuration() const { return renderCycleDuration_.load(); }
    void setRenderCycleDuration(double seconds) { renderCycleDuration_.store(seconds); }
    std::uint64_t nativeBitRate() const { return nativeBitRate_.load(); }
    void setNativeBitRate(std::uint64_t bitRate) { nativeBitRate_.store(bitRate); }
    // Gain applied to every sample (1.0 leaves them as they are).
    double audioVolume() const { return audioVolume_.load(); }
    virtual void setAudioVolume(double volume) { audioVolume_.store(volume); }

private:
    std::atomic<bool> silencePlayback_{false};
    std::atomic<double> renderCycleDuration_{1.0};
    std::atomic<std::uint64_t> nativeBitRate_{kNone};
    std::atomic<double> audioVolume_{1.0};
};

}  // namespace mediorb

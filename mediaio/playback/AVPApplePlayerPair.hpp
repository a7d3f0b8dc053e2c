#pragma once
// Ties a platform player to the layer that shows it. The platform player and its layer
// are the UI side's; here they are the handles it derives from.

#include <atomic>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

// The platform's media player (the UI side derives its player from it).
class AVPPlatformPlayer {
public:
    virtual ~AVPPlatformPlayer() = default;
};

// The layer that shows a platform player.
class AVPPlatformPlayerLayer {
public:
    virtual ~AVPPlatformPlayerLayer() = default;
};

class AVPApplePlayerPair {
public:
    AVPApplePlayerPair() : player_(std::make_shared<AVPPlatformPlayer>()) {}
    virtual ~AVPApplePlayerPair() = default;

    std::shared_ptr<AVPPlatformPlayer> player() const { return player_.get(); }
    void setPlayer(std::shared_ptr<AVPPlatformPlayer> player) { player_.set(std::move(player)); }
    std::shared_ptr<AVPPlatformPlayerLayer> playerLayer() const { return playerLayer_.get(); }
    void setPlayerLayer(std::shared_ptr<AVPPlatformPlayerLayer> layer) { playerLayer_.set(std::move(layer)); }
    bool active() const { return active_.load(); }
    void setActive(bool active) { active_.store(active); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPPlatformPlayer>> player_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPPlatformPlayerLayer>> playerLayer_;
    std::atomic<bool> active_{true};
};

}  // namespace mediorb

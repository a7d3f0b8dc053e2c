#pragma once
// The window side's pair of platform player and layer: a new platform player that plays
// files itself, no layer yet, active.

#include "playback/AVPApplePlayerPair.hpp"
#include "playback/AVPAssetPlayer.hpp"

namespace mediorb {

class HDPApplePlayerPair : public AVPApplePlayerPair {
public:
    HDPApplePlayerPair() { setPlayer(std::make_shared<AVPAssetPlayer>()); }
};

}  // namespace mediorb

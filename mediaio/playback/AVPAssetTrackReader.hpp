#pragma once
// Base of the playback engine's own asset track readers: the media base layer's track
// reader (read queues, frame-management delegate) with nothing added.

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"

namespace mediorb {

class AVPAssetTrackReader : public outside::QuillonAVMediaFoundation::AVMAssetTrackReader {};

}  // namespace mediorb

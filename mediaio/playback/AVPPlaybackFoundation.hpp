#pragma once
// Routines the players share on the render path.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"

namespace mediorb {

class AVPPlaybackFoundation {
public:
    // Zeroes frameCount 32-bit samples at the start of every buffer of the list (never
    // more than a buffer holds). A missing list or buffer is left alone.
    static void silenceAllAudioBuffersInList(outside::QuillonAVMediaFoundation::AVMAudioBufferList* bufferList,
                                             std::uint32_t numberOfBufferFrames);
};

}  // namespace mediorb

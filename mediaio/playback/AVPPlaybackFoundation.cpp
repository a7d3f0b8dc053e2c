#include "playback/AVPPlaybackFoundation.hpp"

#include <algorithm>
#include <cstring>

namespace mediorb {

void AVPPlaybackFoundation::silenceAllAudioBuffersInList(outside::QuillonAVMediaFoundation::AVMAudioBufferList* bufferList,
                                                         std::uint32_t numberOfBufferFrames) {
    if (!bufferList || !bufferList->buffers) return;
    const std::uint64_t bytes = static_cast<std::uint64_t>(numberOfBufferFrames) * 4;
    for (std::uint32_t i = 0; i < bufferList->numberBuffers; ++i) {
        auto& buffer = bufferList->buffers[i];
        if (!buffer.data) continue;
        std::memset(buffer.data, 0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.dataByteSize)));
    }
}

}  // namespace mediorb

#pragma once
// The read-ahead a frame player asks for after a seek emptied its channel.

#include <cstdint>
#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

// Asks the reader for `count` frames one at a time: the next is asked for once the reader
// has done the one before, and only while `wanted` holds. A seek that repositions the read
// head meanwhile is queued behind one frame at most, not behind the whole read-ahead of the
// place it leaves.
inline void readAheadFrameByFrame(const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackReader>& reader,
                                  std::uint64_t count, std::function<bool()> wanted) {
    if (!reader || count == 0 || reader->readOperationsHalted() || !wanted || !wanted()) return;
    reader->readNextDataSegment();
    std::weak_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackReader> weak = reader;
    reader->readQueue().async([weak, count, wanted = std::move(wanted)]() mutable {
        if (const auto again = weak.lock()) readAheadFrameByFrame(again, count - 1, std::move(wanted));
    });
}

}  // namespace mediorb

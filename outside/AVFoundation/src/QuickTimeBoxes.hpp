#pragma once
// A bounded walk over the boxes of a QuickTime/MP4 file for what FFmpeg does not hand
// out: the movie header's timescale and duration, and each track's sample description
// entries as stored.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"

namespace outside::AVFoundation::detail {

struct QuickTimeTrackBoxes {
    std::vector<std::vector<std::uint8_t>> sampleEntries;  // each whole entry: size, type, body
};

struct QuickTimeMovieBoxes {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    std::map<std::int32_t, QuickTimeTrackBoxes> tracks;  // by track id
};

// Reads the boxes of the file or bytes; nullopt when there is no movie box to be found
// within the limits (at most 64 MiB of movie box, 16 sample entries of at most 1 MiB).
std::optional<QuickTimeMovieBoxes> readQuickTimeMovieBoxes(const AVAssetSource& source);
std::optional<QuickTimeMovieBoxes> readQuickTimeMovieBoxes(std::span<const std::uint8_t> file);

}  // namespace outside::AVFoundation::detail

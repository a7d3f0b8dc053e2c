/*
 * Answers questions about a source's tracks by walking the list that mediaTracks() hands out by
 * value, so a setMediaTracks call during a walk does not disturb it.
 */
#include "conversion/transcode/AVCMediaSource.hpp"

#include <algorithm>
#include <utility>

#include "outside/AVFoundation/CoreMediaTypes.hpp"

namespace mediorb {

std::vector<AVCMediaTrackPtr> AVCMediaSource::tracksOfMediaType(std::string_view mediaType) const {
    std::vector<AVCMediaTrackPtr> found;
    for (const auto& track : mediaTracks()) {
        // Null entries are allowed in the list and passed over, so callers may dereference what
        // they get back.
        if (!track) continue;
        const auto type = track->mediaType();
        if (type && *type == mediaType) found.push_back(track);
    }
    return found;
}

bool AVCMediaSource::mediaSourceHasPlayableTracksOfMediaType(std::string_view mediaType) const {
    // Tertiary capability counts for video alone: an audio query ignores it even when the input
    // reports it.
    const bool video = mediaType == outside::AVFoundation::AVMediaTypeVideo;
    for (const auto& track : tracksOfMediaType(mediaType)) {
        const auto input = track->decoderInput();
        if (!input) continue;
        if (input->avPlayable() || input->ffPlayable()) return true;
        if (video && input->decoderHasTertiaryPlaybackCapability()) return true;
    }
    return false;
}

std::vector<std::shared_ptr<HDFDecoderInput>> AVCMediaSource::allTrackDecoderInputs() const {
    std::vector<std::shared_ptr<HDFDecoderInput>> inputs;
    for (const auto& track : mediaTracks()) {
        auto input = track ? track->decoderInput() : nullptr;
        // Compares pointers, so two tracks sharing one input yield it once, at its first position.
        if (input && std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(std::move(input));
    }
    return inputs;
}

}  // namespace mediorb

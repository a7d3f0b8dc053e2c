#pragma once
// A media file described as a list of tracks, each one decoder input found by format
// detection. The transcoder's reader choice, the asset converters and the player probe
// files through it.

#include <memory>
#include <utility>
#include <string_view>
#include <vector>

#include "conversion/transcode/AVCMediaTrack.hpp"

namespace mediorb {

class AVCMediaSource {
public:
    virtual ~AVCMediaSource() = default;

    std::vector<AVCMediaTrackPtr> mediaTracks() const { return mediaTracks_.get(); }
    void setMediaTracks(std::vector<AVCMediaTrackPtr> tracks) { mediaTracks_.set(std::move(tracks)); }

    // The tracks of that media type, in track order.
    std::vector<AVCMediaTrackPtr> tracksOfMediaType(std::string_view mediaType) const;
    // True when a track of the type has an input that AVFoundation or FFmpeg decodes, or
    // is a video track that a vendor decoder can show.
    bool mediaSourceHasPlayableTracksOfMediaType(std::string_view mediaType) const;
    // The tracks' decoder inputs in track order, each input once, tracks without one left out.
    virtual std::vector<std::shared_ptr<HDFDecoderInput>> allTrackDecoderInputs() const;

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::vector<AVCMediaTrackPtr>> mediaTracks_;
};

}  // namespace mediorb

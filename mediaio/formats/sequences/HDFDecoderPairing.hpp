#pragma once
// Pairs a file's AVFoundation tracks with its FFmpeg streams, kind by kind, by their
// position within their kind. The file is opened with FFmpeg once, when the pairing is
// made, and closed with it.

#include <filesystem>
#include <memory>
#include <vector>

#include "formats/sequences/HDFDecoderInput.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace mediorb {

class HDFDecoderPairing {
public:
    using Inputs = std::vector<std::shared_ptr<HDFDecoderInput>>;

    explicit HDFDecoderPairing(const std::filesystem::path& url);

    void addVideoTrack(HDFAVTrackDescription track) { videoTracks_.push_back(std::move(track)); }
    void addAudioTrack(HDFAVTrackDescription track) { audioTracks_.push_back(std::move(track)); }

    std::size_t videoTrackCount() const { return videoTracks_.size(); }
    std::size_t audioTrackCount() const { return audioTracks_.size(); }
    std::size_t videoStreamCount() const { return videoStreams_.size(); }
    std::size_t audioStreamCount() const { return audioStreams_.size(); }

    Inputs pairedVideoInputs() const { return pair(videoTracks_, videoStreams_); }
    Inputs pairedAudioInputs() const { return pair(audioTracks_, audioStreams_); }

private:
    Inputs pair(const std::vector<HDFAVTrackDescription>& tracks, const std::vector<const AVStream*>& streams) const;

    std::shared_ptr<outside::QuillonFFmpegToolbox::FFMFormatContext> context_;
    std::vector<HDFAVTrackDescription> videoTracks_;
    std::vector<HDFAVTrackDescription> audioTracks_;
    std::vector<const AVStream*> videoStreams_;
    std::vector<const AVStream*> audioStreams_;
};

}  // namespace mediorb

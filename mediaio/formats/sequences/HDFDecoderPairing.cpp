/*
 * Sorts a file's FFmpeg streams into video and audio lists, then joins a list with the caller's
 * tracks index by index to make decoder inputs.
 */
#include "formats/sequences/HDFDecoderPairing.hpp"

#include <algorithm>

namespace mediorb {

HDFDecoderPairing::HDFDecoderPairing(const std::filesystem::path& url) {
    auto opened = outside::QuillonFFmpegToolbox::FFMFormatContext::openURL(url);
    // With no context both stream lists stay empty, so pairing works from the tracks alone.
    if (!opened) return;
    // The stream lists hold bare pointers into this context, so it must live as long as they do.
    context_ = *opened;
    const AVFormatContext* context = context_->context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) videoStreams_.push_back(stream);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audioStreams_.push_back(stream);
    }
}

HDFDecoderPairing::Inputs HDFDecoderPairing::pair(const std::vector<HDFAVTrackDescription>& tracks,
                                                  const std::vector<const AVStream*>& streams) const {
    Inputs inputs;
    // The longer list decides: three tracks and two streams give three rounds, the last with a
    // null stream.
    const std::size_t count = std::max(tracks.size(), streams.size());
    for (std::size_t i = 0; i < count; ++i) {
        const HDFAVTrackDescription* track = i < tracks.size() ? &tracks[i] : nullptr;
        const AVStream* stream = i < streams.size() ? streams[i] : nullptr;
        for (auto& input : HDFDecoderInput::decoderInputsFromAVAssetTrack(track, stream)) inputs.push_back(std::move(input));
    }
    return inputs;
}

}  // namespace mediorb

/*
 * Pairs a decoder input with a media type worked out once, when the track is made; a later
 * setDecoderInput leaves that type as it was.
 */
#include "conversion/transcode/AVCMediaTrack.hpp"

#include <utility>

#include "outside/AVFoundation/CoreMediaTypes.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;

std::optional<std::string> AVCMediaTrack::mediaTypeForDecoderInput(const HDFDecoderInput& decoderInput) {
    // Audio is tested first, so an input with AVFoundation type video but FFmpeg type audio
    // becomes an audio track.
    if (decoderInput.avMediaType() == avf::AVMediaTypeAudio || decoderInput.ffMediaType() == AVMEDIA_TYPE_AUDIO)
        return std::string(avf::AVMediaTypeAudio);
    if (decoderInput.avMediaType() == avf::AVMediaTypeVideo || decoderInput.ffMediaType() == AVMEDIA_TYPE_VIDEO ||
        decoderInput.decoderHasTertiaryPlaybackCapability())
        return std::string(avf::AVMediaTypeVideo);
    return std::nullopt;
}

AVCMediaTrackPtr AVCMediaTrack::trackWithDecoderInput(std::shared_ptr<HDFDecoderInput> decoderInput) {
    auto track = std::make_shared<AVCMediaTrack>();
    // Must come before the next step, which moves the pointer away and leaves it null.
    if (decoderInput) track->setMediaType(mediaTypeForDecoderInput(*decoderInput));
    track->setDecoderInput(std::move(decoderInput));
    return track;
}

}  // namespace mediorb

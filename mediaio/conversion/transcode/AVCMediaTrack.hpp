#pragma once
// One track of a media source: one decoder input found by format detection and the
// media type it stands for.

#include <memory>
#include <utility>
#include <optional>
#include <string>

#include "formats/sequences/HDFDecoderInput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCMediaTrack;
using AVCMediaTrackPtr = std::shared_ptr<AVCMediaTrack>;

class AVCMediaTrack {
public:
    // Audio when the input's AVFoundation type is audio or its FFmpeg type is audio (1);
    // otherwise video when the AVFoundation type is video, the FFmpeg type is video (0)
    // or a vendor decoder can show the input; otherwise none.
    static std::optional<std::string> mediaTypeForDecoderInput(const HDFDecoderInput& decoderInput);
    // A track holding the input and its media type; a track without input for null.
    static AVCMediaTrackPtr trackWithDecoderInput(std::shared_ptr<HDFDecoderInput> decoderInput);

    std::shared_ptr<HDFDecoderInput> decoderInput() const { return decoderInput_.get(); }
    void setDecoderInput(std::shared_ptr<HDFDecoderInput> decoderInput) { decoderInput_.set(std::move(decoderInput)); }
    std::optional<std::string> mediaType() const { return mediaType_.get(); }
    void setMediaType(std::optional<std::string> mediaType) { mediaType_.set(std::move(mediaType)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<HDFDecoderInput>> decoderInput_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<std::string>> mediaType_;
};

}  // namespace mediorb

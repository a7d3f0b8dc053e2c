#pragma once
// The colour description a picture carries (its buffer's attachments) or the settings ask
// for (the colour properties), in FFmpeg's numbers, and how it is put on an encoder and its
// frames. ProRes writes the description into every frame header from the frame itself, so
// a picture's own fields matter as much as the encoder's.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace outside::AVFoundation::detail {

struct ColourDescription {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;

    bool any() const {
        return primaries != AVCOL_PRI_UNSPECIFIED || transfer != AVCOL_TRC_UNSPECIFIED || matrix != AVCOL_SPC_UNSPECIFIED;
    }
    bool operator==(const ColourDescription&) const = default;
    // Fields this one leaves unspecified are taken from the other.
    ColourDescription orElse(const ColourDescription& other) const;
};

// From the colour properties of video settings (primaries, transfer function, matrix by name).
ColourDescription colourOfProperties(const QuillonAVMediaFoundation::AVMOptions& colourProperties);
// From a picture's attachments; nothing for a buffer without any.
ColourDescription colourOfAttachments(const CVPixelBufferRef& buffer);

// The specified fields go to the encoder before it opens (H.264 and HEVC write them once, in
// their parameter sets); a YCbCr encoder is told its range is the video range.
void describeEncoder(const ColourDescription& colour, AVCodecContext& encoder);
// The specified fields go onto the picture where it has none of its own.
void describeFrame(const ColourDescription& colour, AVFrame& frame);

}  // namespace outside::AVFoundation::detail

#pragma once
// Anything that resizes pictures of one kind for a conversion: the Lanczos resampler
// of this layer, the FFmpeg toolbox's image transformer, the converters' wrappers.

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMImageResampling {
public:
    virtual ~AVMImageResampling() = default;
    // The resized picture as a new image; nullptr when the buffer cannot be resized.
    virtual AVMImageRef resampledImageFromPixelBuffer(const AVMPixelBufferRef& pixelBuffer) = 0;
};

}  // namespace outside::QuillonAVMediaFoundation

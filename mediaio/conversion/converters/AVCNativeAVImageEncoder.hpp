#pragma once
// The base of the encoders that hand single images to an AVFoundation output at a time
// the caller chooses. The base class encodes nothing.

#include <memory>

#include "conversion/converters/AVCImage.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"

namespace mediorb {

class AVCNativeAVImageEncoder {
public:
    virtual ~AVCNativeAVImageEncoder() = default;
    // True when the image went on to the output.
    virtual bool encodeImage(const std::shared_ptr<AVCImage>&, outside::AVFoundation::CMTime) { return false; }
};

}  // namespace mediorb

/*
 * Sizes an image overlay's frame from its picture, so the size is zero until a valid picture
 * exists.
 */
#include "conversion/options/AVCVideoImageOverlay.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;

AVMRect AVCVideoImageOverlay::overlayFrame() const {
    if (!overlayImage_ || !overlayImage_->isValid()) return AVCVideoOverlay::overlayFrame();
    return AVMRect{overlayOrigin(), overlayImage_->dimensions()};
}

}  // namespace mediorb

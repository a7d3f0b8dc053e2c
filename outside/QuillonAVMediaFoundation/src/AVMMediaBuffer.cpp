/*
 * Gives a buffer's presentation time less its offset, or unchanged when either isn't numeric.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

AVMTime AVMMediaBuffer::pts() const {
    if (!pts_.isNumeric() || !ptsOffset_.isNumeric()) return pts_;
    return AVMTimeSubtract(pts_, ptsOffset_);
}

}  // namespace outside::QuillonAVMediaFoundation

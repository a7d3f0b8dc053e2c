/*
 * Builds encoded media buffers under shared ownership. The factory takes the time stamp and
 * duration first, while the constructor it calls wants the media type first.
 */
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

std::shared_ptr<AVMEncodedMediaBuffer> AVMEncodedMediaBuffer::mediaBufferWithPTS(const AVMTime& pts,
                                                                                 const AVMTime& duration,
                                                                                 AVMMediaType mediaType) {
    return std::make_shared<AVMEncodedMediaBuffer>(mediaType, pts, duration);
}

}  // namespace outside::QuillonAVMediaFoundation

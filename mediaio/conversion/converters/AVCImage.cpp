/*
 * Answers every FFmpeg frame with null, without reading the frame.
 */
#include "conversion/converters/AVCImage.hpp"

namespace mediorb {

std::shared_ptr<AVCImage> AVCImage::imageFromAVFrame(const AVFrame*) { return nullptr; }

}  // namespace mediorb

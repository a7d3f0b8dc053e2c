#pragma once
// Video output settings beside the codec and size keys of the asset writer and the scaling
// modes: the colour properties a video track is tagged with. Each key holds its own name;
// the colour values are those of the image buffer attachments.

#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVVideoScalingMode.hpp"
#include "outside/AVFoundation/CVBufferAttachments.hpp"

namespace outside::AVFoundation {

inline constexpr const char* AVVideoColorPropertiesKey = "AVVideoColorPropertiesKey";
inline constexpr const char* AVVideoColorPrimariesKey = "AVVideoColorPrimariesKey";
inline constexpr const char* AVVideoTransferFunctionKey = "AVVideoTransferFunctionKey";
inline constexpr const char* AVVideoYCbCrMatrixKey = "AVVideoYCbCrMatrixKey";
inline constexpr const char* AVVideoColorPrimaries_ITU_R_709_2 = kCVImageBufferColorPrimaries_ITU_R_709_2;
inline constexpr const char* AVVideoTransferFunction_ITU_R_709_2 = kCVImageBufferTransferFunction_ITU_R_709_2;
inline constexpr const char* AVVideoYCbCrMatrix_ITU_R_709_2 = kCVImageBufferYCbCrMatrix_ITU_R_709_2;

}  // namespace outside::AVFoundation

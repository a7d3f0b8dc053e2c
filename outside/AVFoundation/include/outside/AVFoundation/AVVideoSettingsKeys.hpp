#pragma once
// Writer and reader output-setting keys for video that callers fill and pass along:
// scaling and colour properties (the compression properties are the writer's own). Each
// constant holds its own name.

#include "outside/AVFoundation/AVAssetWriter.hpp"

namespace outside::AVFoundation {

inline constexpr const char* AVVideoScalingModeKey = "AVVideoScalingModeKey";
inline constexpr const char* AVVideoScalingModeResizeAspect = "AVVideoScalingModeResizeAspect";
inline constexpr const char* AVVideoColorPropertiesKey = "AVVideoColorPropertiesKey";
inline constexpr const char* AVVideoColorPrimariesKey = "AVVideoColorPrimariesKey";
inline constexpr const char* AVVideoTransferFunctionKey = "AVVideoTransferFunctionKey";
inline constexpr const char* AVVideoYCbCrMatrixKey = "AVVideoYCbCrMatrixKey";
inline constexpr const char* AVVideoColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* AVVideoTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* AVVideoYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";

}  // namespace outside::AVFoundation

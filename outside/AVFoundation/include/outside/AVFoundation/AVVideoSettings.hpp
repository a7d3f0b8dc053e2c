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
inline constexpr const char* AVVideoColorPrimaries_ITU_R_2020 = "ITU_R_2020";
inline constexpr const char* AVVideoColorPrimaries_SMPTE_C = "SMPTE_C";
inline constexpr const char* AVVideoColorPrimaries_EBU_3213 = "EBU_3213";
inline constexpr const char* AVVideoTransferFunction_IEC_sRGB = "IEC_sRGB";
inline constexpr const char* AVVideoYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline constexpr const char* AVVideoYCbCrMatrix_ITU_R_2020 = "ITU_R_2020";

// The FFmpeg numbers (AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace) of the
// names under the three colour keys, as the writer gives them to its encoder and container;
// 2 (unspecified) for a key that is absent or a name that is not known.
struct AVVideoColourNumbers {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
};
AVVideoColourNumbers AVVideoColourNumbersOfProperties(const QuillonAVMediaFoundation::AVMOptions& colourProperties);

}  // namespace outside::AVFoundation

#pragma once
// The file types (uniform type identifiers) of containers beside the common ones of
// AVAssetWriter.hpp and AVAudioSettings.hpp, for the code that names output files.

#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVAudioSettings.hpp"

namespace outside::AVFoundation {

inline constexpr AVFileType AVFileTypeAppleM4V = "com.apple.m4v-video";
inline constexpr AVFileType AVFileTypeCoreAudioFormat = "com.apple.coreaudio-format";
inline constexpr AVFileType AVFileTypeAIFC = "public.aifc-audio";
inline constexpr AVFileType AVFileTypeAMR = "org.3gpp.adaptive-multi-rate-audio";
inline constexpr AVFileType AVFileTypeSunAU = "public.au-audio";
inline constexpr AVFileType AVFileTypeAC3 = "public.ac3-audio";

}  // namespace outside::AVFoundation

#pragma once
// Audio output settings keys and the sound-file types beside the ones of the asset
// writer: each key holds its own name, each file type its uniform type identifier.

#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"

namespace outside::AVFoundation {

inline constexpr const char* AVEncoderBitRateKey = "AVEncoderBitRateKey";
// The channel layout as bytes: the layout header (tag, bitmap, number of channel
// descriptions, each a 32-bit little-endian value) and its first channel description
// (label, flags and three 32-bit float coordinates), 32 bytes in all.
inline constexpr const char* AVChannelLayoutKey = "AVChannelLayoutKey";

inline constexpr AVFileType AVFileTypeMPEGLayer3 = "public.mp3";

}  // namespace outside::AVFoundation

#pragma once
// Convenience header: the four per-format generation-2 converters of camera volumes and raw
// files that neither the AVFoundation layer nor FFmpeg can read.

#include "conversion/assets/AVCARRIRawMediaAssetConverter.hpp"
#include "conversion/assets/AVCCinemaDNGMediaAssetConverter.hpp"
#include "conversion/assets/AVCImageSequenceMediaAssetConverter.hpp"
#include "conversion/assets/AVCRedMediaAssetConverter.hpp"

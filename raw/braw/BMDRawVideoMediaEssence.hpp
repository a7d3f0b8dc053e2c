#pragma once
// The essence of Blackmagic RAW clip video: it reports 8 bits even when the reader
// delivers 16-bit frames, archived under "BMDRawVideoMediaEssence" with the "bmdRaw..."
// keys.

#include "canon/FamilyVideoMediaEssence.hpp"

namespace rawbench {

struct BMDRawEssenceTraits {
    static constexpr const char* kBaseClassName = "BMDRawMediaEssence";
    static constexpr const char* kClassName = "BMDRawVideoMediaEssence";
    static constexpr const char* kPixelFormatKey = "bmdRawPixelFormat";
    static constexpr const char* kProxyFactorKey = "bmdRawProxyFactor";
    static constexpr const char* kDimensionsKey = "bmdRawDimensions";
    static constexpr const char* kNativeDimensionsKey = "bmdRawNativeDimensions";
    static constexpr const char* kFrameRateKey = "bmdRawFrameRate";
    static constexpr std::int64_t kPixelBitDepth = 8;
};

using BMDRawMediaEssence = FamilyMediaEssence<BMDRawEssenceTraits>;
using BMDRawVideoMediaEssence = FamilyVideoMediaEssence<BMDRawEssenceTraits>;

}  // namespace rawbench

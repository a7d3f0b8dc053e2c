#pragma once
// The essence of ARRI raw video: the pixel format of the delivered frames, the delivered
// and the native frame size, the frame rate, and the proxy factor the clip is decoded
// at (scaleFactor; below 1 full resolution, kAVMUnsetInteger not set). The ARRI,
// Codex HDE and ARRI MXF readers fill one per clip; callers hand it back as the input
// or output essence of a read. Archived under the class name "ARRVideoMediaEssence".

#include "mediorb/services/ArriRawServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFamilyVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

struct ARREssenceTraits {
    static constexpr const char* kBaseClassName = "ARRMediaEssence";
    static constexpr const char* kClassName = "ARRVideoMediaEssence";
    static constexpr const char* kPixelFormatKey = "arrPixelFormat";
    static constexpr const char* kProxyFactorKey = "arrProxyFactor";
    static constexpr const char* kDimensionsKey = "arrDimensions";
    static constexpr const char* kNativeDimensionsKey = "arrNativeDimensions";
    static constexpr const char* kFrameRateKey = "arrFrameRate";
    static constexpr std::int64_t kPixelBitDepth = 16;
};

using ARRMediaEssence = avm::AVMFamilyMediaEssence<ARREssenceTraits>;
using ARRVideoMediaEssence = avm::AVMFamilyVideoMediaEssence<ARREssenceTraits, mediorb::services::ARRVideoMediaEssence>;

}  // namespace rawbench

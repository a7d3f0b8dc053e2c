#pragma once
// The essence of RED video: the pixel format of the delivered frames, the delivered
// and the native frame size, the frame rate, and the proxy factor the clip is decoded
// at (scaleFactor: the divisor of the native size, kAVMUnsetInteger not set). The RED
// reader fills one per clip; callers hand it back as the input or output essence of a
// read. Archived under the class name "REDVideoMediaEssence" with the "red..." keys.

#include "mediorb/services/RedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFamilyVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

struct REDEssenceTraits {
    static constexpr const char* kBaseClassName = "REDMediaEssence";
    static constexpr const char* kClassName = "REDVideoMediaEssence";
    static constexpr const char* kPixelFormatKey = "redPixelFormat";
    static constexpr const char* kProxyFactorKey = "redProxyFactor";
    static constexpr const char* kDimensionsKey = "redDimensions";
    static constexpr const char* kNativeDimensionsKey = "redNativeDimensions";
    static constexpr const char* kFrameRateKey = "redFrameRate";
    static constexpr std::int64_t kPixelBitDepth = 16;
};

using REDMediaEssence = avm::AVMFamilyMediaEssence<REDEssenceTraits>;
using REDVideoMediaEssence = avm::AVMFamilyVideoMediaEssence<REDEssenceTraits, mediorb::services::REDVideoMediaEssence>;

}  // namespace rawbench

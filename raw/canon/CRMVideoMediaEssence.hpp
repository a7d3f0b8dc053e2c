#pragma once
// The essence of Canon RAW movie video: 16 bits whatever the delivered format, archived
// under "CRMVideoMediaEssence" with the "crm..." keys.

#include "canon/FamilyVideoMediaEssence.hpp"

namespace rawbench {

struct CRMEssenceTraits {
    static constexpr const char* kBaseClassName = "CRMMediaEssence";
    static constexpr const char* kClassName = "CRMVideoMediaEssence";
    static constexpr const char* kPixelFormatKey = "crmPixelFormat";
    static constexpr const char* kProxyFactorKey = "crmProxyFactor";
    static constexpr const char* kDimensionsKey = "crmDimensions";
    static constexpr const char* kNativeDimensionsKey = "crmNativeDimensions";
    static constexpr const char* kFrameRateKey = "crmFrameRate";
    static constexpr std::int64_t kPixelBitDepth = 16;
};

using CRMMediaEssence = FamilyMediaEssence<CRMEssenceTraits>;
using CRMVideoMediaEssence = FamilyVideoMediaEssence<CRMEssenceTraits>;

}  // namespace rawbench

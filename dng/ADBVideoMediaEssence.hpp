#pragma once
// The essence of CinemaDNG video: the pixel format of the decoded frames, the size the
// decode queue is asked for (queueDimensions), the size it delivered (dimensions), the
// frames' full size (nativeDimensions), the clip's rate and the ratio of native to
// delivered width (scaleFactor). The CinemaDNG reader fills one per clip. Archived under
// the class name "ADBVideoMediaEssence"; its pixel bit depth is always 8.

#include <memory>

#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFamilyVideoMediaEssence.hpp"

namespace negvault {

namespace avm = outside::QuillonAVMediaFoundation;

struct ADBEssenceTraits {
    static constexpr const char* kBaseClassName = "ADBMediaEssence";
    static constexpr const char* kClassName = "ADBVideoMediaEssence";
    static constexpr const char* kPixelFormatKey = "adbVideoPixelFormat";
    static constexpr const char* kProxyFactorKey = "adbVideoProxyFactor";
    static constexpr const char* kDimensionsKey = "adbVideoDimensions";
    static constexpr const char* kNativeDimensionsKey = "adbVideoNativeDimensions";
    static constexpr const char* kFrameRateKey = "adbVideoFrameRate";
    static constexpr std::int64_t kPixelBitDepth = 8;
};

using ADBMediaEssence = avm::AVMFamilyMediaEssence<ADBEssenceTraits>;

// The family essence with the size the decode queue is asked for on top.
class ADBVideoMediaEssence
    : public avm::AVMFamilyVideoMediaEssence<ADBEssenceTraits, mediorb::services::ADBVideoMediaEssence> {
public:
    using Family = avm::AVMFamilyVideoMediaEssence<ADBEssenceTraits, mediorb::services::ADBVideoMediaEssence>;

    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<ADBVideoMediaEssence> mediaEssence();
    static void registerEssenceClasses();

    avm::AVMSize queueDimensions() const;
    void setQueueDimensions(avm::AVMSize dimensions);

    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(avm::AVMMediaEssence& target) const override;

private:
    avm::AVMSize queueDimensions_ = avm::kInvalidFrameDimensions;
};

}  // namespace negvault

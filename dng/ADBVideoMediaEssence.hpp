#pragma once
// The essence of CinemaDNG video: the pixel format of the decoded frames, the size the
// decode queue is asked for (queueDimensions), the size it delivered (dimensions), the
// frames' full size (nativeDimensions), the clip's rate and the ratio of native to
// delivered width (scaleFactor). The CinemaDNG reader fills one per clip. Archived under
// the class name "ADBVideoMediaEssence"; its pixel bit depth is always 8.

#include <memory>

#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace negvault {

namespace avm = outside::QuillonAVMediaFoundation;

// The CinemaDNG family's essence base; it adds nothing to the base essence.
class ADBMediaEssence : public avm::AVMMediaEssence {
public:
    static constexpr const char* kClassName = "ADBMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
};

class ADBVideoMediaEssence : public ADBMediaEssence,
                             public avm::AVMAutoScaledVideoMediaEssence,
                             public mediorb::services::ADBVideoMediaEssence {
public:
    static constexpr const char* kClassName = "ADBVideoMediaEssence";
    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<ADBVideoMediaEssence> mediaEssence();
    static void registerEssenceClasses();

    std::string archiveClassName() const override { return kClassName; }
    avm::AVMMediaType mediaType() const override { return avm::kAVMMediaTypeVideo; }

    std::int64_t pixelBitDepth() const override { return 8; }
    avm::AVMSize queueDimensions() const;
    void setQueueDimensions(avm::AVMSize dimensions);
    avm::AVMSize dimensions() const override;
    void setDimensions(avm::AVMSize dimensions) override;
    std::int64_t pixelFormat() const override;
    void setPixelFormat(std::int64_t pixelFormat) override;
    avm::AVMFramesPerSeconds frameRate() const override;
    void setFrameRate(avm::AVMFramesPerSeconds frameRate) override;
    std::int64_t scaleFactor() const override;
    void setScaleFactor(std::int64_t scaleFactor) override;
    avm::AVMSize nativeDimensions() const override;
    void setNativeDimensions(avm::AVMSize dimensions) override;

    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(avm::AVMMediaEssence& target) const override;

private:
    avm::AVMSize queueDimensions_ = avm::kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = avm::kAVMUnsetInteger;
    avm::AVMSize nativeDimensions_ = avm::kInvalidFrameDimensions;
    avm::AVMSize dimensions_ = avm::kInvalidFrameDimensions;
    avm::AVMFramesPerSeconds frameRate_ = avm::kInvalidFramesPerSeconds;
    std::int64_t scaleFactor_ = avm::kAVMUnsetInteger;
};

}  // namespace negvault

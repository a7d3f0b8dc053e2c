#pragma once
// The essence of ARRI raw video: the pixel format of the delivered frames, the delivered
// and the native frame size, the frame rate, and the proxy factor the clip is decoded
// at (scaleFactor; below 1 full resolution, kAVMUnsetInteger not set). The ARRI,
// Codex HDE and ARRI MXF readers fill one per clip; callers hand it back as the input
// or output essence of a read. Archived under the class name "ARRVideoMediaEssence".

#include <memory>

#include "mediorb/services/ArriRawServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

// The ARRI family's essence base; it adds nothing to the base essence.
class ARRMediaEssence : public avm::AVMMediaEssence {
public:
    static constexpr const char* kClassName = "ARRMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
};

class ARRVideoMediaEssence : public ARRMediaEssence,
                             public avm::AVMAutoScaledVideoMediaEssence,
                             public mediorb::services::ARRVideoMediaEssence {
public:
    static constexpr const char* kClassName = "ARRVideoMediaEssence";
    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<ARRVideoMediaEssence> mediaEssence();
    // Makes archives naming the ARRI essence classes decodable.
    static void registerEssenceClasses();

    std::string archiveClassName() const override { return kClassName; }
    avm::AVMMediaType mediaType() const override { return avm::kAVMMediaTypeVideo; }

    std::int64_t pixelBitDepth() const override { return 16; }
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
    std::int64_t scaleFactor_ = avm::kAVMUnsetInteger;
    avm::AVMSize nativeDimensions_ = avm::kInvalidFrameDimensions;
    avm::AVMSize dimensions_ = avm::kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = avm::kAVMUnsetInteger;
    avm::AVMFramesPerSeconds frameRate_ = avm::kInvalidFramesPerSeconds;
};

}  // namespace rawbench

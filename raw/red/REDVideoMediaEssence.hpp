#pragma once
// The essence of RED video: the pixel format of the delivered frames, the delivered
// and the native frame size, the frame rate, and the proxy factor the clip is decoded
// at (scaleFactor: the divisor of the native size, kAVMUnsetInteger not set). The RED
// reader fills one per clip; callers hand it back as the input or output essence of a
// read. Archived under the class name "REDVideoMediaEssence" with the "red..." keys.

#include <memory>

#include "mediorb/services/RedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

// The RED family's essence base; it adds nothing to the base essence.
class REDMediaEssence : public avm::AVMMediaEssence {
public:
    static constexpr const char* kClassName = "REDMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
};

class REDVideoMediaEssence : public REDMediaEssence,
                             public avm::AVMAutoScaledVideoMediaEssence,
                             public mediorb::services::REDVideoMediaEssence {
public:
    static constexpr const char* kClassName = "REDVideoMediaEssence";
    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<REDVideoMediaEssence> mediaEssence();
    // Makes archives naming the RED essence classes decodable.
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

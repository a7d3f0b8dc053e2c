#pragma once
// The essence of Avid DNx video: the Avid image format with the pixel format and frame
// size it implies, and the frame rate. Setting the image format sets the other two from
// the format table. Two essences are equal when they have the same image format and
// rate; size and pixel format take no part. Archived under "AVDVideoMediaEssence".

#include <memory>

#include "avid/AVDBase.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

// The Avid family's essence base; it adds nothing to the base essence.
class AVDMediaEssence : public avm::AVMMediaEssence {
public:
    static constexpr const char* kClassName = "AVDMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
};

class AVDVideoMediaEssence : public AVDMediaEssence,
                             public avm::AVMVideoMediaEssence,
                             public mediorb::services::AVDVideoMediaEssence {
public:
    static constexpr const char* kClassName = "AVDVideoMediaEssence";
    static constexpr std::int64_t kDefaultImageFormat = 3;

    AVDVideoMediaEssence();
    // A new essence of format 3; registers the archive classes on first use.
    static std::shared_ptr<AVDVideoMediaEssence> mediaEssence();
    static void registerEssenceClasses();

    std::string archiveClassName() const override { return kClassName; }
    avm::AVMMediaType mediaType() const override { return avm::kAVMMediaTypeVideo; }

    std::int64_t imageFormat() const override;
    // Stores the index, then the table's pixel format and size (0 and a zero size for an
    // index outside the table).
    void setImageFormat(std::int64_t imageFormat);

    std::int64_t pixelBitDepth() const override { return AVDBase::bitDepthOfFormat(imageFormat()); }
    avm::AVMSize dimensions() const override;
    void setDimensions(avm::AVMSize dimensions) override;
    std::int64_t pixelFormat() const override;
    void setPixelFormat(std::int64_t pixelFormat) override;
    avm::AVMFramesPerSeconds frameRate() const override;
    void setFrameRate(avm::AVMFramesPerSeconds frameRate) override;

    bool isEqual(const avm::AVMMediaEssence& other) const override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(avm::AVMMediaEssence& target) const override;

private:
    std::int64_t imageFormat_ = 0;
    avm::AVMSize dimensions_{0, 0};
    std::int64_t pixelFormat_ = 0;
    avm::AVMFramesPerSeconds frameRate_{0, 0, 0};
};

}  // namespace rawbench

#pragma once
// The video essence of a raw family whose clips are decoded at a chosen scale: pixel
// format, native and delivered frame size, frame rate and scale factor, archived under the
// family's own keys and class names. Traits give the names and the (constant) bit depth:
//   static constexpr const char* kBaseClassName, kClassName, kPixelFormatKey,
//   kProxyFactorKey, kDimensionsKey, kNativeDimensionsKey, kFrameRateKey;
//   static constexpr std::int64_t kPixelBitDepth;
// The Blackmagic RAW and Canon RAW essences are this template over their traits.

#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

// The family's essence base; it adds nothing to the base essence.
template <class Traits>
class FamilyMediaEssence : public avm::AVMMediaEssence {
public:
    std::string archiveClassName() const override { return Traits::kBaseClassName; }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override { return std::make_shared<FamilyMediaEssence>(); }
};

template <class Traits>
class FamilyVideoMediaEssence : public FamilyMediaEssence<Traits>, public avm::AVMAutoScaledVideoMediaEssence {
public:
    using Base = FamilyMediaEssence<Traits>;

    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<FamilyVideoMediaEssence> mediaEssence() {
        registerEssenceClasses();
        return std::make_shared<FamilyVideoMediaEssence>();
    }
    static void registerEssenceClasses() {
        static std::once_flag once;
        std::call_once(once, [] {
            avm::AVMMediaEssenceRegistry::registerEssenceClass(Traits::kBaseClassName,
                                                               [] { return std::make_shared<Base>(); });
            avm::AVMMediaEssenceRegistry::registerEssenceClass(
                Traits::kClassName, [] { return std::make_shared<FamilyVideoMediaEssence>(); });
        });
    }

    std::string archiveClassName() const override { return Traits::kClassName; }
    avm::AVMMediaType mediaType() const override { return avm::kAVMMediaTypeVideo; }

    // A constant of the family; it does not follow the pixel format.
    std::int64_t pixelBitDepth() const override { return Traits::kPixelBitDepth; }
    avm::AVMSize dimensions() const override { return this->lockedValue(dimensions_); }
    void setDimensions(avm::AVMSize value) override { this->setLockedValue(dimensions_, value); }
    std::int64_t pixelFormat() const override { return this->lockedValue(pixelFormat_); }
    void setPixelFormat(std::int64_t value) override { this->setLockedValue(pixelFormat_, value); }
    avm::AVMFramesPerSeconds frameRate() const override { return this->lockedValue(frameRate_); }
    void setFrameRate(avm::AVMFramesPerSeconds value) override { this->setLockedValue(frameRate_, value); }
    std::int64_t scaleFactor() const override { return this->lockedValue(scaleFactor_); }
    void setScaleFactor(std::int64_t value) override { this->setLockedValue(scaleFactor_, value); }
    avm::AVMSize nativeDimensions() const override { return this->lockedValue(nativeDimensions_); }
    void setNativeDimensions(avm::AVMSize value) override { this->setLockedValue(nativeDimensions_, value); }

    void encodeWithCoder(nlohmann::json& archive) const override {
        Base::encodeWithCoder(archive);
        archive[Traits::kPixelFormatKey] = pixelFormat();
        archive[Traits::kProxyFactorKey] = scaleFactor();
        archive[Traits::kNativeDimensionsKey] = avm::AVMEssenceCoding::encodeSize(nativeDimensions());
        archive[Traits::kDimensionsKey] = avm::AVMEssenceCoding::encodeSize(dimensions());
        archive[Traits::kFrameRateKey] = avm::AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
    }

    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override {
        if (auto status = Base::initWithCoder(archive); !status) return status;
        using namespace avm::AVMEssenceCoding;
        // Absent numbers read as 0, as a keyed archive answers for a missing integer.
        std::int64_t format = 0;
        std::int64_t factor = 0;
        if (auto status = readInteger(archive, Traits::kPixelFormatKey, format); !status) return status;
        if (auto status = readInteger(archive, Traits::kProxyFactorKey, factor); !status) return status;
        avm::AVMSize size = dimensions();
        avm::AVMSize native = nativeDimensions();
        if (auto status = readSize(archive, Traits::kDimensionsKey, size); !status) return status;
        if (auto status = readSize(archive, Traits::kNativeDimensionsKey, native); !status) return status;
        // A rate array shorter than three numbers leaves the rate as it is.
        avm::AVMFramesPerSeconds rate = frameRate();
        const char* rateKey = Traits::kFrameRateKey;
        if (archive.contains(rateKey) && archive[rateKey].is_array() && archive[rateKey].size() >= 3) {
            std::vector<std::uint64_t> parts;
            bool present = false;
            if (auto status = readUnsigneds(archive, rateKey, archive[rateKey].size(), parts, present); !status)
                return status;
            if (present && parts.size() >= 3)
                rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]);
        }
        setPixelFormat(format);
        setScaleFactor(factor);
        setDimensions(size);
        setNativeDimensions(native);
        setFrameRate(rate);
        return {};
    }

protected:
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override {
        return std::make_shared<FamilyVideoMediaEssence>();
    }
    void copyAttributesInto(avm::AVMMediaEssence& target) const override {
        Base::copyAttributesInto(target);
        auto& copy = static_cast<FamilyVideoMediaEssence&>(target);
        copy.setNativeDimensions(nativeDimensions());
        copy.setPixelFormat(pixelFormat());
        copy.setDimensions(dimensions());
        copy.setFrameRate(frameRate());
        copy.setScaleFactor(scaleFactor());
    }

private:
    std::int64_t scaleFactor_ = avm::kAVMUnsetInteger;
    avm::AVMSize nativeDimensions_ = avm::kInvalidFrameDimensions;
    avm::AVMSize dimensions_ = avm::kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = avm::kAVMUnsetInteger;
    avm::AVMFramesPerSeconds frameRate_ = avm::kInvalidFramesPerSeconds;
};

}  // namespace rawbench

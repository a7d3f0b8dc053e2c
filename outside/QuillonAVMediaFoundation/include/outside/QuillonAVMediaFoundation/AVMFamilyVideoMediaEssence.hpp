#pragma once
// The video essence of a raw family whose clips are decoded at a chosen scale: pixel
// format, native and delivered frame size, frame rate and scale factor, archived under the
// family's own keys and class names. Traits give the names and the (constant) bit depth:
//   static constexpr const char* kBaseClassName, kClassName, kPixelFormatKey,
//   kProxyFactorKey, kDimensionsKey, kNativeDimensionsKey, kFrameRateKey;
//   static constexpr std::int64_t kPixelBitDepth;
// Interfaces are extra (empty) bases a family's services expect of its essence.
// A family with attributes of its own derives from the template and adds them through
// initFamilyWithCoder's hooks, so a malformed archive still changes nothing.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace outside::QuillonAVMediaFoundation {

// The family's essence base; it adds nothing to the base essence.
template <class Traits>
class AVMFamilyMediaEssence : public AVMMediaEssence {
public:
    static constexpr const char* kClassName = Traits::kBaseClassName;
    std::string archiveClassName() const override { return Traits::kBaseClassName; }

protected:
    std::shared_ptr<AVMMediaEssence> makeEmpty() const override { return std::make_shared<AVMFamilyMediaEssence>(); }
};

// Registers a family's base and video essence classes once, so archives naming them decode.
template <class Base, class Video>
void registerFamilyEssenceClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        AVMMediaEssenceRegistry::registerEssenceClass(Base::kClassName, [] { return std::make_shared<Base>(); });
        AVMMediaEssenceRegistry::registerEssenceClass(Video::kClassName, [] { return std::make_shared<Video>(); });
    });
}

template <class Traits, class... Interfaces>
class AVMFamilyVideoMediaEssence : public AVMFamilyMediaEssence<Traits>,
                                   public AVMAutoScaledVideoMediaEssence,
                                   public Interfaces... {
public:
    using Base = AVMFamilyMediaEssence<Traits>;
    static constexpr const char* kClassName = Traits::kClassName;

    // A new essence with nothing set; registers the archive classes on first use.
    static std::shared_ptr<AVMFamilyVideoMediaEssence> mediaEssence() {
        registerEssenceClasses();
        return std::make_shared<AVMFamilyVideoMediaEssence>();
    }
    // Makes archives naming the family's essence classes decodable.
    static void registerEssenceClasses() { registerFamilyEssenceClasses<Base, AVMFamilyVideoMediaEssence>(); }

    std::string archiveClassName() const override { return Traits::kClassName; }
    AVMMediaType mediaType() const override { return kAVMMediaTypeVideo; }

    // A constant of the family; it does not follow the pixel format.
    std::int64_t pixelBitDepth() const override { return Traits::kPixelBitDepth; }
    AVMSize dimensions() const override { return this->lockedValue(dimensions_); }
    void setDimensions(AVMSize value) override { this->setLockedValue(dimensions_, value); }
    std::int64_t pixelFormat() const override { return this->lockedValue(pixelFormat_); }
    void setPixelFormat(std::int64_t value) override { this->setLockedValue(pixelFormat_, value); }
    AVMFramesPerSeconds frameRate() const override { return this->lockedValue(frameRate_); }
    void setFrameRate(AVMFramesPerSeconds value) override { this->setLockedValue(frameRate_, value); }
    std::int64_t scaleFactor() const override { return this->lockedValue(scaleFactor_); }
    void setScaleFactor(std::int64_t value) override { this->setLockedValue(scaleFactor_, value); }
    AVMSize nativeDimensions() const override { return this->lockedValue(nativeDimensions_); }
    void setNativeDimensions(AVMSize value) override { this->setLockedValue(nativeDimensions_, value); }

    void encodeWithCoder(nlohmann::json& archive) const override {
        Base::encodeWithCoder(archive);
        archive[Traits::kPixelFormatKey] = pixelFormat();
        archive[Traits::kProxyFactorKey] = scaleFactor();
        archive[Traits::kNativeDimensionsKey] = AVMEssenceCoding::encodeSize(nativeDimensions());
        archive[Traits::kDimensionsKey] = AVMEssenceCoding::encodeSize(dimensions());
        archive[Traits::kFrameRateKey] = AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
    }

    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override {
        return initFamilyWithCoder(archive, {}, {});
    }

protected:
    // Reads every attribute before setting any. readAfterDimensions (if given) reads a
    // family's own attributes right after the delivered size; apply sets them once all
    // reads have succeeded.
    outside::foundation::Status initFamilyWithCoder(const nlohmann::json& archive,
                                                    const std::function<outside::foundation::Status()>& readAfterDimensions,
                                                    const std::function<void()>& apply) {
        if (auto status = Base::initWithCoder(archive); !status) return status;
        using namespace AVMEssenceCoding;
        // Absent numbers read as 0, as a keyed archive answers for a missing integer.
        std::int64_t format = 0;
        std::int64_t factor = 0;
        if (auto status = readInteger(archive, Traits::kPixelFormatKey, format); !status) return status;
        if (auto status = readInteger(archive, Traits::kProxyFactorKey, factor); !status) return status;
        AVMSize size = dimensions();
        AVMSize native = nativeDimensions();
        if (auto status = readSize(archive, Traits::kDimensionsKey, size); !status) return status;
        if (readAfterDimensions)
            if (auto status = readAfterDimensions(); !status) return status;
        if (auto status = readSize(archive, Traits::kNativeDimensionsKey, native); !status) return status;
        // A rate array shorter than three numbers leaves the rate as it is.
        AVMFramesPerSeconds rate = frameRate();
        const char* rateKey = Traits::kFrameRateKey;
        if (archive.contains(rateKey) && archive[rateKey].is_array() && archive[rateKey].size() >= 3) {
            std::vector<std::uint64_t> parts;
            bool present = false;
            if (auto status = readUnsigneds(archive, rateKey, archive[rateKey].size(), parts, present); !status)
                return status;
            if (present && parts.size() >= 3)
                rate = AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]);
        }
        setPixelFormat(format);
        setScaleFactor(factor);
        setDimensions(size);
        setNativeDimensions(native);
        setFrameRate(rate);
        if (apply) apply();
        return {};
    }

    std::shared_ptr<AVMMediaEssence> makeEmpty() const override {
        return std::make_shared<AVMFamilyVideoMediaEssence>();
    }
    void copyAttributesInto(AVMMediaEssence& target) const override {
        Base::copyAttributesInto(target);
        auto& copy = static_cast<AVMFamilyVideoMediaEssence&>(target);
        copy.setNativeDimensions(nativeDimensions());
        copy.setPixelFormat(pixelFormat());
        copy.setDimensions(dimensions());
        copy.setFrameRate(frameRate());
        copy.setScaleFactor(scaleFactor());
    }

private:
    std::int64_t scaleFactor_ = kAVMUnsetInteger;
    AVMSize nativeDimensions_ = kInvalidFrameDimensions;
    AVMSize dimensions_ = kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = kAVMUnsetInteger;
    AVMFramesPerSeconds frameRate_ = kInvalidFramesPerSeconds;
};

}  // namespace outside::QuillonAVMediaFoundation

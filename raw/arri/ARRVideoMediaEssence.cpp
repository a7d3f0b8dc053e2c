/*
 * Makes, copies and archives the ARRI raw video essence on top of ARRMediaEssence. The five
 * attributes are reached through lockedValue and setLockedValue, and copying and archiving use the
 * public accessors rather than the fields. Copying, encoding and decoding first let the base class
 * do its part, then add the video attributes. Encoder and decoder share the key strings below, so
 * the two have to change together. mediaEssence() registers the class names with the registry
 * before it makes an instance.
 */
#include "arri/ARRVideoMediaEssence.hpp"

#include <mutex>

namespace rawbench {

namespace {
// These strings are the stored format: a renamed key would no longer find its value in archives
// written before.
constexpr const char* kPixelFormatKey = "arrPixelFormat";
// Carries scaleFactor(); the attribute and its archive key go by different names.
constexpr const char* kProxyFactorKey = "arrProxyFactor";
constexpr const char* kNativeDimensionsKey = "arrNativeDimensions";
constexpr const char* kDimensionsKey = "arrDimensions";
constexpr const char* kFrameRateKey = "arrFrameRate";
}  // namespace

std::shared_ptr<avm::AVMMediaEssence> ARRMediaEssence::makeEmpty() const { return std::make_shared<ARRMediaEssence>(); }

void ARRVideoMediaEssence::registerEssenceClasses() {
    // The once flag makes repeated and concurrent calls harmless, so mediaEssence() can call this
    // every time. makeEmpty() does not register anything.
    static std::once_flag once;
    std::call_once(once, [] {
        avm::AVMMediaEssenceRegistry::registerEssenceClass(ARRMediaEssence::kClassName,
                                                           [] { return std::make_shared<ARRMediaEssence>(); });
        avm::AVMMediaEssenceRegistry::registerEssenceClass(kClassName,
                                                           [] { return std::make_shared<ARRVideoMediaEssence>(); });
    });
}

std::shared_ptr<ARRVideoMediaEssence> ARRVideoMediaEssence::mediaEssence() {
    registerEssenceClasses();
    return std::make_shared<ARRVideoMediaEssence>();
}

std::shared_ptr<avm::AVMMediaEssence> ARRVideoMediaEssence::makeEmpty() const {
    return std::make_shared<ARRVideoMediaEssence>();
}

avm::AVMSize ARRVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void ARRVideoMediaEssence::setDimensions(avm::AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t ARRVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
void ARRVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) { setLockedValue(pixelFormat_, pixelFormat); }
avm::AVMFramesPerSeconds ARRVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void ARRVideoMediaEssence::setFrameRate(avm::AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }
std::int64_t ARRVideoMediaEssence::scaleFactor() const { return lockedValue(scaleFactor_); }
void ARRVideoMediaEssence::setScaleFactor(std::int64_t scaleFactor) { setLockedValue(scaleFactor_, scaleFactor); }
avm::AVMSize ARRVideoMediaEssence::nativeDimensions() const { return lockedValue(nativeDimensions_); }
void ARRVideoMediaEssence::setNativeDimensions(avm::AVMSize dimensions) { setLockedValue(nativeDimensions_, dimensions); }

void ARRVideoMediaEssence::copyAttributesInto(avm::AVMMediaEssence& target) const {
    ARRMediaEssence::copyAttributesInto(target);
    // The cast is unchecked: the target must be an ARRVideoMediaEssence, which is what makeEmpty()
    // of this class returns.
    auto& copy = static_cast<ARRVideoMediaEssence&>(target);
    copy.setNativeDimensions(nativeDimensions());
    copy.setPixelFormat(pixelFormat());
    copy.setDimensions(dimensions());
    copy.setFrameRate(frameRate());
    copy.setScaleFactor(scaleFactor());
}

void ARRVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    ARRMediaEssence::encodeWithCoder(archive);
    archive[kPixelFormatKey] = pixelFormat();
    archive[kProxyFactorKey] = scaleFactor();
    archive[kNativeDimensionsKey] = avm::AVMEssenceCoding::encodeSize(nativeDimensions());
    archive[kDimensionsKey] = avm::AVMEssenceCoding::encodeSize(dimensions());
    archive[kFrameRateKey] = avm::AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
}

outside::foundation::Status ARRVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    // The base part is decoded first, so a later failure here can leave the base attributes
    // already replaced.
    if (auto status = ARRMediaEssence::initWithCoder(archive); !status) return status;
    using namespace avm::AVMEssenceCoding;
    // Absent numbers read as 0, as a keyed archive answers for a missing integer.
    std::int64_t format = 0;
    std::int64_t factor = 0;
    if (auto status = readInteger(archive, kPixelFormatKey, format); !status) return status;
    if (auto status = readInteger(archive, kProxyFactorKey, factor); !status) return status;
    // Both sizes start from the current values, while the two integers above start from 0.
    avm::AVMSize size = dimensions();
    avm::AVMSize native = nativeDimensions();
    if (auto status = readSize(archive, kDimensionsKey, size); !status) return status;
    if (auto status = readSize(archive, kNativeDimensionsKey, native); !status) return status;
    // A rate array shorter than three numbers leaves the rate as it is.
    avm::AVMFramesPerSeconds rate = frameRate();
    std::vector<std::uint64_t> parts;
    bool present = false;
    // The contains test has to come first: operator[] on a const json object must not be used with
    // a missing key.
    if (archive.contains(kFrameRateKey) && archive[kFrameRateKey].is_array() && archive[kFrameRateKey].size() >= 3) {
        // The array's own length is passed as the count, so a four-number array is read whole and
        // its fourth number ignored; with two numbers the block is skipped.
        if (auto status = readUnsigneds(archive, kFrameRateKey, archive[kFrameRateKey].size(), parts, present); !status)
            return status;
        if (present && parts.size() >= 3)
            rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]);
    }
    // The attributes are set only after every read has succeeded, so a damaged archive changes
    // none of these five.
    setPixelFormat(format);
    setScaleFactor(factor);
    setDimensions(size);
    setNativeDimensions(native);
    setFrameRate(rate);
    return {};
}

}  // namespace rawbench

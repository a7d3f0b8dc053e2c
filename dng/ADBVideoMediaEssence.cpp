/*
 * Keeps the description of CinemaDNG video as one value per attribute, and copies, archives and
 * restores that set. Accessors go through the locked helpers, and copying and archiving use the
 * accessors rather than the fields. Writing and reading share one set of keys, and both let the
 * base essence do its part first. Restoring reads into locals and sets the attributes only at the
 * end. The class names have to be registered before an archive can be turned back into these types
 * by name.
 */
#include "dng/ADBVideoMediaEssence.hpp"

#include <mutex>

namespace negvault {

namespace {
// These strings are the archive format: encodeWithCoder and initWithCoder both use them, so a
// changed string leaves the value in existing archives unfound.
constexpr const char* kPixelFormatKey = "adbVideoPixelFormat";
// Stores scaleFactor(), although the key is worded differently.
constexpr const char* kProxyFactorKey = "adbVideoProxyFactor";
constexpr const char* kDimensionsKey = "adbVideoDimensions";
constexpr const char* kQueueDimensionsKey = "adbQueueVideoDimensions";
constexpr const char* kNativeDimensionsKey = "adbVideoNativeDimensions";
constexpr const char* kFrameRateKey = "adbVideoFrameRate";
}  // namespace

std::shared_ptr<avm::AVMMediaEssence> ADBMediaEssence::makeEmpty() const { return std::make_shared<ADBMediaEssence>(); }

void ADBVideoMediaEssence::registerEssenceClasses() {
    // Shared by mediaEssence() and the start-up registration: whichever comes first registers both
    // classes, a concurrent caller waits for it to finish, and later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        avm::AVMMediaEssenceRegistry::registerEssenceClass(ADBMediaEssence::kClassName,
                                                           [] { return std::make_shared<ADBMediaEssence>(); });
        avm::AVMMediaEssenceRegistry::registerEssenceClass(kClassName,
                                                           [] { return std::make_shared<ADBVideoMediaEssence>(); });
    });
}

std::shared_ptr<ADBVideoMediaEssence> ADBVideoMediaEssence::mediaEssence() {
    registerEssenceClasses();
    return std::make_shared<ADBVideoMediaEssence>();
}

// Has to make this very class, not the base's: copyAttributesInto casts its target to
// ADBVideoMediaEssence without a check.
std::shared_ptr<avm::AVMMediaEssence> ADBVideoMediaEssence::makeEmpty() const {
    return std::make_shared<ADBVideoMediaEssence>();
}

// Each call reads or writes one field, so two setters in a row are two separate steps, and a
// reader on another thread may see the first change without the second.
avm::AVMSize ADBVideoMediaEssence::queueDimensions() const { return lockedValue(queueDimensions_); }
void ADBVideoMediaEssence::setQueueDimensions(avm::AVMSize dimensions) { setLockedValue(queueDimensions_, dimensions); }
avm::AVMSize ADBVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void ADBVideoMediaEssence::setDimensions(avm::AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t ADBVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
void ADBVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) { setLockedValue(pixelFormat_, pixelFormat); }
avm::AVMFramesPerSeconds ADBVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void ADBVideoMediaEssence::setFrameRate(avm::AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }
std::int64_t ADBVideoMediaEssence::scaleFactor() const { return lockedValue(scaleFactor_); }
void ADBVideoMediaEssence::setScaleFactor(std::int64_t scaleFactor) { setLockedValue(scaleFactor_, scaleFactor); }
avm::AVMSize ADBVideoMediaEssence::nativeDimensions() const { return lockedValue(nativeDimensions_); }
void ADBVideoMediaEssence::setNativeDimensions(avm::AVMSize dimensions) { setLockedValue(nativeDimensions_, dimensions); }

void ADBVideoMediaEssence::copyAttributesInto(avm::AVMMediaEssence& target) const {
    ADBMediaEssence::copyAttributesInto(target);
    // The cast is unchecked: the target must already be an ADBVideoMediaEssence, or the behaviour
    // is undefined.
    auto& copy = static_cast<ADBVideoMediaEssence&>(target);
    copy.setNativeDimensions(nativeDimensions());
    copy.setQueueDimensions(queueDimensions());
    copy.setPixelFormat(pixelFormat());
    copy.setDimensions(dimensions());
    copy.setFrameRate(frameRate());
    copy.setScaleFactor(scaleFactor());
}

void ADBVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    ADBMediaEssence::encodeWithCoder(archive);
    archive[kPixelFormatKey] = pixelFormat();
    archive[kProxyFactorKey] = scaleFactor();
    archive[kNativeDimensionsKey] = avm::AVMEssenceCoding::encodeSize(nativeDimensions());
    archive[kDimensionsKey] = avm::AVMEssenceCoding::encodeSize(dimensions());
    archive[kQueueDimensionsKey] = avm::AVMEssenceCoding::encodeSize(queueDimensions());
    archive[kFrameRateKey] = avm::AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
}

outside::foundation::Status ADBVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto status = ADBMediaEssence::initWithCoder(archive); !status) return status;
    using namespace avm::AVMEssenceCoding;
    // Absent numbers read as 0, as a keyed archive answers for a missing integer.
    std::int64_t format = 0;
    std::int64_t factor = 0;
    if (auto status = readInteger(archive, kPixelFormatKey, format); !status) return status;
    if (auto status = readInteger(archive, kProxyFactorKey, factor); !status) return status;
    // Each size is set only when present.
    avm::AVMSize size = dimensions();
    // Starting from the current value makes the later setter harmless when the key is absent: a
    // new essence keeps kInvalidFrameDimensions.
    avm::AVMSize queue = queueDimensions();
    avm::AVMSize native = nativeDimensions();
    if (auto status = readSize(archive, kDimensionsKey, size); !status) return status;
    if (auto status = readSize(archive, kQueueDimensionsKey, queue); !status) return status;
    if (auto status = readSize(archive, kNativeDimensionsKey, native); !status) return status;
    // A rate array of two or fewer numbers leaves the rate as it is.
    avm::AVMFramesPerSeconds rate = frameRate();
    // contains() comes first because operator[] on a const json must not be given a missing key.
    // An array of 2 numbers, or a value that is no array, is passed over without an error; with 4
    // numbers all are read and the first three make the rate.
    if (archive.contains(kFrameRateKey) && archive[kFrameRateKey].is_array() && archive[kFrameRateKey].size() > 2) {
        std::vector<std::uint64_t> parts;
        bool present = false;
        if (auto status = readUnsigneds(archive, kFrameRateKey, archive[kFrameRateKey].size(), parts, present); !status)
            return status;
        if (present && parts.size() > 2)
            rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]);
    }
    // Nothing is set until every read has succeeded, so a malformed archive leaves these six
    // attributes as they were, though the base essence has already read its part.
    setPixelFormat(format);
    setScaleFactor(factor);
    setDimensions(size);
    setQueueDimensions(queue);
    setNativeDimensions(native);
    setFrameRate(rate);
    return {};
}

}  // namespace negvault

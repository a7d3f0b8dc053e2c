/*
 * Carries the RED video attributes through locked access, copying and JSON archiving. Copying and
 * encoding read through the public getters, and decoding writes through the setters, so these
 * paths share the same locked helpers. The archive classes are registered once per process, from
 * registerRedServices or from the first mediaEssence call, whichever comes first. Adding an
 * attribute means extending the accessors, the copy, the encoder and the decoder together, or it
 * is lost on one of those paths.
 */
#include "red/REDVideoMediaEssence.hpp"

#include <mutex>

namespace rawbench {

namespace {
// These strings are the archive format, shared by encodeWithCoder and initWithCoder. Renaming one
// makes values in existing archives look absent.
constexpr const char* kPixelFormatKey = "redPixelFormat";
// Holds scaleFactor; the key and the accessor have different names.
constexpr const char* kProxyFactorKey = "redProxyFactor";
constexpr const char* kNativeDimensionsKey = "redNativeDimensions";
constexpr const char* kDimensionsKey = "redDimensions";
constexpr const char* kFrameRateKey = "redFrameRate";
}  // namespace

std::shared_ptr<avm::AVMMediaEssence> REDMediaEssence::makeEmpty() const { return std::make_shared<REDMediaEssence>(); }

void REDVideoMediaEssence::registerEssenceClasses() {
    static std::once_flag once;
    // call_once lets several threads arrive together: one registers and the others wait until it
    // is done.
    std::call_once(once, [] {
        avm::AVMMediaEssenceRegistry::registerEssenceClass(REDMediaEssence::kClassName,
                                                           [] { return std::make_shared<REDMediaEssence>(); });
        avm::AVMMediaEssenceRegistry::registerEssenceClass(kClassName,
                                                           [] { return std::make_shared<REDVideoMediaEssence>(); });
    });
}

std::shared_ptr<REDVideoMediaEssence> REDVideoMediaEssence::mediaEssence() {
    // Covers callers that make an essence without having run registerRedServices.
    registerEssenceClasses();
    return std::make_shared<REDVideoMediaEssence>();
}

// Must return this exact class, because copyAttributesInto casts its target to it.
std::shared_ptr<avm::AVMMediaEssence> REDVideoMediaEssence::makeEmpty() const {
    return std::make_shared<REDVideoMediaEssence>();
}

avm::AVMSize REDVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void REDVideoMediaEssence::setDimensions(avm::AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t REDVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
void REDVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) { setLockedValue(pixelFormat_, pixelFormat); }
avm::AVMFramesPerSeconds REDVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void REDVideoMediaEssence::setFrameRate(avm::AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }
std::int64_t REDVideoMediaEssence::scaleFactor() const { return lockedValue(scaleFactor_); }
void REDVideoMediaEssence::setScaleFactor(std::int64_t scaleFactor) { setLockedValue(scaleFactor_, scaleFactor); }
avm::AVMSize REDVideoMediaEssence::nativeDimensions() const { return lockedValue(nativeDimensions_); }
void REDVideoMediaEssence::setNativeDimensions(avm::AVMSize dimensions) { setLockedValue(nativeDimensions_, dimensions); }

void REDVideoMediaEssence::copyAttributesInto(avm::AVMMediaEssence& target) const {
    REDMediaEssence::copyAttributesInto(target);
    // The cast is unchecked: target has to be a REDVideoMediaEssence, as makeEmpty creates. Any
    // other type would be undefined behaviour.
    auto& copy = static_cast<REDVideoMediaEssence&>(target);
    copy.setNativeDimensions(nativeDimensions());
    copy.setPixelFormat(pixelFormat());
    copy.setDimensions(dimensions());
    copy.setFrameRate(frameRate());
    copy.setScaleFactor(scaleFactor());
}

// The base writes its part first, then the five RED values are added to the same object. Unset
// values are written as they stand.
void REDVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    REDMediaEssence::encodeWithCoder(archive);
    archive[kPixelFormatKey] = pixelFormat();
    archive[kProxyFactorKey] = scaleFactor();
    archive[kNativeDimensionsKey] = avm::AVMEssenceCoding::encodeSize(nativeDimensions());
    archive[kDimensionsKey] = avm::AVMEssenceCoding::encodeSize(dimensions());
    archive[kFrameRateKey] = avm::AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
}

outside::foundation::Status REDVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto status = REDMediaEssence::initWithCoder(archive); !status) return status;
    using namespace avm::AVMEssenceCoding;
    // Absent numbers read as 0, as a keyed archive answers for a missing integer.
    std::int64_t format = 0;
    std::int64_t factor = 0;
    if (auto status = readInteger(archive, kPixelFormatKey, format); !status) return status;
    if (auto status = readInteger(archive, kProxyFactorKey, factor); !status) return status;
    // The current sizes are the starting values, so a size that readSize leaves untouched keeps
    // what the essence already had.
    avm::AVMSize size = dimensions();
    avm::AVMSize native = nativeDimensions();
    if (auto status = readSize(archive, kDimensionsKey, size); !status) return status;
    if (auto status = readSize(archive, kNativeDimensionsKey, native); !status) return status;
    // A rate array shorter than three numbers leaves the rate as it is.
    avm::AVMFramesPerSeconds rate = frameRate();
    std::vector<std::uint64_t> parts;
    bool present = false;
    // The contains test has to come first: operator[] on a const nlohmann::json requires the key
    // to exist.
    if (archive.contains(kFrameRateKey) && archive[kFrameRateKey].is_array() && archive[kFrameRateKey].size() >= 3) {
        if (auto status = readUnsigneds(archive, kFrameRateKey, archive[kFrameRateKey].size(), parts, present); !status)
            return status;
        // Longer arrays are accepted, but only the first three numbers make up the rate.
        if (present && parts.size() >= 3)
            rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]);
    }
    // The setters run only after every read has succeeded, so an error return leaves these five
    // attributes unchanged, though the base part may already have been replaced.
    setPixelFormat(format);
    setScaleFactor(factor);
    setDimensions(size);
    setNativeDimensions(native);
    setFrameRate(rate);
    return {};
}

}  // namespace rawbench

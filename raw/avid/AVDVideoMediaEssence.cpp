/*
 * Holds the image format, pixel format, size and frame rate of an Avid video essence and moves
 * them between objects and JSON archives. Setting the image format overwrites pixel format and
 * size, so copying and unarchiving both set it last, and a size or pixel format set by hand
 * survives neither. The archive classes are registered once, through mediaEssence or
 * registerAvidDnxServices, whichever runs first.
 */
#include "avid/AVDVideoMediaEssence.hpp"

#include <mutex>

namespace rawbench {

namespace {
// encodeWithCoder writes these keys and initWithCoder reads them, so a changed spelling cuts off
// archives already written.
constexpr const char* kPixelFormatKey = "avidPixelFormat";
constexpr const char* kDimensionsKey = "avidDimensions";
constexpr const char* kFrameRateKey = "avidFrameRate";
constexpr const char* kImageFormatKey = "avidImageFormat";
}  // namespace

std::shared_ptr<avm::AVMMediaEssence> AVDMediaEssence::makeEmpty() const { return std::make_shared<AVDMediaEssence>(); }

// Goes through setImageFormat so that a new essence already has format 3's pixel format and 1920 x
// 1080 size; the rate stays 0, 0, 0.
AVDVideoMediaEssence::AVDVideoMediaEssence() { setImageFormat(kDefaultImageFormat); }

void AVDVideoMediaEssence::registerEssenceClasses() {
    static std::once_flag once;
    // May be called repeatedly and from several threads; each class still reaches the registry
    // once.
    std::call_once(once, [] {
        avm::AVMMediaEssenceRegistry::registerEssenceClass(AVDMediaEssence::kClassName,
                                                           [] { return std::make_shared<AVDMediaEssence>(); });
        avm::AVMMediaEssenceRegistry::registerEssenceClass(kClassName,
                                                           [] { return std::make_shared<AVDVideoMediaEssence>(); });
    });
}

std::shared_ptr<AVDVideoMediaEssence> AVDVideoMediaEssence::mediaEssence() {
    registerEssenceClasses();
    return std::make_shared<AVDVideoMediaEssence>();
}

std::shared_ptr<avm::AVMMediaEssence> AVDVideoMediaEssence::makeEmpty() const {
    return std::make_shared<AVDVideoMediaEssence>();
}

std::int64_t AVDVideoMediaEssence::imageFormat() const { return lockedValue(imageFormat_); }

void AVDVideoMediaEssence::setImageFormat(std::int64_t imageFormat) {
    // One guard spans the three assignments, so the index and the values derived from it change
    // together.
    auto guard = lockAttributes();
    imageFormat_ = imageFormat;
    pixelFormat_ = static_cast<std::int64_t>(AVDBase::pixelFormatOfAvidImageFormat(imageFormat));
    dimensions_ = AVDBase::dimensionsOfFormat(imageFormat);
}

avm::AVMSize AVDVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void AVDVideoMediaEssence::setDimensions(avm::AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t AVDVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
void AVDVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) { setLockedValue(pixelFormat_, pixelFormat); }
avm::AVMFramesPerSeconds AVDVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void AVDVideoMediaEssence::setFrameRate(avm::AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }

bool AVDVideoMediaEssence::isEqual(const avm::AVMMediaEssence& other) const {
    if (this == &other) return true;
    // Any Avid video essence, subclasses included; the base comparison of class and
    // format id would call essences of different image formats equal.
    const auto* avid = dynamic_cast<const AVDVideoMediaEssence*>(&other);
    // An essence of another class fails the cast and compares unequal. Two essences of format 7 at
    // 25/1 are equal even when one was given the size 1 x 1.
    return avid && avid->imageFormat() == imageFormat() &&
           avm::AVMFramesPerSecondsAreEqual(avid->frameRate(), frameRate());
}

void AVDVideoMediaEssence::copyAttributesInto(avm::AVMMediaEssence& target) const {
    AVDMediaEssence::copyAttributesInto(target);
    // The downcast is unchecked: the target must be an AVDVideoMediaEssence, as the object from
    // makeEmpty is.
    auto& copy = static_cast<AVDVideoMediaEssence&>(target);
    copy.setPixelFormat(pixelFormat());
    copy.setDimensions(dimensions());
    copy.setFrameRate(frameRate());
    // Has to stay last. It replaces the pixel format and size just copied with the table's, so a
    // source of format 7 resized to 1 x 1 gives a copy of 3840 x 2160.
    copy.setImageFormat(imageFormat());
}

void AVDVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    AVDMediaEssence::encodeWithCoder(archive);
    archive[kPixelFormatKey] = pixelFormat();
    archive[kDimensionsKey] = avm::AVMEssenceCoding::encodeSize(dimensions());
    archive[kFrameRateKey] = avm::AVMEssenceCoding::encodeFramesPerSeconds(frameRate());
    archive[kImageFormatKey] = imageFormat();
}

outside::foundation::Status AVDVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    // A read that fails returns at once; attributes set by the steps before it are not rolled
    // back.
    if (auto status = AVDMediaEssence::initWithCoder(archive); !status) return status;
    using namespace avm::AVMEssenceCoding;
    std::int64_t format = 0;
    if (auto status = readInteger(archive, kPixelFormatKey, format); !status) return status;
    setPixelFormat(format);
    avm::AVMSize size = dimensions();
    if (auto status = readSize(archive, kDimensionsKey, size); !status) return status;
    setDimensions(size);
    // A missing rate, or an array of fewer than three elements such as [25, 1], is no error and
    // leaves the current rate.
    if (archive.contains(kFrameRateKey) && archive[kFrameRateKey].is_array() && archive[kFrameRateKey].size() > 2) {
        std::vector<std::uint64_t> parts;
        bool present = false;
        if (auto status = readUnsigneds(archive, kFrameRateKey, archive[kFrameRateKey].size(), parts, present); !status)
            return status;
        if (present && parts.size() > 2)
            setFrameRate(avm::AVMFramesPerSecondsMakeWithRealAndNominal(parts[0], parts[1], parts[2]));
    }
    // An index below 1 becomes format 3, while one past the table, such as 12, is kept and gives
    // pixel format 0 and size 0 x 0.
    std::int64_t imageFormat = 0;
    if (auto status = readInteger(archive, kImageFormatKey, imageFormat); !status) return status;
    // The image format comes last and brings the table's pixel format and size with it.
    setImageFormat(imageFormat < 1 ? kDefaultImageFormat : imageFormat);
    return {};
}

}  // namespace rawbench

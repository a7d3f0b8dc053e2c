#include "dng/ADBVideoMediaEssence.hpp"

namespace negvault {

namespace {
constexpr const char* kQueueDimensionsKey = "adbQueueVideoDimensions";
}  // namespace

void ADBVideoMediaEssence::registerEssenceClasses() {
    avm::registerFamilyEssenceClasses<ADBMediaEssence, ADBVideoMediaEssence>();
}

std::shared_ptr<ADBVideoMediaEssence> ADBVideoMediaEssence::mediaEssence() {
    registerEssenceClasses();
    return std::make_shared<ADBVideoMediaEssence>();
}

std::shared_ptr<avm::AVMMediaEssence> ADBVideoMediaEssence::makeEmpty() const {
    return std::make_shared<ADBVideoMediaEssence>();
}

avm::AVMSize ADBVideoMediaEssence::queueDimensions() const { return lockedValue(queueDimensions_); }
void ADBVideoMediaEssence::setQueueDimensions(avm::AVMSize dimensions) { setLockedValue(queueDimensions_, dimensions); }

void ADBVideoMediaEssence::copyAttributesInto(avm::AVMMediaEssence& target) const {
    Family::copyAttributesInto(target);
    static_cast<ADBVideoMediaEssence&>(target).setQueueDimensions(queueDimensions());
}

void ADBVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    Family::encodeWithCoder(archive);
    archive[kQueueDimensionsKey] = avm::AVMEssenceCoding::encodeSize(queueDimensions());
}

outside::foundation::Status ADBVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    // Each size is set only when present; the queue size is read with the others, before any is set.
    avm::AVMSize queue = queueDimensions();
    return initFamilyWithCoder(
        archive, [&] { return avm::AVMEssenceCoding::readSize(archive, kQueueDimensionsKey, queue); },
        [&] { setQueueDimensions(queue); });
}

}  // namespace negvault

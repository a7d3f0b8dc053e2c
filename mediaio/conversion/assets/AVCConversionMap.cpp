/*
 * Keeps conversion pairs under integer identifiers, with one mutex held for the length of each
 * registry operation. Lookups hand out shared pointers, so a pair stays alive for its user after
 * it has been removed here.
 */
#include "conversion/assets/AVCConversionMap.hpp"

namespace mediorb {

AVCConversionMap::Registry AVCConversionMap::pairRegistry() const {
    std::lock_guard lock(registryMutex_);
    // The copy is made under the lock; later changes to the registry do not reach it.
    return pairRegistry_;
}

std::shared_ptr<AVCConversionPair> AVCConversionMap::conversionPairWithIdentifier(std::int64_t identifier) const {
    std::lock_guard lock(registryMutex_);
    const auto found = pairRegistry_.find(identifier);
    return found == pairRegistry_.end() ? nullptr : found->second;
}

void AVCConversionMap::insertConversionPair(std::shared_ptr<AVCConversionPair> pair, std::int64_t identifier,
                                            bool overwriteExistingPair) {
    if (!pair) return;
    std::lock_guard lock(registryMutex_);
    if (overwriteExistingPair)
        pairRegistry_.insert_or_assign(identifier, std::move(pair));
    else
        pairRegistry_.try_emplace(identifier, std::move(pair));
}

void AVCConversionMap::removePairWithId(std::int64_t identifier) {
    std::lock_guard lock(registryMutex_);
    // An unknown identifier is no error; nothing is erased.
    pairRegistry_.erase(identifier);
}

}  // namespace mediorb

#include "mediorb/services/ServiceRegistry.hpp"

#include <mutex>

namespace mediorb::services {

ServiceRegistry& ServiceRegistry::shared() {
    // Never destroyed: providers may still be looked up while other statics go away.
    static ServiceRegistry* registry = new ServiceRegistry();
    return *registry;
}

std::shared_ptr<void> ServiceRegistry::exchange(std::type_index family,
                                                std::shared_ptr<void> provider) {
    std::shared_ptr<void> previous;
    {
        std::unique_lock lock(mutex_);
        auto it = providers_.find(family);
        if (it != providers_.end()) {
            previous = std::move(it->second);
            if (provider) {
                it->second = std::move(provider);
            } else {
                providers_.erase(it);
            }
        } else if (provider) {
            providers_.emplace(family, std::move(provider));
        }
    }
    // The replaced provider is released by the caller, outside the lock.
    return previous;
}

std::shared_ptr<void> ServiceRegistry::lookup(std::type_index family) const {
    std::shared_lock lock(mutex_);
    auto it = providers_.find(family);
    return it == providers_.end() ? nullptr : it->second;
}

}  // namespace mediorb::services

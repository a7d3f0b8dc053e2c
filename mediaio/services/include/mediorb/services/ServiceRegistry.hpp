#pragma once
// The process-wide table of service providers. The media road calls the raw readers,
// plug-ins, playback and conversion through one abstract class per provider family;
// the library that implements a family registers its provider once at start, and a
// test installs its double the same way.
//
// A family with nothing registered answers through its built-in "unavailable"
// provider, which answers every call as for a file that cannot be read (an empty
// dictionary, null, NO, the unknown count) and calls every completion once. So a
// program that lacks a reader still runs; it only finds fewer formats.
//
// The families, and the library that registers the real provider of each:
//   ArriRawServices, CodexHdeServices, RedServices,
//   BlackmagicRawServices, CanonRawServices, AvidDnxServices  Rawbench (raw/)
//   CinemaDngServices                                         Negvault (dng/)
//   CineFormServices, AvidMxfServices                         Sidebench (derived/)
//   ImageVolumeServices                        Mediorb's playback engine (mediaio/playback/)
//   ConversionServices, TranscodeServices      Mediorb's conversion (mediaio/conversion/)
// Each of those libraries offers one function that registers its providers, and every
// program of the media road calls the ones it links at start, before its first media
// call. Registration is explicit: a static initialiser in a static library may never run.
//
// Lookups and registrations may come from any thread. A caller keeps the provider it
// looked up alive for as long as it holds it, also when another provider replaces it.

#include <map>
#include <memory>
#include <shared_mutex>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace mediorb::services {

class ServiceRegistry {
public:
    static ServiceRegistry& shared();

    // Installs `provider` for Family (null removes it) and answers the one it replaced.
    // Family is always named: a provider registered under its own class would never be
    // found by the family's callers.
    template <class Family>
    std::shared_ptr<Family> registerService(
        std::type_identity_t<std::shared_ptr<Family>> provider) {
        return std::static_pointer_cast<Family>(
            exchange(std::type_index(typeid(Family)), std::move(provider)));
    }

    // The registered provider of Family, or null.
    template <class Family>
    std::shared_ptr<Family> registeredService() const {
        return std::static_pointer_cast<Family>(lookup(std::type_index(typeid(Family))));
    }

private:
    ServiceRegistry() = default;
    std::shared_ptr<void> exchange(std::type_index family, std::shared_ptr<void> provider);
    std::shared_ptr<void> lookup(std::type_index family) const;

    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> providers_;
};

// Base of every provider family. Family must define
//   static std::shared_ptr<Family> unavailable();
// the provider that answers when nothing is registered.
template <class Family>
class ServiceFamily {
public:
    virtual ~ServiceFamily() = default;

    // The registered provider, else the unavailable one; never null.
    static std::shared_ptr<Family> current() {
        if (auto provider = ServiceRegistry::shared().registeredService<Family>()) return provider;
        return Family::unavailable();
    }
    // True when a provider is registered.
    static bool isRegistered() {
        return ServiceRegistry::shared().registeredService<Family>() != nullptr;
    }
    // Registers the family's provider (null removes it); answers the replaced one.
    static std::shared_ptr<Family> registerProvider(std::shared_ptr<Family> provider) {
        return ServiceRegistry::shared().registerService<Family>(std::move(provider));
    }

protected:
    ServiceFamily() = default;
    ServiceFamily(const ServiceFamily&) = default;
    ServiceFamily& operator=(const ServiceFamily&) = default;
};

// The one instance of a family's unavailable provider, made on first use.
template <class Unavailable>
std::shared_ptr<Unavailable> sharedUnavailable() {
    static const auto instance = std::make_shared<Unavailable>();
    return instance;
}

}  // namespace mediorb::services

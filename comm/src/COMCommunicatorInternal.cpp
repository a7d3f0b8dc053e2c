/*
 * Vends a method table under a registration signature; every failure carries the same domain and
 * code, so only its text tells them apart.
 */
#include "relaywick/COMCommunicatorInternal.hpp"

#include "outside/foundation/Log.hpp"

namespace relaywick {

Result<std::shared_ptr<NamedConnection>> COMCommunicatorInternal::servicesConnectionWithRootObject(
    MethodTable rootObject, const std::string& signature, const ConnectionLimits& limits) {
    auto failure = [](const char* text) {
        return Error::make(kConnectionErrorDomain, kConnectionErrorCode, text);
    };
    // vend refuses an empty name too, but that would come back as the undefined problem below.
    if (signature.empty()) return failure("No registration signature supplied");
    auto vended = NamedConnection::vend(signature, std::move(rootObject), limits);
    if (vended) return vended;
    // Only a socket that still takes connections counts as taken; vend replaces a stale one
    // itself.
    if (vended.error().code == kConnectionNameTakenError) {
        return failure("Existing connection with supplied registration signature");
    }
    outside::foundation::log::warning("Vending under \"{}\" failed: {}", signature, vended.error().message());
    return failure("Undefined problem occured during connection establishment");
}

}  // namespace relaywick

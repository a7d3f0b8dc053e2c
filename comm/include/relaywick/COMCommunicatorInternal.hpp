#pragma once
// Vending a root under a signature, with the errors every caller reports.

#include <memory>
#include <string>

#include "relaywick/NamedConnection.hpp"

namespace relaywick {

inline constexpr const char* kConnectionErrorDomain = "Connection Error";
inline constexpr std::int64_t kConnectionErrorCode = 100;

class COMCommunicatorInternal {
public:
    COMCommunicatorInternal() : internalName_("Internal name from internal class") {}

    const std::string& internalName() const { return internalName_; }
    void setInternalName(std::string name) { internalName_ = std::move(name); }

    // Vends the table under the signature. Errors are of the domain
    // "Connection Error", code 100: "No registration signature supplied",
    // "Existing connection with supplied registration signature" (a live
    // process answers under it; that registration stays), or "Undefined problem
    // occured during connection establishment".
    static Result<std::shared_ptr<NamedConnection>> servicesConnectionWithRootObject(
        MethodTable rootObject, const std::string& signature, const ConnectionLimits& limits = {});

private:
    std::string internalName_;
};

}  // namespace relaywick

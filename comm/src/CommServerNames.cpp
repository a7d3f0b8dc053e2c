/*
 * Gives the fixed identifier for a ReelforgeApplication or a type derived from it, and nullopt
 * otherwise, null included.
 */
#include "relaywick/CommServerNames.hpp"

namespace relaywick {

std::optional<std::string> interAppCommunicationId(const outside::QuillonApp::QuillonApplication* application) {
    if (dynamic_cast<const outside::QuillonApp::ReelforgeApplication*>(application) == nullptr) return std::nullopt;
    return std::string(kReelforgeInterAppCommunicationId);
}

}  // namespace relaywick

#pragma once
// The names under which the outside comm server answers. Its application
// identity names it; the suite fixes the values here, as the application
// framework carries no such names.

#include <optional>
#include <string>

#include "outside/QuillonApp/QuillonApplication.hpp"

namespace relaywick {

// The interAppCommunicationId of the Reelforge application: the comm server's signature.
inline constexpr const char* kReelforgeInterAppCommunicationId = "ReelforgeCommServer";
// The servicesConnectionKey of the Reelforge comm application: its second name.
inline constexpr const char* kReelforgeCommServicesConnectionKey = "ReelforgeCommServices";

// The comm server signature of an application: set for the Reelforge
// application (and its subclasses), none for any other.
std::optional<std::string> interAppCommunicationId(const outside::QuillonApp::QuillonApplication* application);

}  // namespace relaywick

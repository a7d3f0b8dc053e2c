#pragma once
#include <string>

namespace outside::foundation {

// A random (version 4) UUID in upper-case canonical form, as the platform prints one.
std::string makeUUIDString();

}  // namespace outside::foundation

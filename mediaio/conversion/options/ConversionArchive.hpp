#pragma once
// What the archive code of the conversion classes shares: reading one key of an archived
// object, and the error for a value that cannot be read.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"

namespace mediorb {

// The value at key, or nullptr when the key is absent or null (both read as none).
inline const nlohmann::json* archiveMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// "<description> ("<key>": <reason>)" in the class's archive error domain.
inline outside::foundation::Error archiveValueError(const char* domain, std::int64_t code, const char* description,
                                                    const std::string& key, const std::string& reason) {
    return outside::foundation::Error::make(domain, code, description, "\"" + key + "\": " + reason);
}

}  // namespace mediorb

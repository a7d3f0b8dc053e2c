/*
 * Getters copy the string out under the row's mutex and setters assign under it. Key and value are
 * locked separately, so a reader between two setters can see a new key beside an old value.
 */
#include "controller/HDPMetadataPair.hpp"

namespace mediorb {

std::shared_ptr<HDPMetadataPair> HDPMetadataPair::pairWithKey(const std::string& key, const std::string& value) {
    return std::make_shared<HDPMetadataPair>(key, value);
}

std::string HDPMetadataPair::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

void HDPMetadataPair::setKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    key_ = key;
}

std::string HDPMetadataPair::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void HDPMetadataPair::setValue(const std::string& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
}

}  // namespace mediorb

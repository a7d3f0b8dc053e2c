#pragma once
// CinemaDNG folders of Blackmagic URSA cameras; keeps the Adobe identity.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"

namespace mediorb {

class HDFBlackMagicURSAUtility : public HDFAdobeCinemaDNGUtility {
public:
    std::string className() const override { return "HDFBlackMagicURSAUtility"; }
    static std::shared_ptr<HDFBlackMagicURSAUtility> sharedInstance();
};

}  // namespace mediorb

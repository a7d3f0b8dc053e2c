#pragma once
// CinemaDNG folders whose frames the DNG reader decodes.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

namespace mediorb {

class HDFAdobeCinemaDNGUtility : public HDFGenericCinemaDNGUtility {
public:
    HDFAdobeCinemaDNGUtility();
    std::string className() const override { return "HDFAdobeCinemaDNGUtility"; }
    static std::shared_ptr<HDFAdobeCinemaDNGUtility> sharedInstance();
};

}  // namespace mediorb

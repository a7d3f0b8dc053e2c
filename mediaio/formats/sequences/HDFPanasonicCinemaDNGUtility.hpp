#pragma once
// Panasonic CinemaDNG folders; named like the generic utility, a class of its own.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

namespace mediorb {

class HDFPanasonicCinemaDNGUtility : public HDFGenericCinemaDNGUtility {
public:
    HDFPanasonicCinemaDNGUtility();
    std::string className() const override { return "HDFPanasonicCinemaDNGUtility"; }
    static std::shared_ptr<HDFPanasonicCinemaDNGUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// DJI CinemaDNG folders.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFDJIUtility.hpp"

namespace mediorb {

class HDFDJICinemaDNGUtility : public HDFDJIUtility {
public:
    HDFDJICinemaDNGUtility();
    std::string className() const override { return "HDFDJICinemaDNGUtility"; }
    static std::shared_ptr<HDFDJICinemaDNGUtility> sharedInstance();
};

}  // namespace mediorb

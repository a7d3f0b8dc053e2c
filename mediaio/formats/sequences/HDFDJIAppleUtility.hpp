#pragma once
// DJI QuickTime movies.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFDJIUtility.hpp"

namespace mediorb {

class HDFDJIAppleUtility : public HDFDJIUtility {
public:
    HDFDJIAppleUtility();
    std::string className() const override { return "HDFDJIAppleUtility"; }
    static std::shared_ptr<HDFDJIAppleUtility> sharedInstance();
};

}  // namespace mediorb

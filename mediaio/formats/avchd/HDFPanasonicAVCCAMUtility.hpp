#pragma once
// Panasonic AVCCAM cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFPanasonicAVCCAMUtility : public HDFAVCHDUtility {
public:
    HDFPanasonicAVCCAMUtility();
    std::string className() const override { return "HDFPanasonicAVCCAMUtility"; }
    static std::shared_ptr<HDFPanasonicAVCCAMUtility> sharedInstance();
};

}  // namespace mediorb

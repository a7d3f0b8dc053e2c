#pragma once
// Panasonic VariCam cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFPanasonicVaricamUtility : public HDFUtility {
public:
    HDFPanasonicVaricamUtility();
    std::string className() const override { return "HDFPanasonicVaricamUtility"; }
    static std::shared_ptr<HDFPanasonicVaricamUtility> sharedInstance();
};

}  // namespace mediorb

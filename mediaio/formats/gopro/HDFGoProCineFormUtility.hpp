#pragma once
// Movies holding CineForm video.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFGoProCineFormUtility : public HDFUtility {
public:
    HDFGoProCineFormUtility();
    std::string className() const override { return "HDFGoProCineFormUtility"; }
    static std::shared_ptr<HDFGoProCineFormUtility> sharedInstance();
};

}  // namespace mediorb

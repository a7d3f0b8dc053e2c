#pragma once
// ARRI Alexa ProRes cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFARRIAlexaUtility : public HDFUtility {
public:
    HDFARRIAlexaUtility();
    std::string className() const override { return "HDFARRIAlexaUtility"; }
    static std::shared_ptr<HDFARRIAlexaUtility> sharedInstance();
};

}  // namespace mediorb

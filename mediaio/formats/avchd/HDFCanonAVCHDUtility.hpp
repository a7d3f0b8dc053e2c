#pragma once
// Canon AVCHD cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFCanonAVCHDUtility : public HDFAVCHDUtility {
public:
    HDFCanonAVCHDUtility();
    std::string className() const override { return "HDFCanonAVCHDUtility"; }
    static std::shared_ptr<HDFCanonAVCHDUtility> sharedInstance();
};

}  // namespace mediorb

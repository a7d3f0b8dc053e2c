#pragma once
// Panasonic P2 cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFPanasonicP2Utility : public HDFUtility {
public:
    HDFPanasonicP2Utility();
    std::string className() const override { return "HDFPanasonicP2Utility"; }
    static std::shared_ptr<HDFPanasonicP2Utility> sharedInstance();
};

}  // namespace mediorb

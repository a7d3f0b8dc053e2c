#pragma once
// Common base of the JVC ProHD utilities.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFJVCProHDUtility : public HDFUtility {
public:
    HDFJVCProHDUtility();
    std::string className() const override { return "HDFJVCProHDUtility"; }
    static std::shared_ptr<HDFJVCProHDUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// JVC ProHD cards recording QuickTime movies.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/jvc/HDFJVCProHDUtility.hpp"

namespace mediorb {

class HDFJVCProHDProResUtility : public HDFJVCProHDUtility {
public:
    HDFJVCProHDProResUtility();
    std::string className() const override { return "HDFJVCProHDProResUtility"; }
    static std::shared_ptr<HDFJVCProHDProResUtility> sharedInstance();
};

}  // namespace mediorb

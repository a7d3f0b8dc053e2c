#pragma once
// JVC ProHD cards in the XDCAM EX layout.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/jvc/HDFJVCProHDUtility.hpp"

namespace mediorb {

class HDFJVCProHDXDCAMUtility : public HDFJVCProHDUtility {
public:
    HDFJVCProHDXDCAMUtility();
    std::string className() const override { return "HDFJVCProHDXDCAMUtility"; }
    static std::shared_ptr<HDFJVCProHDXDCAMUtility> sharedInstance();
};

}  // namespace mediorb

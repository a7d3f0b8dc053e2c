#pragma once
// Sony XDCAM EX cards (BPAV folders of MP4 clips).
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMExUtility : public HDFUtility {
public:
    HDFSonyXDCAMExUtility();
    std::string className() const override { return "HDFSonyXDCAMExUtility"; }
    static std::shared_ptr<HDFSonyXDCAMExUtility> sharedInstance();
};

}  // namespace mediorb

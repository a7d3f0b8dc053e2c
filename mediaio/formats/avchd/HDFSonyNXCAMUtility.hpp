#pragma once
// Sony NXCAM cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

class HDFSonyNXCAMUtility : public HDFAVCHDUtility {
public:
    HDFSonyNXCAMUtility();
    std::string className() const override { return "HDFSonyNXCAMUtility"; }
    static std::shared_ptr<HDFSonyNXCAMUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// Sony XDCAM HD discs and cards (MXF clips).
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMHDUtility : public HDFUtility {
public:
    HDFSonyXDCAMHDUtility();
    std::string className() const override { return "HDFSonyXDCAMHDUtility"; }
    static std::shared_ptr<HDFSonyXDCAMHDUtility> sharedInstance();
};

}  // namespace mediorb

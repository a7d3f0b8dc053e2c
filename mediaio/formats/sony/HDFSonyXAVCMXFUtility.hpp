#pragma once
// Sony XAVC cards (XDROOT folders of MXF clips).
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXAVCMXFUtility : public HDFUtility {
public:
    HDFSonyXAVCMXFUtility();
    std::string className() const override { return "HDFSonyXAVCMXFUtility"; }
    static std::shared_ptr<HDFSonyXAVCMXFUtility> sharedInstance();
};

}  // namespace mediorb

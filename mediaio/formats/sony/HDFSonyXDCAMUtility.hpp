#pragma once
// Clip XML and span helpers shared by the Sony and JVC card utilities.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFSonyXDCAMUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFSonyXDCAMUtility"; }
    static std::shared_ptr<HDFSonyXDCAMUtility> sharedInstance();
};

}  // namespace mediorb

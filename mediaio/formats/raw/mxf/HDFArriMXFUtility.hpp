#pragma once
// MXF files holding ARRI raw frames.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

class HDFArriMXFUtility : public HDFMXFUtility {
public:
    HDFArriMXFUtility();
    std::string className() const override { return "HDFArriMXFUtility"; }
    static std::shared_ptr<HDFArriMXFUtility> sharedInstance();
};

}  // namespace mediorb

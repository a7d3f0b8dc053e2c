#pragma once
// Any MXF file, read for its header values.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFMXFUtility : public HDFUtility {
public:
    HDFMXFUtility();
    std::string className() const override { return "HDFMXFUtility"; }
    static std::shared_ptr<HDFMXFUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// Sony MXF files; shares the MXF utility's instance.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

class HDFSonyMXFUtility : public HDFMXFUtility {
public:
    HDFSonyMXFUtility();
    std::string className() const override { return "HDFSonyMXFUtility"; }
};

}  // namespace mediorb

#pragma once
// Folders of ARRIRAW (.ari) frames.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFARRIRawUtility : public HDFRawImageSequenceUtility {
public:
    HDFARRIRawUtility();
    std::string className() const override { return "HDFARRIRawUtility"; }
    static std::shared_ptr<HDFARRIRawUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// Folders of numbered JPEG, PNG or TIFF frames.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFRawImageSequenceUtility : public HDFUtility {
public:
    HDFRawImageSequenceUtility();
    std::string className() const override { return "HDFRawImageSequenceUtility"; }
    static std::shared_ptr<HDFRawImageSequenceUtility> sharedInstance();
};

}  // namespace mediorb

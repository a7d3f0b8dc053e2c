#pragma once
// Folders of DPX frames.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFDPXUtility : public HDFRawImageSequenceUtility {
public:
    HDFDPXUtility();
    std::string className() const override { return "HDFDPXUtility"; }
    static std::shared_ptr<HDFDPXUtility> sharedInstance();
};

}  // namespace mediorb

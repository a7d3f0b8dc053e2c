#pragma once
// Folders of CinemaDNG frames of any maker.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFGenericCinemaDNGUtility : public HDFRawImageSequenceUtility {
public:
    HDFGenericCinemaDNGUtility();
    std::string className() const override { return "HDFGenericCinemaDNGUtility"; }
    static std::shared_ptr<HDFGenericCinemaDNGUtility> sharedInstance();
};

}  // namespace mediorb

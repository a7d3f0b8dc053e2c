#pragma once
// ARRI movie files with their index XML timecode.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFArriVideoFileUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFArriVideoFileUtility"; }
    static std::shared_ptr<HDFArriVideoFileUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// Canon Cinema EOS MXF media.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

class HDFCanonEOSCinemaUtility : public HDFCanonEOSUtility {
public:
    HDFCanonEOSCinemaUtility();
    std::string className() const override { return "HDFCanonEOSCinemaUtility"; }
    static std::shared_ptr<HDFCanonEOSCinemaUtility> sharedInstance();
};

}  // namespace mediorb

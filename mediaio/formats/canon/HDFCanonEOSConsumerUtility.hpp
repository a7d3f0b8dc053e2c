#pragma once
// Movies of Canon EOS still cameras.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

class HDFCanonEOSConsumerUtility : public HDFCanonEOSUtility {
public:
    HDFCanonEOSConsumerUtility();
    std::string className() const override { return "HDFCanonEOSConsumerUtility"; }
    static std::shared_ptr<HDFCanonEOSConsumerUtility> sharedInstance();
};

}  // namespace mediorb

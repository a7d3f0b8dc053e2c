#pragma once
// Canon Cinema RAW Light (.CRM) files.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonCRMUtility : public HDFUtility {
public:
    HDFCanonCRMUtility();
    std::string className() const override { return "HDFCanonCRMUtility"; }
    static std::shared_ptr<HDFCanonCRMUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// RED ONE clip folders (.RDM rolls holding .RDC clips).
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

class HDFRedONEUtility : public HDFRedUtility {
public:
    HDFRedONEUtility();
    std::string className() const override { return "HDFRedONEUtility"; }
    static std::shared_ptr<HDFRedONEUtility> sharedInstance();
};

}  // namespace mediorb

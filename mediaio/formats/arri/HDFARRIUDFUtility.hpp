#pragma once
// ARRI cards written as UDF volumes.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFARRIUDFUtility : public HDFUtility {
public:
    HDFARRIUDFUtility();
    std::string className() const override { return "HDFARRIUDFUtility"; }
    static std::shared_ptr<HDFARRIUDFUtility> sharedInstance();
};

}  // namespace mediorb

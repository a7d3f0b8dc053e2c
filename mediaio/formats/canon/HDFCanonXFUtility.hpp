#pragma once
// Canon XF MXF media.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonXFUtility : public HDFUtility {
public:
    HDFCanonXFUtility();
    std::string className() const override { return "HDFCanonXFUtility"; }
    static std::shared_ptr<HDFCanonXFUtility> sharedInstance();
};

}  // namespace mediorb

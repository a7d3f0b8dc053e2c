#pragma once
// Common base of the Canon EOS utilities; shares the base utility's instance.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonEOSUtility : public HDFUtility {
public:
    HDFCanonEOSUtility();
    std::string className() const override { return "HDFCanonEOSUtility"; }
};

}  // namespace mediorb

#pragma once
// Common base of the DJI utilities; shares the base utility's instance.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFDJIUtility : public HDFUtility {
public:
    std::string className() const override { return "HDFDJIUtility"; }
};

}  // namespace mediorb

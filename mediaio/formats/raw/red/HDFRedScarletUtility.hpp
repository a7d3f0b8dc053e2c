#pragma once
// RED Scarlet clips; shares the RED utility's instance.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

class HDFRedScarletUtility : public HDFRedUtility {
public:
    HDFRedScarletUtility();
    std::string className() const override { return "HDFRedScarletUtility"; }
};

}  // namespace mediorb

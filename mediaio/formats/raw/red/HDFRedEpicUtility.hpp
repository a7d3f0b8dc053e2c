#pragma once
// RED Epic clips; shares the RED utility's instance.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

class HDFRedEpicUtility : public HDFRedUtility {
public:
    HDFRedEpicUtility();
    std::string className() const override { return "HDFRedEpicUtility"; }
};

}  // namespace mediorb

#pragma once
// RED R3D clips.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFRedUtility : public HDFUtility {
public:
    HDFRedUtility();
    std::string className() const override { return "HDFRedUtility"; }
    static std::shared_ptr<HDFRedUtility> sharedInstance();
};

}  // namespace mediorb

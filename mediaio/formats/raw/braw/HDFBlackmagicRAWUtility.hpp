#pragma once
// Blackmagic RAW (.braw) files.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFBlackmagicRAWUtility : public HDFUtility {
public:
    HDFBlackmagicRAWUtility();
    std::string className() const override { return "HDFBlackmagicRAWUtility"; }
    static std::shared_ptr<HDFBlackmagicRAWUtility> sharedInstance();
};

}  // namespace mediorb

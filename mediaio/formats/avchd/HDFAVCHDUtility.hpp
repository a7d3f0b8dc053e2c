#pragma once
// AVCHD stream files of any maker.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFAVCHDUtility : public HDFUtility {
public:
    HDFAVCHDUtility();
    std::string className() const override { return "HDFAVCHDUtility"; }
    static std::shared_ptr<HDFAVCHDUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// GoPro Hero cards.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFGoProHeroUtility : public HDFUtility {
public:
    HDFGoProHeroUtility();
    std::string className() const override { return "HDFGoProHeroUtility"; }
    static std::shared_ptr<HDFGoProHeroUtility> sharedInstance();
};

}  // namespace mediorb

#pragma once
// CinemaDNG folders of Blackmagic cameras (their frames' Make tag says so); keeps the
// Adobe identity and every Adobe rule but the maker's.

#include <memory>
#include <string>

#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"

namespace mediorb {

class HDFBlackMagicURSAUtility : public HDFAdobeCinemaDNGUtility {
public:
    std::string className() const override { return "HDFBlackMagicURSAUtility"; }
    static std::shared_ptr<HDFBlackMagicURSAUtility> sharedInstance();

protected:
    bool claimsFramesMadeBy(const std::string& make) const override { return makeIsBlackmagic(make); }
};

}  // namespace mediorb
